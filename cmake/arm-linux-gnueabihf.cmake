# Cross build for 32-bit ARM (hard-float EABI) with Debian's
# arm-linux-gnueabihf toolchain. Built programs run on this machine under
# user-mode emulation, with the cross sysroot as their root for the loader.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(MMI_ARM_TRIPLE arm-linux-gnueabihf)
set(CMAKE_C_COMPILER ${MMI_ARM_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${MMI_ARM_TRIPLE}-g++)

# ARMv7-A with VFPv3-D16 and Thumb-2, as the phone's armeabi-v7a. One
# difference stays: Debian's armhf libraries pass floating-point arguments
# in VFP registers, armeabi-v7a in core registers; no floating-point value
# crosses the module's interface, nor does the module use any.
set(CMAKE_C_FLAGS_INIT "-march=armv7-a -mfpu=vfpv3-d16 -mfloat-abi=hard -mthumb")
# -Wno-psabi: GCC notes that an old compiler passed some standard-library
# iterators differently; everything here is built by one compiler.
set(CMAKE_CXX_FLAGS_INIT "-march=armv7-a -mfpu=vfpv3-d16 -mfloat-abi=hard -mthumb -Wno-psabi")

set(MMI_ARM_SYSROOT /usr/${MMI_ARM_TRIPLE})
# Libraries beyond the toolchain's come from Debian's Multi-Arch packages for
# the target (libfoo-dev:armhf, cmake/packages-arm.txt), which install into
# this machine's own tree: headers in /usr/include, libraries in
# /usr/lib/arm-linux-gnueabihf. So the machine's root is searched after the
# sysroot, in the target's multiarch directories (not in x86_64-linux-gnu).
# The cross compiler searches those two itself.
set(MMI_DEBIAN_ARCH armhf)
set(CMAKE_LIBRARY_ARCHITECTURE ${MMI_ARM_TRIPLE})
set(CMAKE_FIND_ROOT_PATH ${MMI_ARM_SYSROOT} /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Tests, test discovery and every mmi-host a test starts go through this;
# the sysroot above gives the emulated programs their loader and libraries.
find_program(MMI_QEMU_ARM qemu-arm REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${MMI_QEMU_ARM} -L ${MMI_ARM_SYSROOT})

# The sysroot's loader must find the sysroot's own C library. The -dev:armhf
# packages bring Debian's armhf libc6 into /lib/arm-linux-gnueabihf, which
# that loader searches before the sysroot's /lib (the emulator falls back to
# the machine's own paths), and the two builds of the C library do not mix:
# programs crash. A program's run path is searched first, so every program
# looks in the sysroot's /lib first and takes only what is not there (the
# -dev:armhf packages' libraries) from the multiarch directories. It is an
# old-style DT_RPATH because that one also serves the libraries' own needs,
# which a DT_RUNPATH does not. On a phone or in the phone VM that directory
# does not exist and changes nothing.
set(MMI_ARM_RUN_PATH_FLAG "-Wl,--disable-new-dtags,-rpath,${MMI_ARM_SYSROOT}/lib")
set(CMAKE_EXE_LINKER_FLAGS_INIT ${MMI_ARM_RUN_PATH_FLAG})
