# breathlog_add_test(NAME SOURCES file... LIBS target... [QT])
# One GoogleTest executable, its cases registered with CTest one by one.
# QT: the test drives widgets, so it runs on the offscreen platform.
if(BREATHLOG_BUILD_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()

function(breathlog_add_test name)
  cmake_parse_arguments(ARG "QT" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    BREATHLOG_SAMPLES_DIR="${BREATHLOG_SAMPLES_DIR}"
    BREATHLOG_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    BREATHLOG_WORK_DIR="${BREATHLOG_WORK_DIR}")
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  set(env "")
  if(ARG_QT)
    set(env "QT_QPA_PLATFORM=offscreen")
  endif()
  # Listing the cases may take a while for tests that build their fixtures first, more so under
  # the sanitizers on a busy machine.
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 120
    PROPERTIES ENVIRONMENT "${env}" TIMEOUT 300)
endfunction()
