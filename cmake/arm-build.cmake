# Included after project(mmi_wifi) by the arm preset
# (CMAKE_PROJECT_mmi_wifi_INCLUDE).
#
# The simulated phone's tools stay native: a second, native build of sim/
# puts its phone-sim where mmi-host and the tests look for the tools
# (<build>/sim/bin), and the cross-built phone-sim, which nothing here can
# exec, is moved aside to <build>/sim/arm/. The tool links that sim/ makes
# beside phone-sim then lead to the native one.
if(NOT CMAKE_CROSSCOMPILING)
  return()
endif()

include(ExternalProject)

set(MMI_NATIVE_SIM_DIR ${CMAKE_BINARY_DIR}/native-sim)
set(MMI_NATIVE_PHONE_SIM ${MMI_NATIVE_SIM_DIR}/sim/bin/phone-sim)

ExternalProject_Add(mmi_native_sim
  SOURCE_DIR ${CMAKE_SOURCE_DIR}/cmake/native-sim
  BINARY_DIR ${MMI_NATIVE_SIM_DIR}
  # No toolchain file is passed on: the machine's own compiler builds it.
  CMAKE_ARGS -DMMI_SOURCE_DIR=${CMAKE_SOURCE_DIR} -DCMAKE_BUILD_TYPE=Release
  BUILD_COMMAND ${CMAKE_COMMAND} --build ${MMI_NATIVE_SIM_DIR} --target phone-sim
  INSTALL_COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/sim/bin
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${MMI_NATIVE_PHONE_SIM} ${CMAKE_BINARY_DIR}/sim/bin/phone-sim
  # sim/ sources change without this project knowing: build it every time.
  BUILD_ALWAYS ON
  USES_TERMINAL_BUILD ON)

function(mmi_arm_native_sim_tools)
  if(NOT TARGET phone-sim)
    return()
  endif()
  set_target_properties(phone-sim PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/sim/arm)
  add_dependencies(phone-sim mmi_native_sim)
endfunction()
# After every subdirectory has been added, so that sim/'s targets exist.
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL mmi_arm_native_sim_tools)
