# Fails the build when a file below a source folder starts a thread of its own
# (std::thread, std::async, std::jthread, QThreadPool, QtConcurrent, a
# detached thread, pthread_create, QThread::create) and is not on the allowed
# list: the client's threads are its runner's (src/core/task_runner.cpp).
# Comments are not read.
#   cmake -DDIR=<src> -DALLOWED=<comma list of paths below DIR; a folder ends in "/"> -DSTAMP=<file> -P check_threads.cmake
cmake_minimum_required(VERSION 3.25)
string(REPLACE "," ";" allowed "${ALLOWED}")
file(GLOB_RECURSE files RELATIVE "${DIR}" "${DIR}/*.h" "${DIR}/*.cpp")
set(starts "std::thread|std::async|jthread|QThreadPool|QtConcurrent|\\.detach\\(\\)|pthread_create|QThread::create")
set(problems "")
foreach(file ${files})
  set(exempt FALSE)
  foreach(entry ${allowed})
    string(FIND "${file}" "${entry}" at)
    if(at EQUAL 0 AND (file STREQUAL entry OR entry MATCHES "/$"))
      set(exempt TRUE)
    endif()
  endforeach()
  if(exempt)
    continue()
  endif()
  file(STRINGS "${DIR}/${file}" lines REGEX "${starts}")
  foreach(line ${lines})
    string(REGEX REPLACE "//.*$" "" code "${line}")
    if(code MATCHES "${starts}")
      string(STRIP "${line}" line)
      string(APPEND problems "\n  src/${file}: ${line}")
    endif()
  endforeach()
endforeach()
if(problems)
  message(FATAL_ERROR "A thread started outside the application's runner (hand the work to the runner, "
                      "or add the file to the commented list of moravel_forbid_threads in src/CMakeLists.txt):"
                      "${problems}")
endif()
file(TOUCH "${STAMP}")
