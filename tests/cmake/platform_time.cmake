# The local-time table needs a known zone: run the time tests once more with TZ set to
# central European time, on both builds (Wine takes its zone from TZ as well).
add_test(NAME platform_time_test_cet COMMAND platform_time_test --gtest_filter=TimeTest.LocalTime*)
set_tests_properties(platform_time_test_cet PROPERTIES
  ENVIRONMENT "TZ=Europe/Berlin;NQ_TEST_ZONE=CET"
  WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
