# How many tests run at once follows the cores this build may use. ctest
# 3.25 takes that number from a preset or from CTEST_PARALLEL_LEVEL and
# otherwise runs one test at a time, and a preset cannot name the cores. So
# the test presets set a bound of their own above any machine's (jobs), and
# the real one is a pool written here into the build directory
# (test-slots.json, the presets' resourceSpecFile) from which every test
# takes its share (RESOURCE_GROUPS):
# - "slots": most tests spend their time waiting on the simulated phone, so
#   a core gives MMI_TEST_SLOTS_PER_CORE slots and every test takes one;
# - "cores", as many as the build may use: a test that keeps a core busy
#   also takes one (mmi_test_cores), so that no more of those run at once
#   than there are cores. (A share of several slots instead would wait until
#   that many were free at once, which never happens while waiting tests
#   take each slot as it frees: ctest started those tests last.)
# Reconfiguring writes the pool anew, for the cores of that moment (nproc
# counts those the process may run on, as taskset limits them).

# Measured on two cores, the default suite: 340 s with 4 tests at once, 171 s
# with 8, 95 s with 16 (under one core busy throughout), 57 s with 32 but
# 1.3 cores busy, and the asan suite with 32 kept both busy. Should the
# tests stop waiting in real time, fewer slots to a core fit. Under a cross
# build's emulator each test takes several times the CPU, so a core gives
# fewer.
if(CMAKE_CROSSCOMPILING AND CMAKE_CROSSCOMPILING_EMULATOR)
  set(mmi_slots_per_core 4)
else()
  set(mmi_slots_per_core 8)
endif()
set(MMI_TEST_SLOTS_PER_CORE ${mmi_slots_per_core} CACHE STRING "Test slots a core gives: tests mostly wait, so several share a core")

execute_process(COMMAND nproc OUTPUT_VARIABLE mmi_test_cores OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE mmi_nproc_status ERROR_QUIET)
if(NOT mmi_nproc_status EQUAL 0 OR NOT mmi_test_cores MATCHES "^[1-9][0-9]*$")
  cmake_host_system_information(RESULT mmi_test_cores QUERY NUMBER_OF_LOGICAL_CORES)
endif()
set(MMI_TEST_CORES ${mmi_test_cores} CACHE INTERNAL "Cores the test slots were counted for")
math(EXPR mmi_test_slots "${MMI_TEST_CORES} * ${MMI_TEST_SLOTS_PER_CORE}")
file(WRITE ${PROJECT_BINARY_DIR}/test-slots.json
  "{\"version\": {\"major\": 1, \"minor\": 0}, \"local\": [{"
  "\"slots\": [{\"id\": \"pool\", \"slots\": ${mmi_test_slots}}], "
  "\"cores\": [{\"id\": \"cores\", \"slots\": ${MMI_TEST_CORES}}]}]}\n")
message(STATUS "Test slots: ${mmi_test_slots} (${MMI_TEST_CORES} cores, ${MMI_TEST_SLOTS_PER_CORE} slots each)")

# A waiting test's share.
set(MMI_TEST_SLOT "slots:1" CACHE INTERNAL "")

# mmi_test_cores(VAR N): in VAR, the share of a test that keeps N cores busy;
# no more cores than the pool has, where the machine has fewer.
function(mmi_test_cores variable cores)
  if(cores GREATER MMI_TEST_CORES)
    set(cores ${MMI_TEST_CORES})
  endif()
  set(${variable} "slots:1,cores:${cores}" PARENT_SCOPE)
endfunction()

# A test whose wait would hold up the suite's end, it being long or one of
# those taking turns at a lock, says so with the COST property: ctest starts
# the costliest first. Measured costs (Testing/Temporary/CTestCostData.txt)
# take over in a build directory that has run its tests before.
set(MMI_TEST_EARLY 1000 CACHE INTERNAL "")

# Called at the top of a directory's CMakeLists.txt: when the directory is
# done, each of its tests that took no share of the slots gets a waiting
# test's.
function(mmi_tests_take_slots)
  cmake_language(DEFER CALL _mmi_give_tests_slots)
endfunction()
function(_mmi_give_tests_slots)
  get_directory_property(tests TESTS)
  foreach(test IN LISTS tests)
    get_test_property(${test} RESOURCE_GROUPS groups)
    if(NOT groups)
      set_tests_properties(${test} PROPERTIES RESOURCE_GROUPS ${MMI_TEST_SLOT})
    endif()
  endforeach()
endfunction()
