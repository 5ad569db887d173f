# graphfile-pack, the archive tool, built on the base library's archive operations. Its
# units (option parsing, globs, times, safe extraction paths) form a library of their
# own so that the tests link them too. The tool lands in the build directory's root.
set(_pack ${CMAKE_CURRENT_SOURCE_DIR}/tools/graphfile-pack)
add_library(nqpack STATIC
  ${_pack}/glob.cpp ${_pack}/pack_time.cpp ${_pack}/safe_path.cpp)
target_include_directories(nqpack PUBLIC ${_pack})
target_link_libraries(nqpack PUBLIC nqbase)
target_sources(nqpack PRIVATE ${_pack}/archive_scan.cpp ${_pack}/pack_common.cpp
               ${_pack}/pack_read.cpp ${_pack}/pack_write.cpp)

# Until the archive object's definitions are merged the tool cannot link.
if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/src/archive/archive_add.cpp)
  return()
endif()
add_executable(graphfile-pack ${_pack}/pack_main.cpp)
target_link_libraries(graphfile-pack PRIVATE nqpack)
set_target_properties(graphfile-pack PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
