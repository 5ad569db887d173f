# Tests of the module as hosts see it: its export table, a host written in C, the
# viewer and the sample picture. Included by tests/CMakeLists.txt; the export check
# runs this same file as a script (cmake -P) with NQ_CHECK=exports.

if(CMAKE_SCRIPT_MODE_FILE)
  if(NQ_CHECK STREQUAL "exports")
    # MODULE: the library; OBJDUMP and its FLAGS; EXPECTED: the exact list of names.
    execute_process(COMMAND ${OBJDUMP} ${FLAGS} ${MODULE}
                    OUTPUT_VARIABLE dump RESULT_VARIABLE rc ERROR_VARIABLE err)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "${OBJDUMP} ${FLAGS} ${MODULE} failed: ${err}")
    endif()
    string(REPLACE "\n" ";" lines "${dump}")
    set(found "")
    if(FLAGS STREQUAL "-p")
      # PE export table: lines "\t[   3] name" below "[Ordinal/Name Pointer] Table".
      set(in_table FALSE)
      foreach(line IN LISTS lines)
        if(line MATCHES "\\[Ordinal/Name Pointer\\] Table")
          set(in_table TRUE)
        elseif(in_table AND line MATCHES "^[ \t]*\\[ *[0-9]+\\] (.+)$")
          list(APPEND found "${CMAKE_MATCH_1}")
        elseif(in_table AND line STREQUAL "")
          set(in_table FALSE)
        endif()
      endforeach()
    else()
      # ELF dynamic symbols: defined global ones, the name last on the line.
      foreach(line IN LISTS lines)
        if(line MATCHES "^[0-9a-f]+ g " AND NOT line MATCHES "\\*UND\\*")
          string(REGEX MATCH "[^ \t]+$" name "${line}")
          list(APPEND found "${name}")
        endif()
      endforeach()
    endif()
    list(SORT found)
    set(want ${EXPECTED})
    list(SORT want)
    if(NOT found STREQUAL want)
      message(FATAL_ERROR "exports of ${MODULE}:\n  found: ${found}\n  wanted: ${want}")
    endif()
    message(STATUS "exports of ${MODULE}: ${found}")
  endif()
  return()
endif()

if(NOT TARGET graphfile)
  return()
endif()

# The export table holds exactly the names of the export list (cmake/module.cmake): g++'s
# names and, on Win32, the native compiler's names of the same functions.
if(WIN32)
  set(_flags -p)
else()
  set(_flags -T)
endif()
add_test(NAME module_exports
         COMMAND ${CMAKE_COMMAND} -DNQ_CHECK=exports -DOBJDUMP=${CMAKE_OBJDUMP}
                 -DFLAGS=${_flags} -DMODULE=$<TARGET_FILE:graphfile> "-DEXPECTED=${NQ_MODULE_EXPORTS}"
                 -P ${CMAKE_CURRENT_LIST_FILE})

# A host written in C loads the module by path and calls it through explicit tables.
add_executable(c_host ${CMAKE_CURRENT_SOURCE_DIR}/c_host/c_host.c)
target_link_libraries(c_host PRIVATE nqhostloader)
add_dependencies(c_host graphfile)
add_test(NAME c_host COMMAND c_host $<TARGET_FILE:graphfile> c_host_work)
set_tests_properties(c_host PROPERTIES WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})

# The viewer and the sample: decodes compared with the generator's own PNGs, the
# options and the error cases (tools/graphfile-view/viewer_test.sh).
if(TARGET graphfile-view AND TARGET make-sample)
  set(_emulator "")
  if(CMAKE_CROSSCOMPILING_EMULATOR)
    set(_emulator "${CMAKE_CROSSCOMPILING_EMULATOR}")
  endif()
  add_test(NAME graphfile_view
           COMMAND bash ${PROJECT_SOURCE_DIR}/tools/graphfile-view/viewer_test.sh "${_emulator}"
                   $<TARGET_FILE:graphfile-view> $<TARGET_FILE:make-sample>
                   ${CMAKE_CURRENT_SOURCE_DIR}/data/sample.tga
                   ${CMAKE_CURRENT_BINARY_DIR}/viewer_work)
endif()
