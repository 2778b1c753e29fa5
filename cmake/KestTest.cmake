# kest_add_test(<name> SOURCES ... [LABELS ...])
# One GoogleTest binary; every test case becomes its own CTest test so that
# `ctest -j` runs them in parallel, and the whole binary is one more CTest test
# (<name>.whole) that runs every case in one process in a shuffled order. Tests that touch the database declare the
# template fixture through their label "db" (see tests/CMakeLists.txt).
find_package(GTest REQUIRED)
include(GoogleTest)

function(kest_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE kest kest_test_support GTest::gtest GTest::gmock Qt6::Test)
  target_compile_definitions(${name} PRIVATE KEST_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  add_dependencies(${name} kest_program_files)
  # Listing the tests of a binary built with the sanitizers takes longer than the default 5 s.
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES FIXTURES_REQUIRED kest_template
               ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
               LABELS "${ARG_LABELS}")
  # The same binary once more, whole, its tests in a shuffled order: state that one
  # test leaves behind for the next shows here and not in the runs of one test each.
  # The seed comes from GTEST_RANDOM_SEED (scripts/test.sh sets and prints it). Its
  # high cost makes ctest start these long runs first.
  add_test(NAME ${name}.whole COMMAND ${name} --gtest_shuffle)
  set_tests_properties(${name}.whole PROPERTIES
    FIXTURES_REQUIRED kest_template
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
    LABELS "whole;${ARG_LABELS}"
    COST 1000
    TIMEOUT 1500)
endfunction()
