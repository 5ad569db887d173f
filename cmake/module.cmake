# The module (graphfile.dll / libgraphfile.so), the host SDK and the tools, included by
# the top CMakeLists after the base library is defined.

# ---- The export list ----------------------------------------------------------------
# The one list of the module's exports. The Win32 .def, the Linux version script, the
# SDK's table of names (graphfile/graphfile_module.h, which the host loaders, the viewer
# and the C host use) and the export-table test are all made from it.
#   nq_module_export(NAME GXX_NAME WIN32_NATIVE_NAME)
# NAME is the function's name in the source; GXX_NAME what g++ calls its declaration
# (exported on every platform); WIN32_NATIVE_NAME what the native Windows compiler calls
# the same cdecl declaration (exported on Win32 as an alias). For C linkage all three
# are the plain name.
set(NQ_MODULE_EXPORT_NAMES "")
function(nq_module_export name gxx native)
  set(NQ_MODULE_EXPORT_NAMES ${NQ_MODULE_EXPORT_NAMES} ${name} PARENT_SCOPE)
  set(NQ_MODULE_EXPORT_GXX_${name} "${gxx}" PARENT_SCOPE)
  set(NQ_MODULE_EXPORT_WIN32_${name} "${native}" PARENT_SCOPE)
endfunction()

nq_module_export(CreateObject                CreateObject                       "CreateObject")
nq_module_export(GetClassCount               _Z13GetClassCountv                 "?GetClassCount@@YAJXZ")
nq_module_export(GetClassID                  _Z10GetClassIDl                    "?GetClassID@@YAPBDJ@Z")
nq_module_export(Graphfile_SetReportFilename _Z27Graphfile_SetReportFilenamePKc "?Graphfile_SetReportFilename@@YAXPBD@Z")
nq_module_export(Graphfile_SetReportLevel    _Z24Graphfile_SetReportLeveli      "?Graphfile_SetReportLevel@@YAXH@Z")
nq_module_export(Graphfile_MountArchive      _Z22Graphfile_MountArchivePKc      "?Graphfile_MountArchive@@YAHPBD@Z")
nq_module_export(Graphfile_UnmountArchive    _Z24Graphfile_UnmountArchivev      "?Graphfile_UnmountArchive@@YAXXZ")

# What this platform's module exports: every g++ name and, on Win32, the native names as
# aliases. NQ_MODULE_EXPORTS is the exact export table the test expects.
if(WIN32)
  set(NQ_MODULE_FILE graphfile.dll)
  set(NQ_THISCALL_SLOTS 1)
  set(NQ_PLATFORM_TITLE "32-bit Windows")
else()
  set(NQ_MODULE_FILE libgraphfile.so)
  set(NQ_THISCALL_SLOTS 0)
  set(NQ_PLATFORM_TITLE "Linux")
endif()
set(NQ_MODULE_EXPORTS "")
set(NQ_DEF_EXPORTS "")
set(NQ_DEF_ALIASES "")
set(NQ_MAP_EXPORTS "")
set(NQ_HEADER_NAMES "")
set(NQ_HEADER_NATIVE_NAMES "")
foreach(name IN LISTS NQ_MODULE_EXPORT_NAMES)
  set(gxx "${NQ_MODULE_EXPORT_GXX_${name}}")
  set(native "${gxx}")
  if(WIN32)
    set(native "${NQ_MODULE_EXPORT_WIN32_${name}}")
  endif()
  list(APPEND NQ_MODULE_EXPORTS "${gxx}")
  string(APPEND NQ_DEF_EXPORTS "  ${gxx}\n")
  string(APPEND NQ_MAP_EXPORTS "    ${gxx};\n")
  string(APPEND NQ_HEADER_NAMES "#define GRAPHFILE_NAME_${name} \"${gxx}\"\n")
  string(APPEND NQ_HEADER_NATIVE_NAMES "#define GRAPHFILE_NATIVE_NAME_${name} \"${native}\"\n")
  if(NOT native STREQUAL gxx)
    list(APPEND NQ_MODULE_EXPORTS "${native}")
    string(APPEND NQ_DEF_ALIASES "  \"${native}\" = ${gxx}\n")
  endif()
endforeach()
string(APPEND NQ_DEF_EXPORTS "${NQ_DEF_ALIASES}")
string(STRIP "${NQ_DEF_EXPORTS}" NQ_DEF_EXPORTS)
string(PREPEND NQ_DEF_EXPORTS "  ")
string(STRIP "${NQ_MAP_EXPORTS}" NQ_MAP_EXPORTS)
string(PREPEND NQ_MAP_EXPORTS "    ")
set(NQ_HEADER_EXPORTS "${NQ_HEADER_NAMES}\n${NQ_HEADER_NATIVE_NAMES}")

