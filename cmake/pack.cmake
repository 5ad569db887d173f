# graphfile-pack, the archive tool, built on the base library's archive operations. Its
# units (option parsing, globs, times, safe extraction paths) form a library of their
# own so that the tests link them too. The tool lands in the build directory's root.
set(_pack ${CMAKE_CURRENT_SOURCE_DIR}/tools/graphfile-pack)
add_library(nqpack STATIC
  ${_pack}/glob.cpp ${_pack}/pack_time.cpp ${_pack}/safe_path.cpp)
target_include_directories(nqpack PUBLIC ${_pack})
target_link_libraries(nqpack PUBLIC nqbase)
