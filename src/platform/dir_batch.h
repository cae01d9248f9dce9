// The sorted window of names (base/sorted_window.h) as the folder reading keeps it: entry kinds
// and metadata of the platform's records, filled from an open folder one pass at a time.
#pragma once

#include <cstddef>
#include <string_view>

#include "base/error.h"
#include "base/sorted_window.h"
#include "platform/dir_stream.h"
#include "platform/dirs.h"

namespace haldo::platform {

using sortedBatch = sortedWindow<entryKind, entryInfo>;

// One pass over `stream` from its current position to the end into `batch`, keeping the names above
// `after` (all names when `hasAfter` is false) within `budget` bytes. `hasAfter` passes rewind first.
error fillBatch(sortedBatch& batch, detail::dirStream& stream, bool hasAfter, std::string_view after,
                std::size_t budget);

}  // namespace haldo::platform
