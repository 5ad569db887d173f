# Share modes across processes (POSIX layer only; on Windows the system keeps them):
# a test program and a probe that it starts as the other process.
if(WIN32)
  return()
endif()

add_executable(share_probe ${CMAKE_CURRENT_SOURCE_DIR}/posix/share_probe.cpp)
target_link_libraries(share_probe PRIVATE nqbase)

add_executable(share_across_processes_test
  ${CMAKE_CURRENT_SOURCE_DIR}/posix/share_across_processes_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/support/test_support.cpp)
target_include_directories(share_across_processes_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(share_across_processes_test PRIVATE nqbase GTest::gtest_main)
target_compile_definitions(share_across_processes_test PRIVATE
  NQ_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/data"
  NQ_SHARE_PROBE="$<TARGET_FILE:share_probe>")
add_dependencies(share_across_processes_test share_probe)
nq_discover_tests(share_across_processes_test)
