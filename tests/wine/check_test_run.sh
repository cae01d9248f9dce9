#!/usr/bin/env bash
# scripts/test.sh's bookkeeping, with its functions sourced (nothing of the real run starts):
#   - a ctest stage is counted from ctest's JUnit file, checked on a real one (a small project with a
#     test that passes, one that fails, one skipped on purpose, one disabled and one whose program is
#     missing), and a stage that leaves no JUnit file is a failure that names its log;
#   - a wine prefix that fails to boot ends the run at once with wine's message, before any test.
#   check_test_run.sh SOURCE_DIR
set -u
src=$1
work=$(mktemp -d /tmp/haldo-test-run-check.XXXXXX)
trap 'rm -rf "$work"' EXIT
fail=0
ok() { echo "check: ok   $1"; }
bad() { echo "check: FAIL $1"; fail=1; }

# The small project, with a test preset as the real ones have.
mkdir -p "$work/demo"
cat >"$work/demo/CMakeLists.txt" <<'CM'
cmake_minimum_required(VERSION 3.25)
project(demo NONE)
enable_testing()
add_test(NAME passes COMMAND true)
add_test(NAME fails COMMAND false)
add_test(NAME skipped COMMAND sh -c "exit 77")
set_tests_properties(skipped PROPERTIES SKIP_RETURN_CODE 77)
add_test(NAME skipped_by_output COMMAND sh -c "echo '[  SKIPPED ] not here'")
set_tests_properties(skipped_by_output PROPERTIES SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
add_test(NAME off COMMAND true)
set_tests_properties(off PROPERTIES DISABLED TRUE)
add_test(NAME missing COMMAND /nonexistent/program)
CM
cat >"$work/demo/CMakePresets.json" <<'CM'
{ "version": 3,
  "configurePresets": [ { "name": "demo", "generator": "Ninja", "binaryDir": "${sourceDir}/build" } ],
  "testPresets": [ { "name": "demo", "configurePreset": "demo" } ] }
CM
cmake --preset demo -S "$work/demo" >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; exit 1; }

# Runs a piece of test.sh in a subshell: its functions sourced, its logs in $work/logs.
in_test_sh() {  # commands (a string)
  (
    . "$src/scripts/test.sh"
    logdir=$work/logs jobs=1
    mkdir -p "$logdir"
    eval "$1"
  )
}

# 1. Counts from a real JUnit file: ctest's own line says "60% tests passed, 2 tests failed out of 5"
#    (GoogleTest's skips are told to ctest by their output, the way of `skipped_by_output`).
out=$(in_test_sh 'cd "$work/demo" && run_ctest demo demo >/dev/null; echo "result: ${stage_results[0]} / totals $total_passed $total_failed"')
if grep -qx 'result: 3 passed, 2 failed / totals 3 2' <<<"$out"; then ok "a real JUnit file: 3 passed (two skipped on purpose), 2 failed (one missing), the disabled one not counted"
else bad "counts from the JUnit file: $out"; fi

# 2. No JUnit file (a ctest that only prints a hopeful line) is a failed stage that names its log.
mkdir -p "$work/bin"
cat >"$work/bin/ctest" <<'FAKE'
#!/usr/bin/env bash
echo "100% tests passed, 0 tests failed out of 3"
FAKE
chmod +x "$work/bin/ctest"
out=$(PATH=$work/bin:$PATH in_test_sh 'run_ctest nojunit demo >/dev/null; echo "result: ${stage_results[0]} / totals $total_passed $total_failed"')
if grep -qE "^result: no result: no JUnit file .*nojunit\.junit\.xml \(see $work/logs/nojunit\.log\) / totals 0 1$" <<<"$out"; then
  ok "no JUnit file: the stage failed, its log named"
else bad "a stage without a JUnit file: $out"; fi
rm "$work/bin/ctest"

# 3. A failed boot: wineboot fails (as on a full disk); the build and ctest are stand-ins that note they ran.
cat >"$work/bin/wineboot" <<'FAKE'
#!/usr/bin/env bash
echo "wine: could not create the configuration directory: No space left on device" >&2
exit 1
FAKE
printf '#!/usr/bin/env bash\nexit 0\n' >"$work/bin/wineserver"
printf '#!/usr/bin/env bash\necho "$(basename "$0") $*" >>"%s/ran"\nexit 0\n' "$work" >"$work/bin/cmake"
cp "$work/bin/cmake" "$work/bin/ctest"
cp "$work/bin/cmake" "$work/bin/wine"
chmod +x "$work/bin"/*
out=$(PATH=$work/bin:$PATH in_test_sh 'windows_stage; echo "the run went on after the failed boot"' 2>&1)
rc=$?
echo "$out" | sed 's/^/  | /'
[ "$rc" -ne 0 ] && ok "the run failed (status $rc)" || bad "the run did not fail"
grep -q 'the run went on' <<<"$out" && bad "the run went on after the failed boot" || ok "the run ended at the failed boot"
grep -qE '^windows +WINE BOOT FAILED: wine boot failed: .*/template \(wineboot ended with status 1' <<<"$out" &&
  ok "the summary names the failed boot" || bad "no WINE BOOT FAILED line in the summary"
grep -q 'No space left on device' <<<"$out" && ok "wine's own message is shown" || bad "wine's message is not shown"
grep -q '^ctest' "$work/ran" 2>/dev/null && bad "ctest ran after the failed boot" || ok "no test ran"
grep -qE '^[0-9]+ passed, 1 failed$' <<<"$out" && ok "the last line counts the failure" || bad "the last line does not count it"
base=$(grep -oE '/tmp/haldo-ci-wine\.[A-Za-z0-9]+' <<<"$out" | head -n 1)
[ -n "$base" ] && [ ! -e "$base" ] && ok "the prefixes' folder is removed" || bad "the prefixes' folder ${base:-?} is left"
exit "$fail"
