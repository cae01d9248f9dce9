#!/usr/bin/env bash
# Time limits of the Windows test programs live beside each test: cmake/gtest_groups.cmake reads the
# "// time limit: N s" line above a TEST from the sources and gives each suite's ctest test the sum
# (HALDO_WINE_LIMIT for the runner, TIMEOUT with a margin for ctest). Checked on a stand-in program
# (its listing printed by a stand-in runner) and a source that is renamed between two discoveries.
#   check_time_limits.sh GTEST_GROUPS.cmake
set -u
groups=$1
work=$(mktemp -d /tmp/haldo-limits-check.XXXXXX)
trap 'rm -rf "$work"' EXIT
fail=0

# The stand-in runner prints the "program" (a listing) and notes the limit it was given.
cat >"$work/runner.sh" <<'RUNNER'
#!/usr/bin/env bash
echo "${HALDO_WINE_LIMIT:-none}" >"${0%/*}/listing-limit"
[ -f "$1" ] || exit 3
cat "$1"
RUNNER
chmod +x "$work/runner.sh"
cat >"$work/discover.cmake" <<DRIVER
# add_test cannot run in a script: the list file is read back instead.
function(add_test)
endfunction()
function(set_tests_properties)
endfunction()
set(PROGRAM "$work/program.exe")
set(EMULATOR "$work/runner.sh")
# As when ctest reads its test files: no CMAKE_COMMAND, only the CMAKE the include file names.
set(CMAKE "\${CMAKE_COMMAND}")
set(CMAKE_COMMAND "")
set(STEM demo_tests)
set(WORK_DIR "$work")
set(LIST_FILE "$work/groups.cmake")
set(LABEL unit)
set(SOURCES "$work/a_test.cpp;$work/b_test.cpp")
include("$groups")
DRIVER

discover() {  # description; sources and listing already written
  sleep 1.1  # the program must be newer than the last list
  touch "$work/program.exe"
  cmake -P "$work/discover.cmake" >"$work/cmake.log" 2>&1 || { echo "check: FAIL $1: cmake -P failed"; cat "$work/cmake.log"; fail=1; }
}
expect() {  # description ctest-test limit
  local line
  line=$(grep -F "set_tests_properties([=[$2]=]" "$work/groups.cmake")
  local timeout=$(($3 + 180))
  if grep -q "TIMEOUT $timeout ENVIRONMENT HALDO_WINE_LIMIT=$3 " <<<"$line"; then
    echo "check: ok   $1 ($2: $3 s, ctest TIMEOUT $timeout)"
  else
    echo "check: FAIL $1: $2 should get HALDO_WINE_LIMIT=$3 and TIMEOUT $timeout; the list says:"
    cat "$work/groups.cmake"
    fail=1
  fi
}

cat >"$work/a_test.cpp" <<'SRC'
// Walks a tree deeper than a thread's stack.
// time limit: 240 s
TEST(Deep, TreeWalk) {
}

TEST(Deep, Plain) {
}
SRC
cat >"$work/b_test.cpp" <<'SRC'
// time limit: 60 s
TEST_P(Races, ManyThreads) {
}
TEST_F(fixture, Quick) {
}
// time limit: 90 s
TEST(Wrapped,
     OverTwoLines) {
}
TEST(After, TheWrappedOne) {
}
SRC
printf 'Deep.\n  TreeWalk\n  Plain\nEvery/Races.\n  ManyThreads/0  # GetParam() = 1\n  ManyThreads/1  # GetParam() = 2\nfixture.\n  Quick\nWrapped.\n  OverTwoLines\nAfter.\n  TheWrappedOne\n' \
  >"$work/program.exe"
discover "first discovery"
expect "a declared limit and a default one add up" demo_tests.Deep 260
expect "each instance of a parameterised test gets its limit" demo_tests.Every/Races 120
expect "a test without a declared limit gets 20 s" demo_tests.fixture 20
expect "a limit above a TEST it cannot read is not given to the next test" demo_tests.After 20
tr -s ' \n' '  ' <"$work/cmake.log" | grep -q 'stands above a TEST whose suite and name are not on one line' &&
  echo "check: ok   and that is warned of" ||
  { echo "check: FAIL no warning of a limit above a TEST it cannot read"; fail=1; }
if [ "$(cat "$work/listing-limit" 2>/dev/null)" = 60 ]; then echo "check: ok   the listing run has a limit"
else echo "check: FAIL the listing run got limit '$(cat "$work/listing-limit" 2>/dev/null)', not 60"; fail=1; fi

# The long test is renamed, and so is its suite: its limit goes with it.
sed -i 's/TEST(Deep, TreeWalk)/TEST(DeepTree, WalkEveryLevel)/; s/TEST(Deep, Plain)/TEST(DeepTree, Plain)/' "$work/a_test.cpp"
printf 'DeepTree.\n  WalkEveryLevel\n  Plain\nfixture.\n  Quick\n' >"$work/program.exe"
discover "discovery after the rename"
expect "a renamed test keeps its limit" demo_tests.DeepTree 260

# A program that cannot list its tests is one failing test, not none.
cat >"$work/runner.sh" <<'RUNNER'
#!/usr/bin/env bash
echo "no such program" >&2
exit 3
RUNNER
discover "discovery of a program that fails"
if grep -qE 'demo_tests\.NOT_LISTED\]=\] /[^ ]*cmake -E false' "$work/groups.cmake"; then echo "check: ok   a program that cannot list is a failing test"
else echo "check: FAIL no NOT_LISTED test for a program that cannot list"; fail=1; fi
exit "$fail"
