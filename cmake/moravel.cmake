# moravel_library(NAME DIR DEPS...): one shared library from every .cpp below
# src/DIR. A folder without sources yet becomes an interface target, so that
# dependents can name it before it has code.
function(moravel_library name dir)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       ${PROJECT_SOURCE_DIR}/src/${dir}/*.cpp)
  set(deps ${ARGN})
  if(sources)
    add_library(${name} SHARED ${sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${deps})
    target_compile_options(${name} PRIVATE -Wall -Wextra -Wno-unused-parameter)
    target_compile_definitions(${name} PRIVATE MORAVEL_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
    target_precompile_headers(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src/core/pch.h)
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${deps})
  endif()
endfunction()

# moravel_test(NAME DIR LIBS...): one GoogleTest program from every .cpp below
# tests/DIR, each test registered with CTest.
function(moravel_test name dir)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/${dir}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${ARGN} moravel_test_support GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE MORAVEL_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                             MORAVEL_BINARY_DIR="${PROJECT_BINARY_DIR}")
  target_precompile_headers(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/pch.h)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
                       PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;MORAVEL_BINARY_DIR=${PROJECT_BINARY_DIR}")
endfunction()
