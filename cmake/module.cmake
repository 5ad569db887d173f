# The module (graphfile.dll / libgraphfile.so) and the tools, included by the top
# CMakeLists after the base library is defined.
#
# The module is the base library plus its exports. On Win32, graphfile.def lists the
# exports, including the names that hosts built with the native compiler look up, and
# -static (from the toolchain) puts libgcc, libstdc++, winpthread and zlib inside. On
# Linux, graphfile.map keeps every symbol but the five exports local.
set(NQ_MODULE_EXPORTS
  "_Z13GetClassCountv" "_Z10GetClassIDl"
  "_Z27Graphfile_SetReportFilenamePKc" "_Z24Graphfile_SetReportLeveli")

# The module's floor below its exports: the class table (linked into the tests too).
add_library(nqmodule STATIC ${CMAKE_CURRENT_SOURCE_DIR}/src/module/class_table.cpp)
target_link_libraries(nqmodule PUBLIC nqbase)

add_library(graphfile SHARED ${CMAKE_CURRENT_SOURCE_DIR}/src/module/exports.cpp)
target_link_libraries(graphfile PRIVATE nqmodule)
set_target_properties(graphfile PROPERTIES
  OUTPUT_NAME graphfile
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
if(WIN32)
  target_sources(graphfile PRIVATE
    ${CMAKE_CURRENT_SOURCE_DIR}/src/module/dllmain_win32.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/module/graphfile.def)
  set_target_properties(graphfile PROPERTIES PREFIX "" IMPORT_PREFIX "" IMPORT_SUFFIX ".lib")
else()
  set(_map ${CMAKE_CURRENT_SOURCE_DIR}/src/module/graphfile.map)
  # The report functions live in the base library; pull them into the link by name.
  foreach(sym IN LISTS NQ_MODULE_EXPORTS)
    target_link_options(graphfile PRIVATE "-Wl,--undefined=${sym}")
  endforeach()
  target_link_options(graphfile PRIVATE "-Wl,--version-script=${_map}")
  if(NOT NQ_SANITIZE)  # the sanitizer run-times come with the host executable
    target_link_options(graphfile PRIVATE "-Wl,--no-undefined")
  endif()
  set_property(TARGET graphfile APPEND PROPERTY LINK_DEPENDS ${_map})
endif()

# Hosts load the module by path through a small loader of their own (tools/host-loader),
# one source per platform. On Win32 they call interface slots as __thiscall.
set(NQ_HOST_LOADER_DIR ${CMAKE_CURRENT_SOURCE_DIR}/tools/host-loader)
if(WIN32)
  set(NQ_HOST_LOADER_SOURCE ${NQ_HOST_LOADER_DIR}/host_loader_win32.c)
  set(NQ_HOST_THISCALL "__attribute__((thiscall))")
else()
  set(NQ_HOST_LOADER_SOURCE ${NQ_HOST_LOADER_DIR}/host_loader_posix.c)
  set(NQ_HOST_THISCALL "")
endif()
add_library(nqhostloader STATIC ${NQ_HOST_LOADER_SOURCE})
target_include_directories(nqhostloader PUBLIC ${NQ_HOST_LOADER_DIR})
target_compile_definitions(nqhostloader PUBLIC "NQHOST_THISCALL=${NQ_HOST_THISCALL}")
target_compile_options(nqhostloader PRIVATE -Wall -Wextra $<$<BOOL:${NQ_WERROR}>:-Werror>)
if(NOT WIN32)
  target_link_libraries(nqhostloader PUBLIC ${CMAKE_DL_LIBS})
endif()

# The tools: graphfile-view, a host of the module that writes what it decodes as PNG
# (it links nothing of the base library, only the host loader and stb's PNG writer),
# and make-sample, which draws tests/data/sample.tga and the PNGs the viewer must
# produce. Both land in the build directory's root, beside the module.
set(NQ_STB_DIR /usr/include/stb CACHE PATH "Where stb_image_write.h lives (Debian libstb-dev)")
if(NOT EXISTS ${NQ_STB_DIR}/stb_image_write.h)
  message(WARNING "stb_image_write.h not found in ${NQ_STB_DIR}: the tools are not built")
  return()
endif()

add_executable(graphfile-view ${CMAKE_CURRENT_SOURCE_DIR}/tools/graphfile-view/graphfile_view.cpp)
target_include_directories(graphfile-view PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
target_include_directories(graphfile-view SYSTEM PRIVATE ${NQ_STB_DIR})
target_link_libraries(graphfile-view PRIVATE nqhostloader)
add_dependencies(graphfile-view graphfile)

add_executable(make-sample ${CMAKE_CURRENT_SOURCE_DIR}/tools/make-sample/make_sample.cpp)
target_include_directories(make-sample PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR}/tests)
target_include_directories(make-sample SYSTEM PRIVATE ${NQ_STB_DIR})

set_target_properties(graphfile-view make-sample PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
