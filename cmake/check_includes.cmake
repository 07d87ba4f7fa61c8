# Fails the build when a file below a source folder includes a header its
# library may not use. With FORBIDDEN: a header of the source folders named
# (the layer order of src/CMakeLists.txt). With ALLOWED: a header of any folder
# below PREFIX that is not named (another module's widgets, or a module from the
# shell or the shared widgets).
#   cmake -DDIR=<folder> [-DPREFIX=gui/] -DFORBIDDEN=<comma list> -DSTAMP=<file> -P check_includes.cmake
#   cmake -DDIR=<folder> -DPREFIX=gui/ -DALLOWED=<comma list> -DSTAMP=<file> -P check_includes.cmake
# With WORDS: no file may hold one of the words as a quoted literal (the shell
# names no module key).
#   cmake -DDIR=<folder> -DWORDS=<comma list> -DSTAMP=<file> -P check_includes.cmake
cmake_minimum_required(VERSION 3.25)
string(REPLACE "," ";" forbidden "${FORBIDDEN}")
string(REPLACE "," ";" allowed "${ALLOWED}")
string(REPLACE "," ";" words "${WORDS}")
file(GLOB_RECURSE files "${DIR}/*.h" "${DIR}/*.cpp")
set(problems "")
foreach(file ${files})
  if(words)
    file(READ "${file}" content)
    foreach(word ${words})
      string(FIND "${content}" "\"${word}\"" at)
      if(NOT at EQUAL -1)
        string(APPEND problems "\n  ${file}: \"${word}\" (a module key: the module's descriptor gives what the shell needs)")
      endif()
    endforeach()
    continue()
  endif()
  file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"${PREFIX}[a-z_]+/")
  foreach(line ${lines})
    string(REGEX MATCH "\"${PREFIX}([a-z_]+)/" found "${line}")
    if(NOT found)
      continue()
    endif()
    set(folder ${CMAKE_MATCH_1})
    string(STRIP "${line}" line)
    if(DEFINED ALLOWED AND NOT folder IN_LIST allowed)
      string(APPEND problems "\n  ${file}: ${line} (${PREFIX}${folder}/ is not open to this library)")
    elseif(NOT DEFINED ALLOWED AND folder IN_LIST forbidden)
      string(APPEND problems "\n  ${file}: ${line} (this library may not use src/${PREFIX}${folder}/)")
    endif()
  endforeach()
endforeach()
if(problems)
  if(words)
    message(FATAL_ERROR "Literals this folder may not hold:${problems}")
  endif()
  message(FATAL_ERROR "Includes this library may not use:${problems}")
endif()
file(TOUCH "${STAMP}")
