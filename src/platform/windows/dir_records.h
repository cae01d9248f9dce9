// How folder reading on Windows tells links from folders and files, from the record the system
// gives of an entry (its attributes and reparse tag), and the seam through which tests feed it
// records that wine cannot make (wine 8 makes no reparse points: CreateSymbolicLinkW creates
// nothing, FSCTL_SET_REPARSE_POINT fails with ERROR_NOT_SUPPORTED).
#pragma once

#include <windows.h>

#include <string_view>

#include "platform/dirs.h"

namespace haldo::platform::win {

struct fileRecord {
  DWORD attributes = 0;
  DWORD reparseTag = 0;  // meaningful only with FILE_ATTRIBUTE_REPARSE_POINT
};

// Bit 29 of a reparse tag: the tag is a name surrogate, it stands for another named entity of the
// file system (what IsReparseTagNameSurrogate tests; Microsoft's "Reparse Point Tags"
// documentation). Symbolic links, junctions and mount points carry it, and so do WSL links,
// container links and any later tag of that kind.
constexpr DWORD reparseTagNameSurrogate = 0x20000000;

// A reparse point whose tag is a name surrogate is a link, whatever it points to; so is a reparse
// point with the tag 0, which Windows never gives (IO_REPARSE_TAG_RESERVED_ZERO is reserved) and
// wine gives a Unix link to a folder in a folder's listing. Anything else is a folder by its
// directory attribute, else a file.
inline entryKind classify(const fileRecord& r) {
  if ((r.attributes & FILE_ATTRIBUTE_REPARSE_POINT) && (r.reparseTag == 0 || (r.reparseTag & reparseTagNameSurrogate)))
    return entryKind::symlink;
  if (r.attributes & FILE_ATTRIBUTE_DIRECTORY) return entryKind::folder;
  return entryKind::file;
}

// Called with every record folder reading is about to classify: each entry of a folder listing
// (its name) and each folder opened to be read (the last element of its path or its name), so that
// a test can make the system's answer carry the reparse attribute and a tag. Never set in the agent.
using recordSeam = void (*)(std::wstring_view name, fileRecord& record);
void setRecordSeam(recordSeam seam);  // nullptr removes it

}  // namespace haldo::platform::win
