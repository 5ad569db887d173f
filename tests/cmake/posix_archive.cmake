# Archives and other processes (POSIX): a crash test that kills a child mid-edit, and a
# second process against an edit. The child is a program of its own.
if(WIN32)
  return()
endif()

add_executable(archive_child ${CMAKE_CURRENT_SOURCE_DIR}/posix/archive_child.cpp
                             ${CMAKE_CURRENT_SOURCE_DIR}/support/archive_builder.cpp)
target_include_directories(archive_child PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(archive_child PRIVATE nqbase)

add_executable(archive_process_test
  ${CMAKE_CURRENT_SOURCE_DIR}/posix/archive_process_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/support/test_support.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/support/archive_builder.cpp)
target_include_directories(archive_process_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(archive_process_test PRIVATE nqmodule GTest::gtest_main)
target_compile_definitions(archive_process_test PRIVATE
  NQ_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/data"
  NQ_ARCHIVE_CHILD="$<TARGET_FILE:archive_child>")
add_dependencies(archive_process_test archive_child)
gtest_discover_tests(archive_process_test
  WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR} DISCOVERY_TIMEOUT 60)
