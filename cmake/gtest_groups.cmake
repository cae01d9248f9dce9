# Test discovery for the Windows test programs, run by ctest (PRE_TEST): one test per GoogleTest suite
# rather than per test. Under wine every program start costs about a third of a second of processor
# time before the first test runs, more than most unit tests take, so a suite runs in one start.
#
# Set by the include file that tests/CMakeLists.txt generates:
#   PROGRAM    the test program            EMULATOR   the command that runs it (scripts/wine-run.sh)
#   STEM       the program's name, the first part of each test's name ("media_tests.WalkTree")
#   WORK_DIR   the tests' working folder    LIST_FILE  where the ctest file of the groups is kept
#   LABEL      the ctest label of the tests SOURCES    the program's test sources
#   CMAKE      the cmake program (ctest reading its test files defines no CMAKE_COMMAND)
#
# Time limits. A test gets 20 s under wine (nearly all of it wine starting the program) unless the
# comment line "// time limit: N s" stands above its TEST line in the source (it applies to the next
# TEST, TEST_F or TEST_P): the number lives beside the test and moves with it when it is renamed. A
# suite's ctest test gets the sum of its tests' limits as HALDO_WINE_LIMIT (ENVIRONMENT), which the
# runner cuts a hang at with the running test's name and a backtrace, and that sum plus a margin for
# the backtrace (winedbg may take up to 150 s) as its TIMEOUT. The list is made again when the program
# is newer than it (or
# than this file).
set(haldo_default_limit 20)
set(haldo_listing_limit 60)
set(haldo_limit_margin 180)

# Sets <out>_keys and <out>_<Suite.Name> to the limits the sources declare.
function(haldo_declared_limits out)
  set(keys "")
  foreach(src IN LISTS SOURCES)
    file(STRINGS "${src}" lines REGEX "^[ \t]*(// time limit: [0-9]+ s|(TEST|TEST_F|TEST_P)\\()")
    set(pending "")
    foreach(line IN LISTS lines)
      if(line MATCHES "// time limit: ([0-9]+) s")
        set(pending "${CMAKE_MATCH_1}")
      elseif(line MATCHES "^[ \t]*TEST(_F|_P)?\\(([A-Za-z0-9_]+), *([A-Za-z0-9_]+)\\)")
        if(pending)
          list(APPEND keys "${CMAKE_MATCH_2}.${CMAKE_MATCH_3}")
          set(${out}_${CMAKE_MATCH_2}.${CMAKE_MATCH_3} "${pending}" PARENT_SCOPE)
        endif()
        set(pending "")
      else()  # a TEST whose names do not stand on its first line: the limit is not taken for another test
        if(pending)
          message(WARNING "${src}: \"// time limit: ${pending} s\" stands above a TEST whose suite and name are "
                          "not on one line; it gets the default limit: ${line}")
        endif()
        set(pending "")
      endif()
    endforeach()
  endforeach()
  set(${out}_keys "${keys}" PARENT_SCOPE)
endfunction()

if(NOT EXISTS "${LIST_FILE}" OR "${PROGRAM}" IS_NEWER_THAN "${LIST_FILE}"
   OR "${CMAKE_CURRENT_LIST_FILE}" IS_NEWER_THAN "${LIST_FILE}")
  execute_process(COMMAND ${CMAKE} -E env HALDO_WINE_LIMIT=${haldo_listing_limit}
                          ${EMULATOR} "${PROGRAM}" --gtest_list_tests
                  WORKING_DIRECTORY "${WORK_DIR}" OUTPUT_VARIABLE listing RESULT_VARIABLE rc TIMEOUT 120)
  if(NOT rc EQUAL 0)
    file(WRITE "${LIST_FILE}" "add_test([=[${STEM}.NOT_LISTED]=] ${CMAKE} -E false)\n")
    message(WARNING "${PROGRAM} --gtest_list_tests failed (${rc}): ${listing}")
  else()
    haldo_declared_limits(declared)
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
        set(limit_${suite} 0)
      elseif(suite AND line MATCHES "^  ([A-Za-z0-9_/]+)( *#.*)?$")  # "  Test" is one of its tests
        set(test "${CMAKE_MATCH_1}")
        list(APPEND tests_${suite} "${suite}.${test}")
        # As the source names it: "Prefix/Suite.Name/0" of a TEST_P is "Suite.Name".
        string(REGEX REPLACE "^.*/" "" source_suite "${suite}")
        string(REGEX REPLACE "/.*$" "" source_test "${test}")
        set(limit ${haldo_default_limit})
        if(DEFINED declared_${source_suite}.${source_test})
          set(limit ${declared_${source_suite}.${source_test}})
        endif()
        math(EXPR limit_${suite} "${limit_${suite}} + ${limit}")
      endif()
    endforeach()
    set(content "")
    foreach(suite IN LISTS suites)
      list(JOIN tests_${suite} ":" filter)
      list(LENGTH tests_${suite} count)
      math(EXPR timeout "${limit_${suite}} + ${haldo_limit_margin}")
      string(APPEND content
        "add_test([=[${STEM}.${suite}]=] ${EMULATOR} [==[${PROGRAM}]==] [==[--gtest_filter=${filter}]==])\n"
        "set_tests_properties([=[${STEM}.${suite}]=] PROPERTIES WORKING_DIRECTORY [==[${WORK_DIR}]==] "
        "TIMEOUT ${timeout} ENVIRONMENT HALDO_WINE_LIMIT=${limit_${suite}} LABELS ${LABEL} COST ${count} "
        # A run passes only when GoogleTest says it ran every test of the suite and none failed: a
        # program that stops in the middle of a suite (its output cut, its exit status 0) is a failure,
        # not a pass. Skipped tests count among those that ran.
        "PASS_REGULAR_EXPRESSION [==[\\[==========\\] ${count} tests? from 1 test suite ran\\.]==] "
        "FAIL_REGULAR_EXPRESSION [==[\\[  FAILED  \\]]==])\n")
    endforeach()
    file(WRITE "${LIST_FILE}" "${content}")
  endif()
endif()
include("${LIST_FILE}")
