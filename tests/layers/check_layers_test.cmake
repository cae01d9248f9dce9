# The layer check refuses an include against the arrows and lets the allowed ones pass.
#   cmake -DCHECK=<check_layers.cmake> -DWORK=<scratch folder> -P check_layers_test.cmake
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${WORK})
file(WRITE ${WORK}/layers.txt "platform: \nstore: platform\napi: platform\nshell: store api\n")
file(WRITE ${WORK}/src/platform/error.h "#pragma once\n")
file(WRITE ${WORK}/src/store/state.h "#include \"platform/error.h\"\n#include <string>\n")
file(WRITE ${WORK}/src/api/reply.h "#include \"platform/error.h\"\n")
file(WRITE ${WORK}/src/shell/program.h "#include \"store/state.h\"\n#include \"api/reply.h\"\n#include \"platform/error.h\"\n")

function(run_check expect_ok what)
  execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${WORK}/src -DLAYERS=${WORK}/layers.txt -P ${CHECK}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(expect_ok AND NOT rc EQUAL 0)
    message(FATAL_ERROR "${what}: refused\n${err}")
  elseif(NOT expect_ok AND rc EQUAL 0)
    message(FATAL_ERROR "${what}: passed")
  endif()
endfunction()

run_check(TRUE "includes along the arrows, direct and through another folder")
# A lower folder reaching up, and two folders of one layer reaching across.
file(WRITE ${WORK}/src/store/bad.h "#include \"shell/program.h\"\n")
run_check(FALSE "store including shell")
file(REMOVE ${WORK}/src/store/bad.h)
file(WRITE ${WORK}/src/api/bad.cpp "  #  include \"store/state.h\"\n")
run_check(FALSE "api including store")
file(REMOVE ${WORK}/src/api/bad.cpp)
file(WRITE ${WORK}/src/other/x.cpp "int x;\n")
run_check(FALSE "a folder without a library")
