# One static library per subsystem from its sources, its program from
# <name>_main.cc, and one GoogleTest binary from its *_test.cc files.
# Source lists are globbed so that modules can be added without touching
# a shared list.
function(brn_subsystem lib)
  cmake_parse_arguments(ARG "" "" "LIBS;TEST_LIBS" ${ARGN})
  file(GLOB all_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
  set(lib_sources "")
  set(test_sources "")
  foreach(src ${all_sources})
    if(src MATCHES "_test\\.cc$")
      list(APPEND test_sources ${src})
    elseif(NOT src MATCHES "_main\\.cc$")
      list(APPEND lib_sources ${src})
    endif()
  endforeach()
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

# A black-box suite: every *_test.cc of the current directory in one binary,
# told where the programs are through compile definitions NAME=path.
function(brn_cli_suite name)
  cmake_parse_arguments(ARG "" "" "PROGRAMS;LIBS" ${ARGN})
  file(GLOB test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cc)
  if(NOT test_sources)
    return()
  endif()
  add_executable(${name} ${test_sources})
  target_link_libraries(${name} PRIVATE brn_test_support ${ARG_LIBS} GTest::gtest_main)
  foreach(program ${ARG_PROGRAMS})
    string(TOUPPER ${program} macro)
    target_compile_definitions(${name} PRIVATE ${macro}_PROGRAM="$<TARGET_FILE:${program}>")
    add_dependencies(${name} ${program})
  endforeach()
  gtest_discover_tests(${name} PROPERTIES LABELS cli ENVIRONMENT TZ=UTC DISCOVERY_TIMEOUT 60)
endfunction()
