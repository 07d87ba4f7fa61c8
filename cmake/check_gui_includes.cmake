# Fails the build when a file of one client library includes a widget layer
# that library may not use: another module's widgets, or a module from the
# shell or the shared widgets.
#   cmake -DDIR=<src/gui/x> -DALLOWED=<comma list of gui layers> -DSTAMP=<file> -P check_gui_includes.cmake
cmake_minimum_required(VERSION 3.25)
string(REPLACE "," ";" allowed "${ALLOWED}")
file(GLOB_RECURSE files "${DIR}/*.h" "${DIR}/*.cpp")
set(problems "")
foreach(file ${files})
  file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"gui/[a-z_]+/")
  foreach(line ${lines})
    string(REGEX MATCH "\"gui/([a-z_]+)/" found "${line}")
    if(found AND NOT CMAKE_MATCH_1 IN_LIST allowed)
      string(STRIP "${line}" line)
      string(APPEND problems "\n  ${file}: ${line} (gui/${CMAKE_MATCH_1}/ is not open to this library)")
    endif()
  endforeach()
endforeach()
if(problems)
  message(FATAL_ERROR "Includes across client libraries:${problems}")
endif()
file(TOUCH "${STAMP}")
