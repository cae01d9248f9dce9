// How folder reading on Windows tells links from folders and files, from the record the system
// gives of an entry (its attributes and reparse tag). Tests feed it records that wine cannot make
// through the record hook of platform/folder_seams.h.
#pragma once

#include <windows.h>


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

}  // namespace haldo::platform::win
