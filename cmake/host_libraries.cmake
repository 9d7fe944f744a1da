# The C libraries of the host side, from Debian, as imported targets:
#
#   mmi::pcre2     PCRE2 with 8-bit code units (pcre2.h, libpcre2-8); it
#                  defines PCRE2_CODE_UNIT_WIDTH=8, which pcre2.h needs first
#   mmi::nettle    Nettle's hashes (nettle/sha2.h, libnettle): the script's SHA-256
#
# A cross build links the target's Multi-Arch packages (libpcre2-dev:armhf),
# which the toolchain file lets find_path and find_library see; at run time
# the target's loader finds them in its multiarch directories by itself.

# The Debian package a missing part comes in, for this build's target.
if(CMAKE_CROSSCOMPILING AND MMI_DEBIAN_ARCH)
  set(mmi_package_suffix ":${MMI_DEBIAN_ARCH}")
  set(mmi_package_list cmake/packages-arm.txt)
else()
  set(mmi_package_suffix "")
  set(mmi_package_list tools/packages.txt)
endif()

# mmi_import_library(TARGET NAME HEADER LIBRARY PACKAGE [DEFINITIONS...])
function(mmi_import_library target name header library package)
  string(TOUPPER ${name} variable)
  find_path(MMI_${variable}_INCLUDE_DIR ${header})
  find_library(MMI_${variable}_LIBRARY ${library})
  if(NOT MMI_${variable}_INCLUDE_DIR OR NOT MMI_${variable}_LIBRARY)
    message(FATAL_ERROR "${name} (${header}, lib${library}) not found for mmi-host: install Debian's "
                        "${package}${mmi_package_suffix} (${mmi_package_list}; scripts/install-deps.sh "
                        "installs every list's packages)")
  endif()
  message(STATUS "${name}: ${MMI_${variable}_LIBRARY}")
  add_library(${target} UNKNOWN IMPORTED)
  set_target_properties(${target} PROPERTIES
    IMPORTED_LOCATION ${MMI_${variable}_LIBRARY}
    INTERFACE_INCLUDE_DIRECTORIES ${MMI_${variable}_INCLUDE_DIR}
    INTERFACE_COMPILE_DEFINITIONS "${ARGN}")
endfunction()

mmi_import_library(mmi::pcre2 PCRE2 pcre2.h pcre2-8 libpcre2-dev PCRE2_CODE_UNIT_WIDTH=8)
mmi_import_library(mmi::nettle nettle nettle/sha2.h nettle nettle-dev)
