# The Win32 binaries must load on a machine that has nothing but the system DLLs:
# libgcc, libstdc++, winpthread and zlib are linked in statically. This test reads the
# import table of every Win32 executable and DLL of the build (the test programs, the
# module and the tools) with objdump -p and fails on any DLL outside the system's.
#
# Included by tests/CMakeLists.txt to add the test; run with cmake -P to do the check.

if(CMAKE_SCRIPT_MODE_FILE)
  # cmake -DOBJDUMP=... -DBINARIES=a.exe,b.dll -P imports.cmake
  cmake_policy(VERSION 3.25)
  set(system_dlls
    kernel32 kernelbase ntdll msvcrt ucrtbase user32 gdi32 advapi32 shell32 shlwapi
    ole32 oleaut32 ws2_32 bcrypt)
  string(REPLACE "," ";" binaries "${BINARIES}")
  set(bad "")
  foreach(binary IN LISTS binaries)
    execute_process(COMMAND ${OBJDUMP} -p ${binary}
      OUTPUT_VARIABLE dump ERROR_VARIABLE err RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "${OBJDUMP} -p ${binary} failed: ${err}")
    endif()
    string(REGEX MATCHALL "DLL Name: [^\r\n]+" names "${dump}")
    if(NOT names)
      message(FATAL_ERROR "${binary}: no imported DLL found; is it a PE file?")
    endif()
    get_filename_component(short ${binary} NAME)
    set(seen "")
    foreach(line IN LISTS names)
      string(REGEX REPLACE "^DLL Name: *" "" dll "${line}")
      string(STRIP "${dll}" dll)
      string(TOLOWER "${dll}" lower)
      string(REGEX REPLACE "\\.dll$" "" stem "${lower}")
      list(APPEND seen ${dll})
      if(NOT stem IN_LIST system_dlls AND NOT stem MATCHES "^api-ms-win-")
        list(APPEND bad "${short}: ${dll}")
      endif()
    endforeach()
    message(STATUS "${short}: ${seen}")
  endforeach()
  if(bad)
    string(REPLACE ";" "\n  " bad "${bad}")
    message(FATAL_ERROR "imports of DLLs that are not system DLLs:\n  ${bad}")
  endif()
  return()
endif()

if(NOT WIN32)
  return()
endif()

find_program(NQ_OBJDUMP NAMES ${CMAKE_OBJDUMP} i686-w64-mingw32-objdump objdump)
if(NOT NQ_OBJDUMP)
  message(WARNING "no objdump found: the import-table test is not added")
  return()
endif()

# Every executable and DLL target of the top directory (the module, the tools) and of
# this one (the test programs).
set(nq_import_targets "")
foreach(dir ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  get_property(dir_targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t IN LISTS dir_targets)
    get_target_property(type ${t} TYPE)
    if(type STREQUAL "EXECUTABLE" OR type STREQUAL "SHARED_LIBRARY" OR type STREQUAL "MODULE_LIBRARY")
      list(APPEND nq_import_targets ${t})
    endif()
  endforeach()
endforeach()
if(TARGET graphfile)
  list(APPEND nq_import_targets graphfile)
endif()
list(REMOVE_DUPLICATES nq_import_targets)

set(nq_import_files "")
foreach(t IN LISTS nq_import_targets)
  list(APPEND nq_import_files "$<TARGET_FILE:${t}>")
endforeach()
string(JOIN "," nq_import_files ${nq_import_files})
add_test(NAME win32_imports_are_system_dlls
  COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${NQ_OBJDUMP} -DBINARIES=${nq_import_files}
          -P ${CMAKE_CURRENT_LIST_FILE})
