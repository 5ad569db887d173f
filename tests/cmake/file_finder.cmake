# The finder's local times need a known zone: run them once more with TZ set to central
# European time, on both builds (Wine takes its zone from TZ as well).
add_test(NAME file_finder_test_cet COMMAND file_finder_test --gtest_filter=*LocalTime*)
set_tests_properties(file_finder_test_cet PROPERTIES
  ENVIRONMENT "TZ=Europe/Berlin;NQ_TEST_ZONE=CET"
  WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
