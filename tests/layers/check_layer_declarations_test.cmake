# The layer check on the agent's own shape in small: base at the bottom, json beside platform on it,
# a subsystem that answers through the shell and never includes api. It refuses a subsystem that
# includes api, json including platform, base including anything, and a declared use that no file
# of the folder includes; the includes along the arrows pass.
#   cmake -DCHECK=<check_layers.cmake> -DWORK=<scratch folder> -P check_layer_declarations_test.cmake
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${WORK})
set(layers "base: \nplatform: base\njson: base\nstore: json platform\napi: json platform\nmedia: store\nshell: media api\n")
file(WRITE ${WORK}/layers.txt "${layers}")
file(WRITE ${WORK}/src/base/error.h "#pragma once\n")
file(WRITE ${WORK}/src/platform/files.h "#include \"base/error.h\"\n")
file(WRITE ${WORK}/src/json/text.h "#include \"base/error.h\"\n#include <string>\n")
file(WRITE ${WORK}/src/store/state.h "#include \"json/text.h\"\n#include \"platform/files.h\"\n")
file(WRITE ${WORK}/src/api/reply.h "#include \"json/text.h\"\n#include \"platform/files.h\"\n")
file(WRITE ${WORK}/src/media/list.h "#include \"store/state.h\"\n#include \"base/error.h\"\n")
file(WRITE ${WORK}/src/shell/program.h "#include \"media/list.h\"\n#include \"api/reply.h\"\n#include \"platform/files.h\"\n")

# A refusal must name the fault it was expected for (`reason`), not merely fail.
function(run_check expect_ok what)
  execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${WORK}/src -DLAYERS=${WORK}/layers.txt -P ${CHECK}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REGEX REPLACE "[ \t\r\n]+" " " flat "${err}")
  if(expect_ok AND NOT rc EQUAL 0)
    message(FATAL_ERROR "${what}: refused\n${err}")
  elseif(NOT expect_ok AND rc EQUAL 0)
    message(FATAL_ERROR "${what}: passed")
  elseif(NOT expect_ok AND ARGC GREATER 2 AND NOT flat MATCHES "${ARGV2}")
    message(FATAL_ERROR "${what}: refused, but not for \"${ARGV2}\"\n${err}")
  endif()
endfunction()

# One file against the arrows at a time: written, checked, removed.
function(refuse_include file text what reason)
  file(WRITE ${WORK}/src/${file} "${text}")
  run_check(FALSE "${what}" "${reason}")
  file(REMOVE ${WORK}/src/${file})
endfunction()

run_check(TRUE "includes along the arrows, direct and through another folder")
refuse_include(media/bad.cpp "#include \"api/reply.h\"\n" "a subsystem including api"
               "media/bad.cpp: #include \"api/reply.h\": media does not use api")
refuse_include(json/bad.cpp "#include \"platform/files.h\"\n" "json including platform"
               "json/bad.cpp: #include \"platform/files.h\": json does not use platform")
refuse_include(base/bad.h "#include \"json/text.h\"\n" "base including anything" "base does not use json")
run_check(TRUE "the fixture again, after the refused files went")

# A declared use that no file of the folder includes: the declarations must say what is used.
string(REPLACE "media: store\n" "" loose "${layers}media: store api\n")
file(WRITE ${WORK}/layers.txt "${loose}")
run_check(FALSE "media declaring api without including it"
          "media declares the use of api, but none of its files includes it")
