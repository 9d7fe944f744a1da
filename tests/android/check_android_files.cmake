# Checks the Android build files against the module's list that CMake's
# module target builds (module/sources.cmake), and against the platform
# trees and NDKs they claim to suit (cmake -P):
#   -DINPUTS=<module_target.cmake>   CMake's module target, as configured
#   -DWORK_DIR=<dir>                 this run's own scratch directory
#   -DFAULT=<name>                   put that fault into the files' text first
# Prints one FAIL line per disagreement and fails; "android files: agree"
# when there is none.
cmake_minimum_required(VERSION 3.25)
include(${INPUTS})
include(${source_dir}/module/sources.cmake)
include(${source_dir}/cmake/android-files/android_files.cmake)
file(READ ${source_dir}/Android.bp bp)
file(READ ${source_dir}/android/Android.mk mk)
file(READ ${source_dir}/CMakePresets.json presets)
file(READ ${source_dir}/cmake/android-ndk-select.cmake ndk_select)
file(READ ${source_dir}/LICENSE license)

# The first Android release, and its API level, whose Soong has cpp_std and
# whose compilers take C++17: from there Android.bp builds the module, below
# it android/Android.mk takes the NDK-built prebuilt.
set(first_soong_android 9)
set(first_soong_api 28)
# The API levels the prebuilt stanza is read at: every one it serves and a
# few on either side.
set(api_levels_read 21 22 23 24 25 26 27 28 29 30 31 32 33 34 35)
# The partition both files install the module to (documented in each).
set(wanted_partition vendor)
# The NDK variables, in the order the preset's toolchain file takes them.
set(ndk_variables ANDROID_NDK ANDROID_NDK_HOME ANDROID_NDK_ROOT)

# The faults the tests put in, one each.
if(DEFINED FAULT)
  # name | file | text | replacement
  set(faults
    "bp-source-missing|bp|        \"module/version.cpp\",\n|"
    "bp-source-extra|bp|        \"dispatch/ath.cpp\",\n|        \"dispatch/ath.cpp\",\n        \"dispatch/extra.cpp\",\n"
    "bp-option-missing|bp|        \"-fvisibility=hidden\",\n|"
    "bp-version-script|bp|version_script: \"module/exports.map\"|version_script: \"module/other.map\""
    "bp-std|bp|cpp_std: \"c++17\"|cpp_std: \"gnu++17\""
    "bp-stl|bp|stl: \"libc++_static\"|stl: \"libc++\""
    "bp-version|bp|MMI_VERSION \\\"${project_version}\\\"|MMI_VERSION \\\"0.0.0\\\""
    "mk-name|mk|LOCAL_MODULE := mmi_wifi|LOCAL_MODULE := libmmi_wifi"
    "target-source|module_sources|dispatch/ath.cpp|dispatch/other.cpp"
    "target-option|module_options|-fvisibility=hidden|-fvisibility=default"
    "target-ldflag|module_link_options|-Wl,--build-id=sha1|-Wl,--build-id=md5"
    "bp-claim|bp|platform trees of Android ${first_soong_android}|platform trees of Android 7"
    "bp-partition|bp|    vendor: true,\n|"
    "bp-license-missing|bp|    name: \"mmi_wifi\",\n    licenses: \[\"mmi_wifi_license\"\],\n|    name: \"mmi_wifi\",\n"
    "bp-license-kind|bp|SPDX-license-identifier-Apache-2.0|SPDX-license-identifier-MIT"
    "bp-license-text|bp|        \"NOTICE\",\n|        \"COPYING\",\n"
    "bp-werror-on|bp|        // \"-Werror\",\n|        \"-Werror\",\n"
    "bp-werror-line|bp|        // \"-Werror\",\n|"
    "preset-platform|presets|\"ANDROID_PLATFORM\": \"android-23\"|\"ANDROID_PLATFORM\": \"android-21\""
    "preset-toolchain|presets|\${sourceDir}/cmake/android-ndk.cmake|\$env{ANDROID_NDK}/build/cmake/android.toolchain.cmake"
    "preset-werror|presets|\"MMI_WARNINGS_AS_ERRORS\": \"OFF\"|\"MMI_WARNINGS_AS_ERRORS\": \"ON\""
    "mk-prebuilt|mk|LOCAL_MODULE_CLASS := SHARED_LIBRARIES|LOCAL_MODULE_CLASS := EXECUTABLES"
    "mk-levels|mk|ifneq ($(filter $(MMI_WIFI_PREBUILT_API_LEVELS),$(PLATFORM_SDK_VERSION)),)|ifeq ($(PLATFORM_SDK_VERSION),23)"
    "mk-soong-overlap|mk|API_LEVELS := 23 24 25 26 27|API_LEVELS := 23 24 25 26 27 28"
    "mk-guard|mk|ifeq ($(wildcard $(LOCAL_PATH)/$(MMI_WIFI_PREBUILT)),)|ifeq (guard,removed)"
    "mk-warning|mk|$(warning mmi_wifi:|# mmi_wifi:"
    "mk-partition|mk|LOCAL_PROPRIETARY_MODULE := true\n|"
    "ndk-order|ndk_select|set(mmi_ndk_variables ANDROID_NDK ANDROID_NDK_HOME|set(mmi_ndk_variables ANDROID_NDK_HOME ANDROID_NDK"
    "ndk-root|ndk_select|ANDROID_NDK_HOME ANDROID_NDK_ROOT)|ANDROID_NDK_HOME)"
    "ndk-empty|ndk_select|if(NOT \"\$ENV{\${variable}}\" STREQUAL \"\")|if(DEFINED ENV{\${variable}})")
  set(applied FALSE)
  foreach(row IN LISTS faults)
    string(REPLACE "|" ";" fields "${row}")
    list(GET fields 0 name)
    list(GET fields 1 variable)
    list(GET fields 2 text)
    list(LENGTH fields count)
    set(replacement "")
    if(count GREATER 3)
      list(GET fields 3 replacement)
    endif()
    if(name STREQUAL FAULT)
      string(FIND "${${variable}}" "${text}" at)
      if(at LESS 0)
        message(FATAL_ERROR "fault ${FAULT}: the text to change is not in the file")
      endif()
      string(REPLACE "${text}" "${replacement}" ${variable} "${${variable}}")
      set(applied TRUE)
    endif()
  endforeach()
  if(NOT applied)
    message(FATAL_ERROR "no fault named ${FAULT}")
  endif()
