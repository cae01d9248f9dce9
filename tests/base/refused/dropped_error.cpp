// Must not compile: each call drops what it returns unlooked-at (build_refuses_a_dropped_error_or_result).
#include "base/error.h"

haldo::error save();
haldo::result<int> load();

void dropsBoth() {
  save();
  load();
}
