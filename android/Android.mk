# The module as a prebuilt for an Android 6 (API 23) platform tree. Its
# compilers predate C++17, so the library is built with the NDK (CMake
# preset android-armeabi-v7a) and installed here, stripped:
#
#   cmake --install build-android --component module --strip --prefix /tmp/mmi
#   cp /tmp/mmi/lib/mmi/mmi_wifi.so android/armeabi-v7a/
#
# then this directory goes into the tree (vendor/<company>/mmi_wifi/, say)
# and mmi_wifi into the product's PRODUCT_PACKAGES. Keep the unstripped
# build-android/mmi_wifi.so (same build id) for symbolising crash dumps.
# Not run on the project's machines: no platform tree there.
LOCAL_PATH := $(call my-dir)

# Trees with Soong build the module from source with the top Android.bp.
ifeq ($(PLATFORM_SDK_VERSION),23)

include $(CLEAR_VARS)
LOCAL_MODULE := mmi_wifi
LOCAL_MODULE_CLASS := SHARED_LIBRARIES
LOCAL_MODULE_SUFFIX := .so
LOCAL_SRC_FILES := armeabi-v7a/mmi_wifi.so
LOCAL_MODULE_TARGET_ARCH := arm
LOCAL_MULTILIB := 32
LOCAL_MODULE_TAGS := optional
# Stripped already, by the install; the unstripped copy with the same build
# id stays with the NDK build.
LOCAL_STRIP_MODULE := false
# To install it under /vendor/lib instead of /system/lib:
# LOCAL_PROPRIETARY_MODULE := true
include $(BUILD_PREBUILT)

endif
