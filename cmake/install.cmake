# What `cmake --install` puts under the prefix: the module, the viewer, the SDK header
# with its generated table of names, the ABI document, and a CMake package so that a
# host project's find_package(graphfile) finds the header and the module's path.
#   lib/libgraphfile.so (bin/graphfile.dll, with lib/graphfile.lib, on Windows)
#   bin/graphfile-view
#   include/graphfile/graphfile.h, graphfile_module.h
#   share/doc/graphfile/module_abi.md
#   lib/cmake/graphfile/graphfileConfig.cmake, graphfileConfigVersion.cmake
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

if(WIN32)
  set(NQ_INSTALL_MODULE_DIR ${CMAKE_INSTALL_BINDIR})  # DLLs sit beside the programs
else()
  set(NQ_INSTALL_MODULE_DIR ${CMAKE_INSTALL_LIBDIR})
endif()
install(TARGETS graphfile
  LIBRARY DESTINATION ${NQ_INSTALL_MODULE_DIR}
  RUNTIME DESTINATION ${NQ_INSTALL_MODULE_DIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES
  ${CMAKE_CURRENT_SOURCE_DIR}/include/graphfile/graphfile.h
  ${NQ_GENERATED_DIR}/include/graphfile/graphfile_module.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/graphfile)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/doc/module_abi.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The viewer finds the installed module from its own directory.
if(TARGET graphfile-view)
  file(RELATIVE_PATH _module_dir ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}
       ${CMAKE_INSTALL_PREFIX}/${NQ_INSTALL_MODULE_DIR})
  if(_module_dir STREQUAL "")
    set(_module_dir .)
  endif()
  target_compile_definitions(graphfile-view PRIVATE NQ_INSTALLED_MODULE_DIR="${_module_dir}")
  install(TARGETS graphfile-view RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

set(NQ_INSTALL_CONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/graphfile)
set(NQ_INSTALL_MODULE ${NQ_INSTALL_MODULE_DIR}/${NQ_MODULE_FILE})
configure_package_config_file(${CMAKE_CURRENT_SOURCE_DIR}/cmake/graphfileConfig.cmake.in
  ${NQ_GENERATED_DIR}/graphfileConfig.cmake
  INSTALL_DESTINATION ${NQ_INSTALL_CONFIG_DIR}
  PATH_VARS CMAKE_INSTALL_INCLUDEDIR NQ_INSTALL_MODULE)
# The version file also refuses a host of another pointer size: a 64-bit host cannot
# load the 32-bit Windows module.
write_basic_package_version_file(${NQ_GENERATED_DIR}/graphfileConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${NQ_GENERATED_DIR}/graphfileConfig.cmake
  ${NQ_GENERATED_DIR}/graphfileConfigVersion.cmake
  DESTINATION ${NQ_INSTALL_CONFIG_DIR})
