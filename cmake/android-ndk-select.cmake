# Finds the Android NDK for the NDK preset's toolchain file (android-ndk.cmake)
# and sets MMI_ANDROID_NDK: the one the environment names in ANDROID_NDK,
# else ANDROID_NDK_HOME, else ANDROID_NDK_ROOT (all three are in use), the
# first one set and not empty. A build directory keeps the NDK of its first
# configure, so later runs need none of them. Also read by the top
# CMakeLists.txt before project(), where a missing NDK stops CMake with
# this one error and none following from it.
set(mmi_ndk_variables ANDROID_NDK ANDROID_NDK_HOME ANDROID_NDK_ROOT)
set(mmi_ndk "${MMI_ANDROID_NDK}")
set(mmi_ndk_origin MMI_ANDROID_NDK)
if(mmi_ndk STREQUAL "")
  foreach(variable IN LISTS mmi_ndk_variables)
    if(NOT "$ENV{${variable}}" STREQUAL "")
      set(mmi_ndk "$ENV{${variable}}")
      set(mmi_ndk_origin ${variable})
      break()
    endif()
  endforeach()
endif()
if(mmi_ndk STREQUAL "")
  list(JOIN mmi_ndk_variables ", " mmi_ndk_names)
  message(FATAL_ERROR "No Android NDK: none of ${mmi_ndk_names} is set. Set one to the NDK's directory.")
endif()
set(MMI_ANDROID_NDK_TOOLCHAIN "${mmi_ndk}/build/cmake/android.toolchain.cmake")
if(NOT EXISTS "${MMI_ANDROID_NDK_TOOLCHAIN}")
  message(FATAL_ERROR "${mmi_ndk_origin} is ${mmi_ndk}, which holds no "
                      "build/cmake/android.toolchain.cmake: not an Android NDK")
endif()
set(MMI_ANDROID_NDK "${mmi_ndk}" CACHE PATH "The Android NDK of this build directory")
