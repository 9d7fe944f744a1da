# Writes Android.bp and android/Android.mk from the module's list (cmake -P):
#   -DSOURCE_DIR=<top of the tree> -DVERSION=<project version>
#   -DWARNINGS=<the project's warning options> -DCXX_STANDARD=17
#   -DCXX_EXTENSIONS=OFF
# The build's target android-files runs it with the configured values.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/android_files.cmake)
mmi_android_files(${SOURCE_DIR} "${VERSION}" "${WARNINGS}" "${CXX_STANDARD}" "${CXX_EXTENSIONS}" bp mk)
foreach(pair "Android.bp|bp" "android/Android.mk|mk")
  string(REPLACE "|" ";" fields "${pair}")
  list(GET fields 0 file)
  list(GET fields 1 text)
  file(READ ${SOURCE_DIR}/${file} before)
  if(before STREQUAL "${${text}}")
    message("${file}: as it was")
  else()
    file(WRITE ${SOURCE_DIR}/${file} "${${text}}")
    message("${file}: written again")
  endif()
endforeach()
