# qv_library(<target> [OBJECT] [DEPS ...] [PRIVATE_DEPS ...] [TEST_DEPS ...] [SERVER_TESTS <gtest filter>]):
# a library from src/**/*.cpp with src/ as its include root, and one GoogleTest
# executable from tests/**/*.cpp when present. DEPS are what the library's
# headers need, PRIVATE_DEPS what only its sources use. The test cases matching
# SERVER_TESTS need the object-store test servers: they carry the CTest label
# "servers". Tests under tests/postgres/ need the PostgreSQL server that
# scripts/test starts: they form a second executable whose tests carry the
# CTest label "postgres".
function(qv_library name)
  cmake_parse_arguments(QV "OBJECT" "SERVER_TESTS" "DEPS;PRIVATE_DEPS;TEST_DEPS" ${ARGN})
  file(GLOB_RECURSE _sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  if(QV_OBJECT)
    add_library(${name} OBJECT ${_sources})
  else()
    add_library(${name} STATIC ${_sources})
  endif()
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${QV_DEPS} PRIVATE ${QV_PRIVATE_DEPS})
  file(GLOB_RECURSE _tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  list(FILTER _tests EXCLUDE REGEX "/tests/postgres/")
  if(_tests)
    add_executable(${name}_tests ${_tests})
    target_include_directories(${name}_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
    target_link_libraries(${name}_tests PRIVATE ${name} ${QV_TEST_DEPS} GTest::gtest GTest::gtest_main)
    set(_discover DISCOVERY_MODE PRE_TEST WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/tests)
    if(QV_SERVER_TESTS)
      gtest_discover_tests(${name}_tests ${_discover} TEST_FILTER "-${QV_SERVER_TESTS}")
      gtest_discover_tests(${name}_tests ${_discover} TEST_FILTER "${QV_SERVER_TESTS}" PROPERTIES LABELS servers)
    else()
      gtest_discover_tests(${name}_tests ${_discover})
    endif()
  endif()
  file(GLOB_RECURSE _pg_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/postgres/*.cpp)
  if(_pg_tests)
    add_executable(${name}_postgres_tests ${_pg_tests})
    target_include_directories(${name}_postgres_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
    target_link_libraries(${name}_postgres_tests PRIVATE ${name} ${QV_TEST_DEPS} GTest::gtest GTest::gtest_main)
    gtest_discover_tests(${name}_postgres_tests DISCOVERY_MODE PRE_TEST
      WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/tests PROPERTIES LABELS postgres)
  endif()
endfunction()
