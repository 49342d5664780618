# One static library per subsystem from the SOURCES it lists, and one
# GoogleTest binary from the TESTS it lists (the program's main is added by
# the subsystem's CMakeLists.txt).  The lists are explicit, so that a file
# is built only where it is named.
function(brn_subsystem lib)
  cmake_parse_arguments(ARG "" "" "SOURCES;TESTS;LIBS;TEST_LIBS" ${ARGN})
  set(lib_sources ${ARG_SOURCES})
  set(test_sources ${ARG_TESTS})
  # The objects are kept apart so that the embedding library can hold the
  # same code as the subsystem libraries without compiling it twice.
  add_library(${lib}_objects OBJECT ${lib_sources})
  target_compile_options(${lib}_objects PRIVATE ${BRN_HARDEN_COMPILE_OPTIONS})
  target_include_directories(${lib}_objects PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/include)
  target_link_libraries(${lib}_objects PUBLIC ${ARG_LIBS})
  add_library(${lib} STATIC $<TARGET_OBJECTS:${lib}_objects>)
  target_include_directories(${lib} PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/include)
  target_link_libraries(${lib} PUBLIC ${ARG_LIBS})
  if(test_sources AND BUILD_TESTING)
    add_executable(${lib}_test ${test_sources})
    target_link_libraries(${lib}_test PRIVATE ${lib} brn_test_support ${ARG_TEST_LIBS} GTest::gtest_main)
    gtest_discover_tests(${lib}_test PROPERTIES LABELS unit ENVIRONMENT TZ=UTC DISCOVERY_TIMEOUT 60)
  endif()
endfunction()

# A black-box suite: the SOURCES it lists in one binary, told where the
# programs are through compile definitions NAME=path.
function(brn_cli_suite name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PROGRAMS;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE brn_test_support ${ARG_LIBS} GTest::gtest_main)
  foreach(program ${ARG_PROGRAMS})
    string(TOUPPER ${program} macro)
    target_compile_definitions(${name} PRIVATE ${macro}_PROGRAM="$<TARGET_FILE:${program}>")
    add_dependencies(${name} ${program})
  endforeach()
  gtest_discover_tests(${name} PROPERTIES LABELS cli ENVIRONMENT TZ=UTC DISCOVERY_TIMEOUT 60)
endfunction()
