# Checks the Android build files against the CMake build (cmake -P):
#   -DINPUTS=<module_target.cmake>   CMake's module target, as configured
#   -DFAULT=<name>                   put that fault into the files' text first
# Prints one FAIL line per disagreement and fails; "android files: agree"
# when there is none.
cmake_minimum_required(VERSION 3.25)
include(${INPUTS})
file(READ ${source_dir}/Android.bp bp)
file(READ ${source_dir}/android/Android.mk mk)
file(READ ${source_dir}/CMakePresets.json presets)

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
    "preset-platform|presets|\"ANDROID_PLATFORM\": \"android-23\"|\"ANDROID_PLATFORM\": \"android-21\""
    "preset-toolchain|presets|\$env{ANDROID_NDK}/build/cmake/android.toolchain.cmake|/opt/ndk/android.toolchain.cmake"
    "mk-prebuilt|mk|LOCAL_MODULE_CLASS := SHARED_LIBRARIES|LOCAL_MODULE_CLASS := EXECUTABLES")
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
set(wanted_toolchain "\$env{ANDROID_NDK}/build/cmake/android.toolchain.cmake")
if(NOT toolchain STREQUAL wanted_toolchain)
  fail("preset ${preset_name}: toolchainFile is ${toolchain}, not ${wanted_toolchain}")
endif()
# variable | value the phone needs (empty: any, but set)
foreach(row "ANDROID_ABI|armeabi-v7a" "ANDROID_PLATFORM|android-23" "ANDROID_STL|" "MMI_MODULE_ONLY|ON"
            "CMAKE_BUILD_TYPE|RelWithDebInfo")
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

# --- Android.bp ---------------------------------------------------------
string(REGEX REPLACE "//[^\n]*" "" bp_code "${bp}")
string(REGEX MATCH "cc_library_shared {(.*)\n}" block "${bp_code}")
set(block "${CMAKE_MATCH_1}")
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

bp_string(name bp_name)
if(NOT bp_name STREQUAL module_name)
  fail("Android.bp's module is ${bp_name}, CMake's ${module_name}")
endif()

bp_list(srcs bp_sources)
foreach(source IN LISTS module_sources)
  if(NOT source IN_LIST bp_sources)
    fail("Android.bp lacks source ${source}")
  endif()
endforeach()
foreach(source IN LISTS bp_sources)
  if(NOT source IN_LIST module_sources)
    fail("Android.bp builds ${source}, which the module target does not")
  endif()
endforeach()

# The module's compile options are Android.bp's cflags and cppflags, the
# same both ways; -Werror stays on the phone when a build here turns it off.
bp_list(cflags bp_cflags)
bp_list(cppflags bp_cppflags)
set(bp_options ${bp_cflags} ${bp_cppflags})
foreach(option IN LISTS module_options)
  if(NOT option IN_LIST bp_options)
    fail("Android.bp lacks the option ${option}")
  endif()
endforeach()
foreach(option IN LISTS bp_options)
  if(NOT option IN_LIST module_options AND NOT option STREQUAL "-Werror")
    fail("Android.bp passes ${option}, which the module target does not")
  endif()
endforeach()

set(wanted_std "c++${cxx_standard}")
if(cxx_extensions)
  set(wanted_std "gnu++${cxx_standard}")
endif()
bp_string(cpp_std bp_std)
if(NOT bp_std STREQUAL wanted_std)
  fail("Android.bp's cpp_std is ${bp_std}, CMake builds ${wanted_std}")
endif()

# Link options: the version script is named in both; --no-undefined is
# Soong's own unless a module allows undefined symbols; a static C++
# library is Soong's stl; the rest are ldflags.
bp_string(version_script bp_script)
bp_list(ldflags bp_ldflags)
set(script "")
foreach(option IN LISTS module_link_options)
  if(option MATCHES "^-Wl,--version-script=(.*)$")
    file(RELATIVE_PATH script ${source_dir} ${CMAKE_MATCH_1})
  elseif(option STREQUAL "-Wl,--no-undefined")
    if(block MATCHES "allow_undefined_symbols: true")
      fail("Android.bp allows undefined symbols, CMake links with --no-undefined")
    endif()
  elseif(option STREQUAL "-static-libstdc++")
    # A libc++ build links it into the module, as Soong's stl does.
    if(NOT block MATCHES "\n    stl: \"libc\\+\\+_static\"")
      fail("Android.bp does not link its C++ library statically, CMake's libc++ build does")
    endif()
  elseif(NOT option IN_LIST bp_ldflags)
    fail("Android.bp lacks the link option ${option}")
  endif()
endforeach()
if(script STREQUAL "")
  fail("CMake's module target names no version script")
elseif(NOT bp_script STREQUAL script)
  fail("Android.bp's version_script is ${bp_script}, CMake links with ${script}")
endif()

# The NDK's C++ library names against Soong's.
set(stl_c++_static libc++_static)
set(stl_c++_shared libc++)
set(stl_none none)
bp_string(stl bp_stl)
if(NOT bp_stl STREQUAL "${stl_${preset_ANDROID_STL}}")
  fail("Android.bp's stl is ${bp_stl}, the preset's ANDROID_STL ${preset_ANDROID_STL}")
endif()

string(FIND "${bp_code}" "MMI_VERSION \\\"${project_version}\\\"" at)
if(at LESS 0)
  fail("Android.bp's version header does not say MMI_VERSION \"${project_version}\" (the project's version)")
endif()

# --- android/Android.mk: the prebuilt for API 23 trees --------------------
foreach(line
    "LOCAL_MODULE := ${module_name}"
    "LOCAL_MODULE_CLASS := SHARED_LIBRARIES"
    "LOCAL_MODULE_SUFFIX := .so"
    "LOCAL_SRC_FILES := ${preset_ANDROID_ABI}/${module_name}.so"
    "LOCAL_MULTILIB := 32"
    "include $(BUILD_PREBUILT)")
  string(FIND "${mk}" "\n${line}\n" at)
  if(at LESS 0)
    fail("android/Android.mk lacks ${line}")
  endif()
endforeach()
string(REGEX REPLACE "android-" "" api "${preset_ANDROID_PLATFORM}")
if(NOT mk MATCHES "\nifeq \\(\\$\\(PLATFORM_SDK_VERSION\\),${api}\\)\n")
  fail("android/Android.mk does not take the prebuilt for API ${api} trees only")
endif()

if(failures GREATER 0)
  message(FATAL_ERROR "android files: ${failures} disagreement(s) with the CMake build")
endif()
message("android files: agree with the CMake build (${preset_name}, Android.bp, android/Android.mk)")
