# The same 32-bit ARM target built with clang and lld, the compiler and
# linker of the Android NDK, against Debian's armhf sysroot: a check that
# the module's sources and build options (warnings as errors, hidden
# visibility, the version script) hold for them too, where the NDK itself
# is not at hand. Programs run under emulation as with the GCC build.
include(${CMAKE_CURRENT_LIST_DIR}/arm-linux-gnueabihf.cmake)

set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET ${MMI_ARM_TRIPLE})
set(CMAKE_CXX_COMPILER_TARGET ${MMI_ARM_TRIPLE})
set(CMAKE_EXE_LINKER_FLAGS_INIT "${CMAKE_EXE_LINKER_FLAGS_INIT} -fuse-ld=lld")
set(CMAKE_SHARED_LINKER_FLAGS_INIT -fuse-ld=lld)
set(CMAKE_MODULE_LINKER_FLAGS_INIT -fuse-ld=lld)
