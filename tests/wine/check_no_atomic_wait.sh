#!/usr/bin/env bash
# No code or test uses libstdc++'s atomic wait: std::latch, std::barrier, the semaphores and
# std::atomic_wait/notify lose wake-ups when built with mingw-w64 (see src/platform/threads_latch.h).
#   check_no_atomic_wait.sh SOURCE_DIR
cd "${1:?source folder}" || exit 2
found=$(grep -rnE --include='*.cpp' --include='*.h' \
          -e 'std::(latch|barrier|counting_semaphore|binary_semaphore)\b' \
          -e '#include <(latch|barrier|semaphore)>' -e 'std::atomic_(wait|notify_one|notify_all)\b' src tests |
        grep -vE '^[^:]+:[0-9]+:[[:space:]]*//')
if [ -n "$found" ]; then
  echo "$found"
  echo "check: std::latch, std::barrier, semaphores and atomic waits lose wake-ups with mingw-w64;"
  echo "check: use haldo::platform::latch or a mutex and condition variable"
  exit 1
fi
echo "check: no atomic wait primitives in src/ or tests/"
