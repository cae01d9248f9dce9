// Test seams of the folder reading, for the answers a test cannot get from the system it runs on.
// The product never sets them; unset, each costs the folder reading one relaxed atomic load.
//
// The open hook is called with a folder's path (the agent's Windows form) each time a listing or a
// walk is about to open a folder, before the system is asked. A test sets it to block for a chosen
// folder, standing for a folder whose file system does not answer (an offline network share, a
// cloud placeholder, a user's FUSE mount).
//
// The record hook is called with every record the Windows folder reading is about to classify:
// each entry of a folder listing (its name) and each folder opened to be read (the last element of
// its path or its name), so that a test can give the system's answer the reparse attribute and a
// tag that wine cannot make (wine 8 makes no reparse points: CreateSymbolicLinkW creates nothing,
// FSCTL_SET_REPARSE_POINT fails with ERROR_NOT_SUPPORTED). The POSIX stand-in reads an entry's kind
// from its mode and never calls it.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

namespace haldo::platform {

using folderOpenHook = std::function<void(std::string_view path)>;

// Sets the open hook; an empty function removes it. Calls already inside the old hook go on in it.
void setFolderOpenHook(folderOpenHook hook);

// Called by the folder reading before it opens the folder `path`.
void beforeFolderOpen(std::string_view path);

// What Windows records of an entry: its attributes, and with FILE_ATTRIBUTE_REPARSE_POINT its
// reparse tag.
struct entryRecord {
  std::uint32_t attributes = 0;
  std::uint32_t reparseTag = 0;
};

// `name` is UTF-8. A plain function: it runs on whichever thread reads a folder.
using entryRecordHook = void (*)(std::string_view name, entryRecord& record);

// Sets the record hook; nullptr removes it.
void setEntryRecordHook(entryRecordHook hook);

// The record hook set now, or nullptr.
entryRecordHook currentEntryRecordHook();

}  // namespace haldo::platform
