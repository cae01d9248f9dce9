# Test discovery for the Windows test programs, run by ctest (PRE_TEST): one test per GoogleTest suite
# rather than per test. Under wine every program start costs about a third of a second of processor
# time before the first test runs, more than most unit tests take, so a suite runs in one start.
#
# Set by the include file that tests/CMakeLists.txt generates:
#   PROGRAM    the test program            EMULATOR   the command that runs it (scripts/wine-run.sh)
#   STEM       the program's name, the first part of each test's name ("media_tests.WalkTree")
#   WORK_DIR   the tests' working folder    LIST_FILE  where the ctest file of the groups is kept
#   LABEL      the ctest label of the tests
# The runner gets the suite's tests by name (--gtest_filter=A.x:A.y), so its time limit is the sum of
# theirs. The list is made again when the program is newer than it.

if(NOT EXISTS "${LIST_FILE}" OR "${PROGRAM}" IS_NEWER_THAN "${LIST_FILE}")
  execute_process(COMMAND ${EMULATOR} "${PROGRAM}" --gtest_list_tests
                  WORKING_DIRECTORY "${WORK_DIR}" OUTPUT_VARIABLE listing RESULT_VARIABLE rc TIMEOUT 120)
  if(NOT rc EQUAL 0)
    file(WRITE "${LIST_FILE}" "add_test([=[${STEM}.NOT_LISTED]=] ${CMAKE_COMMAND} -E false)\n")
    message(WARNING "${PROGRAM} --gtest_list_tests failed (${rc}): ${listing}")
  else()
    string(REPLACE "\r" "" listing "${listing}")
    string(REPLACE ";" "\\;" listing "${listing}")
    string(REPLACE "\n" ";" lines "${listing}")
    set(suites "")
    set(suite "")
    foreach(line IN LISTS lines)
      if(line MATCHES "^([A-Za-z0-9_/]+)\\.( *#.*)?$")          # "Suite." starts a suite
        set(suite "${CMAKE_MATCH_1}")
        list(APPEND suites "${suite}")
        set(tests_${suite} "")
      elseif(suite AND line MATCHES "^  ([A-Za-z0-9_/]+)( *#.*)?$")  # "  Test" is one of its tests
        list(APPEND tests_${suite} "${suite}.${CMAKE_MATCH_1}")
      endif()
    endforeach()
    set(content "")
    foreach(suite IN LISTS suites)
      list(JOIN tests_${suite} ":" filter)
      list(LENGTH tests_${suite} count)
      string(APPEND content
        "add_test([=[${STEM}.${suite}]=] ${EMULATOR} [==[${PROGRAM}]==] [==[--gtest_filter=${filter}]==])\n"
        "set_tests_properties([=[${STEM}.${suite}]=] PROPERTIES WORKING_DIRECTORY [==[${WORK_DIR}]==] "
        "TIMEOUT 900 LABELS ${LABEL} COST ${count})\n")
    endforeach()
    file(WRITE "${LIST_FILE}" "${content}")
  endif()
endif()
include("${LIST_FILE}")