set(NQ_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
set(NQ_MODULE_DIR ${CMAKE_CURRENT_SOURCE_DIR}/src/module)
configure_file(${NQ_MODULE_DIR}/graphfile.def.in ${NQ_GENERATED_DIR}/graphfile.def @ONLY)
configure_file(${NQ_MODULE_DIR}/graphfile.map.in ${NQ_GENERATED_DIR}/graphfile.map @ONLY)
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/include/graphfile/graphfile_module.h.in
  ${NQ_GENERATED_DIR}/include/graphfile/graphfile_module.h @ONLY)

# ---- The host SDK -------------------------------------------------------------------
# include/graphfile/graphfile.h and the generated graphfile_module.h beside it. Hosts
# (the viewer, the C host, the host loader, the SDK test) use it as an interface
# library; installed, it becomes graphfile::sdk (cmake/graphfileConfig.cmake.in).
add_library(nqsdk INTERFACE)
target_include_directories(nqsdk INTERFACE
  ${CMAKE_CURRENT_SOURCE_DIR}/include ${NQ_GENERATED_DIR}/include)

# ---- The module ---------------------------------------------------------------------
# The module's floor below its exports: the class table and the host's mounted archive
# (linked into the tests too).
add_library(nqmodule STATIC ${NQ_MODULE_DIR}/class_table.cpp ${NQ_MODULE_DIR}/archive_mount.cpp)
target_link_libraries(nqmodule PUBLIC nqbase)

# The module is the base library plus its exports. On Win32, the .def lists the exports
# and -static (from the toolchain) puts libgcc, libstdc++, winpthread and zlib inside. On
# Linux, the version script keeps every symbol but the exports local.
add_library(graphfile SHARED ${NQ_MODULE_DIR}/exports.cpp)
target_link_libraries(graphfile PRIVATE nqmodule)
set_target_properties(graphfile PROPERTIES
  OUTPUT_NAME graphfile
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
if(WIN32)
  target_sources(graphfile PRIVATE
    ${NQ_MODULE_DIR}/dllmain_win32.cpp ${NQ_GENERATED_DIR}/graphfile.def)
  set_target_properties(graphfile PROPERTIES PREFIX "" IMPORT_PREFIX "" IMPORT_SUFFIX ".lib")
else()
  set(_map ${NQ_GENERATED_DIR}/graphfile.map)
  target_link_options(graphfile PRIVATE "-Wl,--version-script=${_map}")
  # The sanitizer run-times come with the host executable.
  if(NOT NQ_SANITIZE AND NOT NQ_TSAN AND NOT NQ_FUZZ)
    target_link_options(graphfile PRIVATE "-Wl,--no-undefined")
  endif()
  set_property(TARGET graphfile APPEND PROPERTY LINK_DEPENDS ${_map})
endif()

# ---- The tools ----------------------------------------------------------------------
# Hosts load the module by path through a small loader of their own (tools/host-loader),
# one source per platform.
set(NQ_HOST_LOADER_DIR ${CMAKE_CURRENT_SOURCE_DIR}/tools/host-loader)
add_library(nqhostloader STATIC ${NQ_HOST_LOADER_DIR}/host_loader_${NQ_BACKEND}.c)
target_include_directories(nqhostloader PUBLIC ${NQ_HOST_LOADER_DIR})
target_link_libraries(nqhostloader PUBLIC nqsdk)
if(NOT WIN32)
  target_link_libraries(nqhostloader PUBLIC ${CMAKE_DL_LIBS})
endif()

# The tools: graphfile-view, a host of the module that writes what it decodes as PNG
# (it links nothing of the base library and includes only the SDK header, the host
# loader and stb's PNG writer), and make-sample, which draws tests/data/sample.tga and
# the PNGs the viewer must produce. Both land in the build directory's root, beside the
# module.
set(NQ_STB_DIR /usr/include/stb CACHE PATH "Where stb_image_write.h lives (Debian libstb-dev)")
if(NOT EXISTS ${NQ_STB_DIR}/stb_image_write.h)
  message(WARNING "stb_image_write.h not found in ${NQ_STB_DIR}: the tools are not built")
  return()
endif()

add_executable(graphfile-view ${CMAKE_CURRENT_SOURCE_DIR}/tools/graphfile-view/graphfile_view.cpp)
target_include_directories(graphfile-view SYSTEM PRIVATE ${NQ_STB_DIR})
# For image/tga_format.h alone: the TGA format's constants, no code of the base library.
target_include_directories(graphfile-view PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
target_link_libraries(graphfile-view PRIVATE nqhostloader)
add_dependencies(graphfile-view graphfile)
if(NQ_SANITIZE)
  # The viewer's interface types are the SDK's, the objects it calls the module's: two
  # programs' types, as with any host. The sanitizer's dynamic-type check stays on
  # everywhere else (the module skips it likewise for its one call into the host's
  # registry).
  target_compile_options(graphfile-view PRIVATE -fno-sanitize=vptr)
endif()

add_executable(make-sample ${CMAKE_CURRENT_SOURCE_DIR}/tools/make-sample/make_sample.cpp)
target_include_directories(make-sample PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR}/tests)
target_include_directories(make-sample SYSTEM PRIVATE ${NQ_STB_DIR})

set_target_properties(graphfile-view make-sample PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
