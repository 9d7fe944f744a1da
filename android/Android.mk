# The module as a prebuilt for platform trees of API 23 to 27 (Android 6 to
# 8.1), whose Soong cannot build it from source (see ../Android.bp). The
# library is built with the NDK (CMake preset android-armeabi-v7a) and
# installed here, stripped:
#
#   cmake --install build-android --component module --strip --prefix /tmp/mmi
#   cp /tmp/mmi/lib/mmi/mmi_wifi.so android/armeabi-v7a/
#
# then this directory alone goes into the tree (vendor/<company>/mmi_wifi/,
# say) and mmi_wifi into the product's PRODUCT_PACKAGES. Keep the unstripped
# build-android/mmi_wifi.so (same build id) for symbolising crash dumps.
# Not run on the project's machines: no platform tree there.
#
# Written by cmake/android-files/ (Android.mk.in) with the module's name from
# module/sources.cmake; change them there, then run
#   cmake --build build --target android-files
LOCAL_PATH := $(call my-dir)

# From API 28 the top Android.bp builds the module from source.
MMI_WIFI_PREBUILT_API_LEVELS := 23 24 25 26 27
MMI_WIFI_PREBUILT := armeabi-v7a/mmi_wifi.so

ifneq ($(filter $(MMI_WIFI_PREBUILT_API_LEVELS),$(PLATFORM_SDK_VERSION)),)
# A tree holding this directory before the library is in it still builds;
# the module is missing from it until then.
ifeq ($(wildcard $(LOCAL_PATH)/$(MMI_WIFI_PREBUILT)),)
$(warning mmi_wifi: no $(LOCAL_PATH)/$(MMI_WIFI_PREBUILT), so no module mmi_wifi: copy the NDK-built library there (see $(LOCAL_PATH)/Android.mk))
else

include $(CLEAR_VARS)
LOCAL_MODULE := mmi_wifi
LOCAL_MODULE_CLASS := SHARED_LIBRARIES
LOCAL_MODULE_SUFFIX := .so
LOCAL_SRC_FILES := $(MMI_WIFI_PREBUILT)
LOCAL_MODULE_TARGET_ARCH := arm
LOCAL_MULTILIB := 32
LOCAL_MODULE_TAGS := optional
# Stripped already, by the install; the unstripped copy with the same build
# id stays with the NDK build.
LOCAL_STRIP_MODULE := false
# On /vendor/lib, beside the framework's libmmi, as ../Android.bp puts it:
# from API 26 the loader keeps a vendor process from loading libraries of
# /system that are not meant for it. A framework on /system: delete this
# line (and "vendor: true" in ../Android.bp).
LOCAL_PROPRIETARY_MODULE := true
include $(BUILD_PREBUILT)

endif
endif
