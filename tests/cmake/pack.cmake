# The archive tool: its own units (glob, times, safe names) as a test program, and the
# tool end to end (tools/graphfile-pack/pack_test.sh).
if(NOT TARGET nqpack)
  return()
endif()

add_executable(pack_units_test ${CMAKE_CURRENT_SOURCE_DIR}/tools/pack_units_test.cpp
                               ${CMAKE_CURRENT_SOURCE_DIR}/support/test_support.cpp)
target_include_directories(pack_units_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(pack_units_test PRIVATE nqpack GTest::gtest_main)
target_compile_definitions(pack_units_test PRIVATE NQ_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/data")
if(CMAKE_CROSSCOMPILING)
  add_test(NAME pack_units_test COMMAND pack_units_test)
  set_tests_properties(pack_units_test PROPERTIES WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
else()
  gtest_discover_tests(pack_units_test WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
                       DISCOVERY_TIMEOUT 60)
endif()

if(NOT TARGET graphfile-pack)
  return()
endif()
add_executable(pack_fixture ${CMAKE_CURRENT_SOURCE_DIR}/tools/pack_fixture.cpp)
target_link_libraries(pack_fixture PRIVATE nqpack)
set(_emulator "")
if(CMAKE_CROSSCOMPILING_EMULATOR)
  set(_emulator "${CMAKE_CROSSCOMPILING_EMULATOR}")
endif()
add_test(NAME graphfile_pack
         COMMAND bash ${PROJECT_SOURCE_DIR}/tools/graphfile-pack/pack_test.sh "${_emulator}"
                 $<TARGET_FILE:graphfile-pack> $<TARGET_FILE:pack_fixture>
                 ${CMAKE_CURRENT_SOURCE_DIR}/data/pack ${CMAKE_CURRENT_BINARY_DIR}/pack_work
                 $<$<TARGET_EXISTS:graphfile-view>:$<TARGET_FILE:graphfile-view>>
                 ${CMAKE_CURRENT_SOURCE_DIR}/data/sample.tga)
set_tests_properties(graphfile_pack PROPERTIES TIMEOUT 600)

# A host reads an image out of an archive: the sample packed by the tool, loaded by the
# C host through Graphfile_MountArchive, decodes exactly as the same file from disk.
if(TARGET c_host)
  add_test(NAME c_host_pack_sample
           COMMAND graphfile-pack create c_host_sample.nqa
                   ${CMAKE_CURRENT_SOURCE_DIR}/data/sample.tga --dir pack)
  set_tests_properties(c_host_pack_sample PROPERTIES
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR} FIXTURES_SETUP c_host_pack)
  add_test(NAME c_host_archive
           COMMAND c_host $<TARGET_FILE:graphfile> c_host_archive_work
                   --archive c_host_sample.nqa "pack\\sample.tga"
                   ${CMAKE_CURRENT_SOURCE_DIR}/data/sample.tga)
  set_tests_properties(c_host_archive PROPERTIES
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR} FIXTURES_REQUIRED c_host_pack)
endif()
