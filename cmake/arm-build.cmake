# Included after project(mmi_wifi) by the arm preset
# (CMAKE_PROJECT_mmi_wifi_INCLUDE).
#
# A native build of the same tree rides along in <build>/native. It gives:
# - the simulated phone's tools as programs of this machine. The module's
#   shell starts them as separate processes, and /bin/sh cannot start ARM
#   programs, so its phone-sim goes where mmi-host and the tests look for
#   the tools (<build>/sim/bin) and the cross-built one is moved aside to
#   <build>/sim/arm/. The tool links that sim/ makes beside phone-sim then
#   lead to the native one;
# - the x86-64 mmi_wifi.so, built with the same build type, for the size
#   report printed at the end of the build.
if(NOT CMAKE_CROSSCOMPILING)
  return()
endif()

include(ExternalProject)

set(MMI_NATIVE_DIR ${PROJECT_BINARY_DIR}/native)

# Of this build's cache only the build type and the warnings setting are
# passed on, so the machine's own compiler and no toolchain file are used;
# it builds no tests.
ExternalProject_Add(mmi_native
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${MMI_NATIVE_DIR}
  CMAKE_ARGS -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE} -DMMI_WARNINGS_AS_ERRORS=${MMI_WARNINGS_AS_ERRORS}
             -DBUILD_TESTING=OFF
  BUILD_COMMAND ${CMAKE_COMMAND} --build ${MMI_NATIVE_DIR} --target phone-sim mmi_wifi
  INSTALL_COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/sim/bin
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${MMI_NATIVE_DIR}/sim/bin/phone-sim
          ${PROJECT_BINARY_DIR}/sim/bin/phone-sim
  # The sources change without the outer build knowing: build it every time.
  BUILD_ALWAYS ON
  USES_TERMINAL_BUILD ON)

function(mmi_arm_after_all_parts)
  if(TARGET phone-sim)
    set_target_properties(phone-sim PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/sim/arm)
    add_dependencies(phone-sim mmi_native)
  endif()
  if(TARGET mmi_wifi)
    add_custom_target(mmi_size_report ALL
      COMMAND ${PROJECT_SOURCE_DIR}/scripts/size-report.sh ${MMI_NATIVE_DIR}/mmi_wifi.so $<TARGET_FILE:mmi_wifi>
      COMMENT "Stripped size of mmi_wifi.so"
      VERBATIM)
    add_dependencies(mmi_size_report mmi_wifi mmi_native)
  endif()
endfunction()
# After every part has been added, so that their targets exist.
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL mmi_arm_after_all_parts)
