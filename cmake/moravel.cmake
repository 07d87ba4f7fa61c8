# moc runs where Qt objects are: on targets that link Qt or the widget library.
function(moravel_automoc_if_qt target)
  foreach(dep ${ARGN})
    if(dep MATCHES "^Qt6::" OR dep MATCHES "^moravel_gui")
      set_target_properties(${target} PROPERTIES AUTOMOC ON)
      return()
    endif()
  endforeach()
endfunction()

# Sets `out` to whether any of the dependencies is Qt or the widget library.
function(moravel_uses_qt out)
  set(${out} OFF PARENT_SCOPE)
  foreach(dep ${ARGN})
    if(dep MATCHES "^Qt6::" OR dep MATCHES "^moravel_gui")
      set(${out} ON PARENT_SCOPE)
    endif()
  endforeach()
endfunction()

# The first target of a kind builds the precompiled header; the others reuse it.
function(moravel_shared_pch target donor header)
  if(TARGET ${donor} AND NOT target STREQUAL donor)
    target_precompile_headers(${target} REUSE_FROM ${donor})
  else()
    target_precompile_headers(${target} PRIVATE ${header})
  endif()
endfunction()

# moravel_library(NAME DIR DEPS...): one shared library from every .cpp below
# src/DIR. A folder without sources yet becomes an interface target, so that
# dependents can name it before it has code.
# Every library compiles against one precompiled header, built once for the
# first library (moravel_core).
function(moravel_library name dir)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       ${PROJECT_SOURCE_DIR}/src/${dir}/*.cpp)
  set(deps ${ARGN})
  moravel_uses_qt(moravel_uses_qt ${deps})
  if(sources)
    add_library(${name} SHARED ${sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${deps})
    target_link_options(${name} PRIVATE -Wl,--no-undefined)
    # No per-library export macro: it would make the shared header differ.
    set_target_properties(${name} PROPERTIES DEFINE_SYMBOL "")
    target_compile_definitions(${name} PRIVATE MORAVEL_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
    # Qt units parse the Qt headers in every unit otherwise: they get a header
    # of their own, shared by the Qt libraries.
    if(moravel_uses_qt)
      moravel_shared_pch(${name} moravel_gui_widgets ${PROJECT_SOURCE_DIR}/src/gui/pch.h)
    else()
      moravel_shared_pch(${name} moravel_core ${PROJECT_SOURCE_DIR}/src/core/pch.h)
    endif()
    moravel_automoc_if_qt(${name} ${deps})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${deps})
  endif()
endfunction()

# moravel_gui_layer(NAME DIR ALLOWED...): the client library of src/DIR (a
# folder below src/gui) may include its own headers and those of the gui
# layers named in ALLOWED, no others; an include of another module's widgets
# (or of a module from the shell) fails the build before the library compiles.
function(moravel_gui_layer name dir)
  string(REGEX REPLACE "^gui/" "" own "${dir}")
  set(allowed ${own} ${ARGN})
  string(REPLACE ";" "," allowed "${allowed}")
  moravel_check_includes(${name} includes ${dir} -DPREFIX=gui/ -DALLOWED=${allowed})
endfunction()

# moravel_test(NAME DIR LIBS...): one GoogleTest program from every .cpp below
# tests/DIR, each test registered with CTest. The test programs share one
# precompiled header, built for the first of them (test_core).
function(moravel_test name dir)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/${dir}/*.cpp)
  get_property(fixture_sources GLOBAL PROPERTY MORAVEL_FIXTURE_SOURCES)
  if(fixture_sources)
    list(REMOVE_ITEM sources ${fixture_sources})
  endif()
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${ARGN} moravel_test_support GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE MORAVEL_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                             MORAVEL_BINARY_DIR="${PROJECT_BINARY_DIR}")
  # GoogleTest's EXPECT macros are if/else statements: `if (x) EXPECT_EQ(...)` is meant as written.
  target_compile_options(${name} PRIVATE -Wno-dangling-else)
  # Qt asks for -fPIC where the other test programs use -fPIE: the Qt tests
  # share a header of their own, which holds the Qt headers too.
  moravel_uses_qt(uses_qt ${ARGN})
  if(uses_qt)
    moravel_shared_pch(${name} test_gui ${PROJECT_SOURCE_DIR}/tests/support/pch_qt.h)
  else()
    moravel_shared_pch(${name} test_core ${PROJECT_SOURCE_DIR}/tests/support/pch.h)
  endif()
  moravel_automoc_if_qt(${name} ${ARGN})
  # The ctest entries are written once the folder is read, so that a later
  # moravel_test_layout() call still sets how the program is split.
  set_target_properties(${name} PROPERTIES MORAVEL_SHARDS 1 MORAVEL_SECONDS 0 MORAVEL_ALONE "")
  # A deferred call reads its arguments' variables when it runs: the name goes in as text.
  cmake_language(EVAL CODE "cmake_language(DEFER CALL moravel_test_entries [[${name}]])")
endfunction()

# moravel_test_layout(NAME SHARDS N [SECONDS S] [ALONE PATTERN...]): NAME's
# tests run as N ctest entries, each one process running every N-th test; S,
# the seconds all of them take in one process, lets ctest start the longest
# entries first. The tests matching each GoogleTest PATTERN (ones that count
# the process's threads or time a stall) run in an entry of their own,
# NAME_alone_<pattern>, not in a shard.
function(moravel_test_layout name)
  cmake_parse_arguments(ARG "" "SHARDS;SECONDS" "ALONE" ${ARGN})
  if(NOT ARG_SECONDS)
    set(ARG_SECONDS 0)
  endif()
  set_target_properties(${name} PROPERTIES MORAVEL_SHARDS ${ARG_SHARDS} MORAVEL_SECONDS ${ARG_SECONDS}
                        MORAVEL_ALONE "${ARG_ALONE}")
endfunction()

# Writes the file ctest reads for NAME's entries. By default these are the
# shards (NAME_shard_NN) and the entries of the tests that run alone; with
# MORAVEL_TESTS_BY_NAME=1 in ctest's environment, one entry per test, named
# Suite.Test as GoogleTest lists it (the program is asked for its list then).
# Every entry writes GoogleTest's XML report into test-reports/ (or the folder
# in MORAVEL_TEST_REPORTS), from which scripts/run-tests.sh counts the tests.
function(moravel_test_entries name)
  get_target_property(shards ${name} MORAVEL_SHARDS)
  get_target_property(alone ${name} MORAVEL_ALONE)
  get_target_property(seconds ${name} MORAVEL_SECONDS)
  math(EXPR cost "${seconds} / ${shards}")
  set(reports ${PROJECT_BINARY_DIR}/test-reports)
  set(env "QT_QPA_PLATFORM=offscreen;MORAVEL_BINARY_DIR=${PROJECT_BINARY_DIR}")
  set(file ${CMAKE_CURRENT_BINARY_DIR}/${name}_entries.cmake)
  set(negative "")
  foreach(pattern ${alone})
    string(APPEND negative ":${pattern}")
  endforeach()
  if(negative)
    string(SUBSTRING "${negative}" 1 -1 negative)
    set(negative "-${negative}")
  endif()
  set(text "set(program [==[$<TARGET_FILE:${name}>]==])\nset(reports [==[${reports}]==])\n")
  # A run may choose its own folder for the reports (run-tests.sh does, so that two runs keep theirs apart).
  string(APPEND text "if(DEFINED ENV{MORAVEL_TEST_REPORTS})\n  set(reports \"\$ENV{MORAVEL_TEST_REPORTS}\")\nendif()\n")
  string(APPEND text "set(env [==[${env}]==])\n")
  string(APPEND text "if(\"\$ENV{MORAVEL_TESTS_BY_NAME}\" STREQUAL \"1\")\n")
  string(APPEND text "  moravel_tests_by_name(${name} \"\${program}\" \"\${reports}\" \"\${env}\")\n")
  string(APPEND text "else()\n")
  foreach(index RANGE 1 ${shards})
    math(EXPR shard_index "${index} - 1")
    if(index LESS 10)
      set(entry ${name}_shard_0${index})
    else()
      set(entry ${name}_shard_${index})
    endif()
    string(APPEND text "  add_test([==[${entry}]==] \"\${program}\" [==[--gtest_filter=*${negative}]==] "
                       "\"--gtest_output=xml:\${reports}/${entry}.xml\")\n")
    string(APPEND text "  set_tests_properties([==[${entry}]==] PROPERTIES LABELS ${name} TIMEOUT 900 COST ${cost} "
                       "ENVIRONMENT \"\${env};GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${shard_index}\")\n")
  endforeach()
  foreach(pattern ${alone})
    string(REGEX REPLACE "[^A-Za-z0-9]+" "_" entry "${pattern}")
    string(REGEX REPLACE "^_|_$" "" entry "${entry}")
    set(entry ${name}_alone_${entry})
    string(APPEND text "  add_test([==[${entry}]==] \"\${program}\" [==[--gtest_filter=${pattern}]==] "
                       "\"--gtest_output=xml:\${reports}/${entry}.xml\")\n")
    string(APPEND text "  set_tests_properties([==[${entry}]==] PROPERTIES LABELS \"${name};alone\" TIMEOUT 900 "
                       "COST ${cost} ENVIRONMENT \"\${env}\")\n")
  endforeach()
  string(APPEND text "endif()\n")
  file(GENERATE OUTPUT ${file} CONTENT "${text}")
  get_property(includes DIRECTORY PROPERTY TEST_INCLUDE_FILES)
  if(NOT includes)
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${PROJECT_SOURCE_DIR}/cmake/test_by_name.cmake)
  endif()
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${file})
endfunction()

# moravel_test_fixtures(NAME SOURCES ... LIBS ...): fixture units that several
# test programs and benchmarks use, compiled once and linked into each of them
# (`target_link_libraries(<program> PRIVATE NAME)`). The test program of their
# folder leaves them out of its own sources.
function(moravel_test_fixtures name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} OBJECT ${ARG_SOURCES})
  target_link_libraries(${name} PUBLIC ${ARG_LIBS} moravel_test_support GTest::gtest GTest::gmock)
  target_compile_definitions(${name} PRIVATE MORAVEL_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                             MORAVEL_BINARY_DIR="${PROJECT_BINARY_DIR}")
  target_compile_options(${name} PRIVATE -Wno-dangling-else)
  set_property(GLOBAL APPEND PROPERTY MORAVEL_FIXTURE_SOURCES ${ARG_SOURCES})
endfunction()

# moravel_forbid_includes(NAME DIR FORBIDDEN...): no file below src/DIR may
# include a header of the source folders named in FORBIDDEN; such an include
# fails the build before the library compiles.
function(moravel_forbid_includes name dir)
  string(REPLACE ";" "," forbidden "${ARGN}")
  moravel_check_includes(${name} layer_includes ${dir} -DFORBIDDEN=${forbidden})
endfunction()

# moravel_check_includes(NAME SUFFIX DIR ARGS...): the build step that runs
# check_includes.cmake over src/DIR with ARGS before NAME compiles.
function(moravel_check_includes name suffix dir)
  file(GLOB_RECURSE files CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${dir}/*.h ${PROJECT_SOURCE_DIR}/src/${dir}/*.cpp)
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${name}_${suffix}.stamp)
  set(script ${PROJECT_SOURCE_DIR}/cmake/check_includes.cmake)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DDIR=${PROJECT_SOURCE_DIR}/src/${dir} ${ARGN} -DSTAMP=${stamp} -P ${script}
    DEPENDS ${files} ${script}
    COMMENT "Checking the includes of src/${dir}")
  add_custom_target(${name}_${suffix} DEPENDS ${stamp})
  add_dependencies(${name} ${name}_${suffix})
endfunction()

# moravel_forbid_store_calls(NAME PURE pure... ALLOWED file:name...): no file
# below src/data reads or writes the store itself (check_store_calls.cmake)
# but through the calls named; such a call fails the build before NAME compiles.
function(moravel_forbid_store_calls name)
  cmake_parse_arguments(ARG "" "" "PURE;ALLOWED" ${ARGN})
  file(GLOB_RECURSE files CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/data/*.h ${PROJECT_SOURCE_DIR}/src/data/*.cpp)
  string(REPLACE ";" "," pure "${ARG_PURE}")
  string(REPLACE ";" "," allowed "${ARG_ALLOWED}")
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${name}_store_calls.stamp)
  set(script ${PROJECT_SOURCE_DIR}/cmake/check_store_calls.cmake)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DDIR=${PROJECT_SOURCE_DIR}/src/data -DPURE=${pure} -DALLOWED=${allowed}
            -DSTAMP=${stamp} -P ${script}
    DEPENDS ${files} ${script}
    COMMENT "Checking that src/data reaches records through the server")
  add_custom_target(${name}_store_calls DEPENDS ${stamp})
  add_dependencies(${name} ${name}_store_calls)
endfunction()

# moravel_forbid_threads(NAME ALLOWED...): no file below src/ starts a thread
# (check_threads.cmake) unless it is one of ALLOWED (paths below src/, a folder
# ending in "/"); such a start fails the build before NAME compiles.
function(moravel_forbid_threads name)
  file(GLOB_RECURSE files CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/*.h ${PROJECT_SOURCE_DIR}/src/*.cpp)
  string(REPLACE ";" "," allowed "${ARGN}")
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${name}_threads.stamp)
  set(script ${PROJECT_SOURCE_DIR}/cmake/check_threads.cmake)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DDIR=${PROJECT_SOURCE_DIR}/src -DALLOWED=${allowed} -DSTAMP=${stamp} -P ${script}
    DEPENDS ${files} ${script}
    COMMENT "Checking that only the runner starts threads")
  add_custom_target(${name}_threads DEPENDS ${stamp})
  add_dependencies(${name} ${name}_threads)
endfunction()

# Appends to `out` every target and library that `target` links, directly or
# through the targets it links.
function(moravel_link_closure target out)
  set(seen ${${out}})
  set(queue ${target})
  while(queue)
    list(POP_FRONT queue current)
    if(NOT TARGET ${current})
      continue()
    endif()
    get_target_property(type ${current} TYPE)
    set(links "")
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(direct ${current} LINK_LIBRARIES)
      if(direct)
        list(APPEND links ${direct})
      endif()
    endif()
    get_target_property(interface ${current} INTERFACE_LINK_LIBRARIES)
    if(interface)
      list(APPEND links ${interface})
    endif()
    foreach(link ${links})
      if(NOT link IN_LIST seen)
        list(APPEND seen ${link})
        list(APPEND queue ${link})
      endif()
    endforeach()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

# moravel_forbid_links(NAME FORBIDDEN...): configuring fails when NAME links
# any of FORBIDDEN, directly or through another library.
function(moravel_forbid_links name)
  set(closure "")
  moravel_link_closure(${name} closure)
  foreach(forbidden ${ARGN})
    if(forbidden IN_LIST closure)
      message(FATAL_ERROR "${name} links ${forbidden}, which its layer may not use")
    endif()
  endforeach()
endfunction()
