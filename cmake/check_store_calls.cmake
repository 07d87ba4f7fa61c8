# Fails the build when a file below the data-source layer reads or writes the
# store itself: the client reaches records through the server API only (the
# local server in local mode). A call `store::name(` is refused unless `name`
# is one of PURE (helpers over records that open no store) or the pair
# `file:name` is one of ALLOWED; a file that passes the store file on
# (`db_path()`) must be named in ALLOWED too (`file:db_path`). Comments are not read.
#   cmake -DDIR=<src/data> -DPURE=<comma list> -DALLOWED=<comma list of file:name, file below DIR>
#         -DSTAMP=<file> -P check_store_calls.cmake
cmake_minimum_required(VERSION 3.25)
string(REPLACE "," ";" pure "${PURE}")
string(REPLACE "," ";" allowed "${ALLOWED}")
file(GLOB_RECURSE files RELATIVE "${DIR}" "${DIR}/*.h" "${DIR}/*.cpp")
set(problems "")
foreach(file ${files})
  file(STRINGS "${DIR}/${file}" lines REGEX "store::[a-z_0-9]+[ \t]*\\(|db_path\\(\\)")
  foreach(line ${lines})
    string(REGEX REPLACE "//.*$" "" code "${line}")
    string(REGEX MATCHALL "store::[a-z_0-9]+[ \t]*\\(|db_path\\(\\)" calls "${code}")
    foreach(call ${calls})
      string(REGEX REPLACE "^store::([a-z_0-9]+).*$" "\\1" name "${call}")
      if(call STREQUAL "db_path()")
        set(name db_path)
      elseif(name IN_LIST pure)
        continue()
      endif()
      if("${file}:${name}" IN_LIST allowed)
        continue()
      endif()
      string(STRIP "${line}" line)
      string(APPEND problems "\n  src/data/${file}: ${line}")
      break()
    endforeach()
  endforeach()
endforeach()
if(problems)
  message(FATAL_ERROR "The data-source layer reads or writes the store itself (go through the server API, "
                      "or add the call to the commented list of moravel_forbid_store_calls in src/CMakeLists.txt):"
                      "${problems}")
endif()
file(TOUCH "${STAMP}")
