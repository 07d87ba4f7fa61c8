# moc runs where Qt objects are: on targets that link Qt or the widget library.
function(moravel_automoc_if_qt target)
  foreach(dep ${ARGN})
    if(dep MATCHES "^Qt6::" OR dep STREQUAL "moravel_gui")
      set_target_properties(${target} PROPERTIES AUTOMOC ON)
      return()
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
  if(sources)
    add_library(${name} SHARED ${sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${deps})
    target_link_options(${name} PRIVATE -Wl,--no-undefined)
    # No per-library export macro: it would make the shared header differ.
    set_target_properties(${name} PROPERTIES DEFINE_SYMBOL "")
    target_compile_definitions(${name} PRIVATE MORAVEL_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
    moravel_shared_pch(${name} moravel_core ${PROJECT_SOURCE_DIR}/src/core/pch.h)
    moravel_automoc_if_qt(${name} ${deps})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${deps})
  endif()
endfunction()

# moravel_test(NAME DIR LIBS...): one GoogleTest program from every .cpp below
# tests/DIR, each test registered with CTest. The test programs share one
# precompiled header, built for the first of them (test_core).
function(moravel_test name dir)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/${dir}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${ARGN} moravel_test_support GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE MORAVEL_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                             MORAVEL_BINARY_DIR="${PROJECT_BINARY_DIR}")
  # GoogleTest's EXPECT macros are if/else statements: `if (x) EXPECT_EQ(...)` is meant as written.
  target_compile_options(${name} PRIVATE -Wno-dangling-else)
  # Qt asks for -fPIC where the other test programs use -fPIE: a Qt test builds its own.
  set(donor test_core)
  foreach(dep ${ARGN})
    if(dep MATCHES "^Qt6::" OR dep STREQUAL "moravel_gui")
      set(donor ${name})
    endif()
  endforeach()
  moravel_shared_pch(${name} ${donor} ${PROJECT_SOURCE_DIR}/tests/support/pch.h)
  moravel_automoc_if_qt(${name} ${ARGN})
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
                       PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;MORAVEL_BINARY_DIR=${PROJECT_BINARY_DIR}")
endfunction()
