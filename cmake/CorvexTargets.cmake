# chipcore_area(<target> [DEPS <libs>...])
# A static library made of every .cpp below the calling directory.
function(chipcore_area target)
  cmake_parse_arguments(A "" "" "DEPS;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT srcs)
    # An area without sources yet: an interface target keeps dependants linking.
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${A_DEPS})
    return()
  endif()
  foreach(ex ${A_EXCLUDE})
    list(FILTER srcs EXCLUDE REGEX "${ex}")
  endforeach()
  add_library(${target} STATIC ${srcs})
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${A_DEPS})
endfunction()

# corvex_test(<name> SOURCES ... LIBS ... [LABEL unit|pcsc|gui] [PROPERTIES ...])
# One GoogleTest binary registered with CTest.
function(corvex_test name)
  cmake_parse_arguments(T "" "LABEL" "SOURCES;LIBS;PROPERTIES" ${ARGN})
  if(NOT T_LABEL)
    set(T_LABEL unit)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
  # Temporary files of the test go to the build tree: what a crash or a time-out kill leaves is not
  # in /tmp.
  set(props LABELS ${T_LABEL} ENVIRONMENT_MODIFICATION TMPDIR=set:${CORVEX_TEST_TMPDIR})
  if(T_LABEL STREQUAL "pcsc")
    list(APPEND props RESOURCE_LOCK pcscd FIXTURES_REQUIRED pcscd)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES ${props} ${T_PROPERTIES})
endfunction()
