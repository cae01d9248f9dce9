# Delay-import libraries for the DLLs agent.exe uses that are not among Windows' KnownDLLs (WinHTTP,
# bcrypt, MSWSOCK). The loader resolves a program's import table before main runs, looking in the
# program's own folder first, so a library of that name planted beside agent.exe would run inside the
# service. Linked through these libraries, each DLL is loaded at its first call instead, by the
# delay-load helper, whose hook (src/platform/windows/library_search_windows.cpp) loads it from
# System32 only. Made at configure time from the toolchain's own import libraries: every function
# those export, so no call can fall back to an ordinary import.
#
# haldo_delay_import_libraries(<out variable> <import library name> <DLL name> ...)
function(haldo_delay_import_libraries out)
  set(libs "")
  set(dir ${CMAKE_BINARY_DIR}/delay-imports)
  file(MAKE_DIRECTORY ${dir})
  set(args ${ARGN})
  while(args)
    list(POP_FRONT args name dll)
    find_library(haldo_import_${name} NAMES lib${name}.a REQUIRED NO_CACHE)
    execute_process(COMMAND ${CMAKE_NM} ${haldo_import_${name}} OUTPUT_VARIABLE symbols COMMAND_ERROR_IS_FATAL ANY)
    string(REGEX MATCHALL " I __imp_[A-Za-z0-9_@]+" imports "${symbols}")
    list(REMOVE_DUPLICATES imports)
    set(def "LIBRARY ${dll}\nEXPORTS\n")
    foreach(imp ${imports})
      string(REPLACE " I __imp_" "" fn "${imp}")
      string(APPEND def "${fn}\n")
    endforeach()
    if(NOT imports)
      message(FATAL_ERROR "no exports found in ${haldo_import_${name}}")
    endif()
    file(WRITE ${dir}/${name}.def "${def}")
    execute_process(COMMAND ${CMAKE_DLLTOOL} --input-def ${dir}/${name}.def --dllname ${dll}
                            --output-delaylib ${dir}/lib${name}_delay.a
                    COMMAND_ERROR_IS_FATAL ANY)
    list(APPEND libs ${dir}/lib${name}_delay.a)
  endwhile()
  set(${out} ${libs} PARENT_SCOPE)
endfunction()
