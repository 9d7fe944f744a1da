# The NDK preset's toolchain: the NDK's own toolchain file, from the NDK
# that android-ndk-select.cmake finds.
include(${CMAKE_CURRENT_LIST_DIR}/android-ndk-select.cmake)
# Test compilations read this file again, with none of the cache.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES MMI_ANDROID_NDK)
include("${MMI_ANDROID_NDK_TOOLCHAIN}")