endif()

set(failures 0)
function(fail text)
  message("FAIL: ${text}")
  math(EXPR n "${failures} + 1")
  set(failures ${n} PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

# --- the preset ---------------------------------------------------------
set(preset_name android-armeabi-v7a)
string(JSON count LENGTH "${presets}" configurePresets)
math(EXPR last "${count} - 1")
set(preset "")
foreach(i RANGE ${last})
  string(JSON name GET "${presets}" configurePresets ${i} name)
  if(name STREQUAL preset_name)
    string(JSON preset GET "${presets}" configurePresets ${i})
  endif()
endforeach()
if(preset STREQUAL "")
  fail("no configure preset ${preset_name}")
  set(preset "{\"cacheVariables\": {}}")
endif()
string(JSON toolchain ERROR_VARIABLE missing GET "${preset}" toolchainFile)
set(wanted_toolchain "\${sourceDir}/cmake/android-ndk.cmake")
if(NOT toolchain STREQUAL wanted_toolchain)
  fail("preset ${preset_name}: toolchainFile is ${toolchain}, not ${wanted_toolchain}")
endif()
# variable | value the phone needs (empty: any, but set). Warnings are not
# errors with an NDK compiler the project has never tried.
foreach(row "ANDROID_ABI|armeabi-v7a" "ANDROID_PLATFORM|android-23" "ANDROID_STL|" "MMI_MODULE_ONLY|ON"
            "CMAKE_BUILD_TYPE|RelWithDebInfo" "MMI_WARNINGS_AS_ERRORS|OFF")
  string(REPLACE "|" ";" fields "${row}")
  list(GET fields 0 variable)
  list(LENGTH fields n)
  set(wanted "")
  if(n GREATER 1)
    list(GET fields 1 wanted)
  endif()
  string(JSON value ERROR_VARIABLE missing GET "${preset}" cacheVariables ${variable})
  if(missing OR value STREQUAL "")
    fail("preset ${preset_name}: ${variable} is not set")
  elseif(NOT wanted STREQUAL "" AND NOT value STREQUAL wanted)
    fail("preset ${preset_name}: ${variable} is ${value}, not ${wanted}")
  endif()
  set(preset_${variable} "${value}")
endforeach()
string(REGEX REPLACE "^android-" "" preset_api "${preset_ANDROID_PLATFORM}")

# --- the preset's toolchain file: which NDK it takes ---------------------
# Fake NDKs a, b and c, whose toolchain files say which they are; the
# preset's toolchain file is read from a copy that carries the fault.
file(MAKE_DIRECTORY ${WORK_DIR}/cmake)
file(COPY ${source_dir}/cmake/android-ndk.cmake DESTINATION ${WORK_DIR}/cmake)
file(WRITE ${WORK_DIR}/cmake/android-ndk-select.cmake "${ndk_select}")
foreach(ndk a b c)
  file(WRITE ${WORK_DIR}/ndk-${ndk}/build/cmake/android.toolchain.cmake "message(\"toolchain of NDK ${ndk}\")\n")
endforeach()
set(unset_ndk_variables ${ndk_variables})
list(TRANSFORM unset_ndk_variables PREPEND --unset=)
# environment | the NDK taken, or what the error says
# clang-format off
set(ndk_cases
  "ANDROID_NDK=a ANDROID_NDK_HOME=b ANDROID_NDK_ROOT=c | a"
  "ANDROID_NDK_HOME=b ANDROID_NDK_ROOT=c               | b"
  "ANDROID_NDK_ROOT=c                                  | c"
  "ANDROID_NDK= ANDROID_NDK_HOME=b                     | b"
  "ANDROID_NDK=missing ANDROID_NDK_HOME=b              | error: ANDROID_NDK is [^ ]*/ndk-missing, which holds no"
)
# clang-format on
foreach(row IN LISTS ndk_cases)
  string(REGEX MATCH "^([^|]*[^ |]) *\\| *(.*)$" matched "${row}")
  set(setting "${CMAKE_MATCH_1}")
  set(wanted "${CMAKE_MATCH_2}")
  string(REPLACE " " ";" environment "${setting}")
  list(TRANSFORM environment REPLACE "=(.+)$" "=${WORK_DIR}/ndk-\\1")
  execute_process(COMMAND ${CMAKE_COMMAND} -E env ${unset_ndk_variables} ${environment}
                          ${CMAKE_COMMAND} -P ${WORK_DIR}/cmake/android-ndk.cmake
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  string(REGEX REPLACE "[ \n]+" " " out "${out}")  # CMake wraps its messages
  if(wanted MATCHES "^error: (.*)$")
    set(wanted_error "${CMAKE_MATCH_1}")
    if(status EQUAL 0 OR NOT out MATCHES "${wanted_error}")
      fail("the NDK toolchain file with ${setting}: no error saying ${wanted_error}: ${out}")
    endif()
  elseif(NOT status EQUAL 0 OR NOT out MATCHES "toolchain of NDK ${wanted}( |$)")
    if(status EQUAL 0 AND out MATCHES "toolchain of NDK ([a-z])")
      fail("the NDK toolchain file with ${setting} takes NDK ${CMAKE_MATCH_1}, not NDK ${wanted}")
    else()
      fail("the NDK toolchain file with ${setting} takes no NDK, not NDK ${wanted}: ${out}")
    endif()
  endif()
endforeach()
# None set: configuring stops at once, with one error that names all three.
execute_process(COMMAND ${CMAKE_COMMAND} -E env ${unset_ndk_variables}
                        ${CMAKE_COMMAND} -S ${source_dir} -B ${WORK_DIR}/configure -G ${generator}
                        -DCMAKE_TOOLCHAIN_FILE=${WORK_DIR}/cmake/android-ndk.cmake
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
string(REGEX REPLACE "[ \n]+" " " out "${out}")
string(REGEX MATCHALL "CMake Error" errors "${out}")
list(LENGTH errors error_count)
set(unnamed "")
foreach(variable IN LISTS ndk_variables)
  if(NOT out MATCHES "${variable}[,. ]")
    list(APPEND unnamed ${variable})
  endif()
endforeach()
if(status EQUAL 0 OR NOT error_count EQUAL 1 OR unnamed)
  list(JOIN ndk_variables ", " names)
  list(JOIN unnamed ", " unnamed)
  fail("configuring with no NDK set does not stop with one error naming ${names} (${error_count} errors, not named: ${unnamed}): ${out}")
endif()

# --- CMake's module target builds the list --------------------------------
# What the module target compiles and links beyond module/sources.cmake
# would be missing from the phone's build.
function(agree does do target_items list_items)
  foreach(item IN LISTS target_items)
    if(NOT item IN_LIST list_items)
      fail("CMake's module target ${does} ${item}, which module/sources.cmake does not list")
    endif()
  endforeach()
  foreach(item IN LISTS list_items)
    if(NOT item IN_LIST target_items)
      fail("CMake's module target does not ${do} ${item}, which module/sources.cmake lists")
    endif()
  endforeach()
  set(failures ${failures} PARENT_SCOPE)
endfunction()
if(NOT module_name STREQUAL MMI_MODULE_NAME)
  fail("CMake's module is ${module_name}, module/sources.cmake names ${MMI_MODULE_NAME}")
endif()
agree(builds build "${module_sources}" "${MMI_MODULE_SOURCES}")
set(listed_options ${MMI_MODULE_CFLAGS} ${MMI_MODULE_CPPFLAGS} ${warnings})
agree("compiles with" "compile with" "${module_options}" "${listed_options}")
# --no-undefined is Soong's own, and a static C++ library (a libc++ build)
# Soong's stl.
set(listed_link_options -Wl,--version-script=${source_dir}/${MMI_MODULE_VERSION_SCRIPT}
                        -Wl,--no-undefined ${MMI_MODULE_LDFLAGS})
list(REMOVE_ITEM module_link_options -static-libstdc++)
agree("links with" "link with" "${module_link_options}" "${listed_link_options}")

# --- the Android files are as the list makes them ------------------------
mmi_android_files(${source_dir} "${project_version}" "${warnings}" "${cxx_standard}" "${cxx_extensions}"
                  written_bp written_mk)
foreach(pair "Android.bp|bp" "android/Android.mk|mk")
  string(REPLACE "|" ";" fields "${pair}")
  list(GET fields 0 file)
  list(GET fields 1 text)
  if(NOT "${${text}}" STREQUAL "${written_${text}}")
    fail("${file} is not as module/sources.cmake and cmake/android-files/ make it: run cmake --build <build> --target android-files")
  endif()
endforeach()

# --- Android.bp ---------------------------------------------------------
# Its top-level modules, each body as bp_block_<type>.
string(REGEX REPLACE "//[^\n]*" "" bp_code "${bp}")
set(rest "${bp_code}")
set(bp_types "")
while(rest MATCHES "(^|\n)([a-z_]+) {\n(.*)$")
  set(type ${CMAKE_MATCH_2})
  set(after "${CMAKE_MATCH_3}")
  string(FIND "${after}" "\n}" end)
  if(end LESS 0)
    break()
  endif()
  string(SUBSTRING "${after}" 0 ${end} body)
  set(bp_block_${type} "\n${body}")
  list(APPEND bp_types ${type})
  math(EXPR end "${end} + 2")
  string(SUBSTRING "${after}" ${end} -1 rest)
endwhile()
set(block "${bp_block_cc_library_shared}")
function(bp_list property out)
  set(items "")
  if(block MATCHES "\n    ${property}: \\[([^]]*)\\]")
    string(REGEX MATCHALL "\"[^\"]*\"" items "${CMAKE_MATCH_1}")
    list(TRANSFORM items REPLACE "\"" "")
  endif()
  set(${out} "${items}" PARENT_SCOPE)
endfunction()
function(bp_string property out)
  set(value "")
  if(block MATCHES "\n    ${property}: \"([^\"]*)\"")
    set(value "${CMAKE_MATCH_1}")
  endif()
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

# The trees it suits, as its opening comment states them.
string(REGEX MATCH "^(//[^\n]*\n)+" claim "${bp}")
string(REGEX REPLACE "// ?" "" claim "${claim}")
string(REGEX REPLACE "[ \n]+" " " claim "${claim}")
set(wanted_claim "Android ${first_soong_android} (API ${first_soong_api}) and later")
string(FIND "${claim}" "${wanted_claim}" at)
if(at LESS 0)
  fail("Android.bp's comment does not say it suits ${wanted_claim}")
endif()

# Warnings as errors are the integrator's to turn on, by the commented line
# Android.bp carries for it.
bp_list(cflags bp_cflags)
if("-Werror" IN_LIST bp_cflags)
  fail("Android.bp makes warnings errors in every tree; its \"-Werror\" line is for the integrator to turn on")
endif()
if(NOT bp MATCHES "\n    cflags: \\[\n[^]]*\n        // \"-Werror\",\n")
  fail("Android.bp's cflags carry no commented \"-Werror\" line for the integrator to turn on")
endif()

# The NDK's C++ library names against Soong's.
set(stl_c++_static libc++_static)
set(stl_c++_shared libc++)
set(stl_none none)
bp_string(stl bp_stl)
if(NOT bp_stl STREQUAL "${stl_${preset_ANDROID_STL}}")
  fail("Android.bp's stl is ${bp_stl}, the preset's ANDROID_STL ${preset_ANDROID_STL}")
endif()

# The partition: Soong installs to /system unless told otherwise.
set(bp_partition system)
if(block MATCHES "\n    (vendor|soc_specific): true")
  set(bp_partition vendor)
elseif(block MATCHES "\n    product_specific: true")
  set(bp_partition product)
endif()
if(NOT bp_partition STREQUAL wanted_partition)
  fail("Android.bp puts ${module_name} on ${bp_partition}, not ${wanted_partition}")
endif()

# The licence: a license module of the project's licence and its text,
# named by every module of the file.
if(license MATCHES "^[ \n]*Apache License[ \n]+Version 2.0")
  set(project_license_kind SPDX-license-identifier-Apache-2.0)
else()
  set(project_license_kind "(not known to this check)")
endif()
if(NOT DEFINED bp_block_license)
  fail("Android.bp has no license module")
else()
  set(block "${bp_block_license}")
  bp_string(name license_name)
  bp_list(license_kinds license_kinds)
  bp_list(license_text license_texts)
  if(NOT license_kinds STREQUAL project_license_kind)
    fail("Android.bp's license_kinds is ${license_kinds}, the project's LICENSE ${project_license_kind}")
  endif()
  if(NOT "LICENSE" IN_LIST license_texts)
    fail("Android.bp's license_text lacks LICENSE")
  endif()
  foreach(text IN LISTS license_texts)
    if(NOT EXISTS ${source_dir}/${text})
      fail("Android.bp's license_text names ${text}, which the tree does not have")
    endif()
  endforeach()
  foreach(type IN LISTS bp_types)
    if(NOT type STREQUAL "license" AND NOT bp_block_${type} MATCHES "\n    licenses: \\[\"${license_name}\"\\]")
      string(REGEX MATCH "\n    name: \"([^\"]*)\"" named "${bp_block_${type}}")
      fail("Android.bp's ${type} ${CMAKE_MATCH_1} does not name its licence (licenses: [\"${license_name}\"])")
    endif()
  endforeach()
endif()

# --- android/Android.mk, read as a platform tree reads it ---------------
# GNU make reads the file, faults and all, inside a stand-in for a tree's
# build (platform/), at each API level, with the prebuilt library in place
# and without it (its directory holding only its README, as shipped).
set(prebuilt ${preset_ANDROID_ABI}/${module_name}.so)
set(tree ${WORK_DIR}/tree)
set(module_dir vendor/mmi_wifi/android)
file(WRITE ${tree}/${module_dir}/Android.mk "${mk}")
file(COPY ${source_dir}/android/armeabi-v7a DESTINATION ${tree}/${module_dir})
if(NOT EXISTS "${make_program}")
  set(no_make TRUE)
else()
  math(EXPR last_prebuilt_api "${first_soong_api} - 1")
  foreach(kind no_route overlap broken_absent broken_present silent)
    set(${kind} "")
  endforeach()
  set(first_error "")
  set(declared "")
  foreach(library absent present)
    if(library STREQUAL "present")
      file(WRITE ${tree}/${module_dir}/${prebuilt} "")
    endif()
    foreach(api IN LISTS api_levels_read)
      execute_process(COMMAND ${make_program} -s -f ${CMAKE_CURRENT_LIST_DIR}/platform/main.mk
                              ANDROID_MK=${module_dir}/Android.mk PLATFORM_SDK_VERSION=${api}
                      WORKING_DIRECTORY ${tree}
                      RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
      set(served FALSE)
      if(api GREATER_EQUAL preset_api AND api LESS first_soong_api)
        set(served TRUE)
      endif()
      string(REGEX MATCH "prebuilt ${module_name}:[^\n]*" module "${out}")
      if(NOT status EQUAL 0)
        list(APPEND broken_${library} ${api})
        if(first_error STREQUAL "")
          string(REGEX MATCH "[^\n]*\\*\\*\\*[^\n]*" first_error "${err}")
        endif()
      elseif(library STREQUAL "present" AND served AND module STREQUAL "")
        list(APPEND no_route ${api})
      elseif(library STREQUAL "present" AND NOT served AND NOT module STREQUAL "")
        list(APPEND overlap ${api})
      elseif(library STREQUAL "absent" AND served AND NOT err MATCHES "${module_dir}/${prebuilt}")
        list(APPEND silent ${api})
      endif()
      if(library STREQUAL "present" AND api EQUAL preset_api)
        set(declared "${module}")
      endif()
    endforeach()
  endforeach()
  foreach(kind no_route overlap broken_absent broken_present silent)
    list(JOIN ${kind} ", " ${kind})
  endforeach()
  if(no_route)
    fail("android/Android.mk declares no ${module_name} at API ${no_route}")
  endif()
  if(overlap)
    fail("android/Android.mk declares ${module_name} at API ${overlap}, outside ${preset_api} to ${last_prebuilt_api} (from ${first_soong_api} Android.bp builds it)")
  endif()
  if(broken_absent)
    fail("android/Android.mk breaks the build of a tree without ${prebuilt} at API ${broken_absent}: ${first_error}")
  endif()
  if(broken_present)
    fail("android/Android.mk breaks the build of a tree with ${prebuilt} at API ${broken_present}: ${first_error}")
  endif()
  if(silent)
    fail("android/Android.mk says nothing of the missing ${prebuilt} at API ${silent}")
  endif()
  # The module it declares where it serves.
  if(NOT declared STREQUAL "")
    set(mk_partition system)
    if(declared MATCHES "\\[LOCAL_(PROPRIETARY|VENDOR)_MODULE=true\\]")
      set(mk_partition vendor)
    elseif(declared MATCHES "\\[LOCAL_PRODUCT_MODULE=true\\]")
      set(mk_partition product)
    endif()
    if(NOT mk_partition STREQUAL wanted_partition)
      fail("android/Android.mk puts ${module_name} on ${mk_partition}, not ${wanted_partition}")
    endif()
    foreach(row "MODULE|${module_name}" "MODULE_CLASS|SHARED_LIBRARIES" "MODULE_SUFFIX|.so"
                "SRC_FILES|${prebuilt}" "MULTILIB|32")
      string(REPLACE "|" ";" fields "${row}")
      list(GET fields 0 variable)
      list(GET fields 1 wanted)
      string(REGEX MATCH "\\[LOCAL_${variable}=([^]]*)\\]" matched "${declared}")
      if(NOT CMAKE_MATCH_1 STREQUAL wanted)
        fail("android/Android.mk's prebuilt has LOCAL_${variable}=${CMAKE_MATCH_1}, not ${wanted}")
      endif()
    endforeach()
  endif()
endif()

if(failures GREATER 0)
  message(FATAL_ERROR "android files: ${failures} disagreement(s) with the CMake build")
endif()
if(no_make)
  message("SKIP: no GNU make here to read android/Android.mk with (tests/android/packages.txt); "
          "everything else agrees")
  return()
endif()
message("android files: agree with the CMake build (${preset_name}, its toolchain file, Android.bp, "
        "android/Android.mk)")
