# What the benchmark scripts share (sourced): a private network namespace, a work folder that is
# removed however the script ends, and the key=value lines that bench/report.sh reads.

. "$(dirname "${BASH_SOURCE[0]}")/../scripts/lib/isolate.sh"

# Makes the work folder $work; when the script ends (normally, on an error, or interrupted) every
# background job still running is stopped and the folder removed, and the script keeps its own exit
# status. Jobs that ended already are no failure of the clean-up.
bench_work() {  # name
  work=$(mktemp -d "/tmp/haldo-$1.XXXXXX")
  trap bench_cleanup EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
}

bench_cleanup() {
  local rc=$? pids i
  set +e
  pids=$(jobs -p)
  if [ -n "$pids" ]; then
    kill $pids 2>/dev/null
    # A job sent TERM between its fork and its exec can lose it (the shell's handler is still in place
    # and is reset before the exec), and some programs ignore it: what still runs after two seconds
    # gets KILL, so the wait below always ends.
    for i in $(seq 20); do
      [ -z "$(jobs -pr)" ] && break
      sleep 0.1
    done
    pids=$(jobs -pr)
    [ -n "$pids" ] && kill -KILL $pids 2>/dev/null
    wait 2>/dev/null
  fi
  rm -rf "$work"
  exit "$rc"
}

# One figure for bench/report.sh: "key=value" on a line of its own.
bench_value() {  # key value
  printf '%s=%s\n' "$1" "$2"
}
