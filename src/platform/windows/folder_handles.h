// The handles the Windows folder reading works through: a folder or entry opened by its path, or by
// its name relative to an open folder without following a reparse point (NtCreateFile with the
// parent's handle as root directory; ntdll.dll, declared in winternl.h, found at run time), and
// what is read back through a handle: its record, its identity and its path on the volume.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/folder_identity.h"
#include "platform/windows/dir_records.h"
#include "platform/windows/owned_handle.h"

namespace haldo::platform::win {

inline constexpr ULONG shareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The wide form of `path`, with the \\?\ prefix once it is too long for the plain form.
std::wstring systemPath(const std::string& path);

// Opens the entry `name` of the open folder `parent`, the entry itself even when it is a reparse
// point. `name` is one plain name, taken literally by the file system: no separator, no stream, not
// "." or "..". On failure, the Windows error code.
result<kernelHandle> openRelative(HANDLE parent, std::wstring_view name, ACCESS_MASK access, ULONG options,
                                  const std::string& pathForErrors);

// Opens `path` itself by path, links followed.
result<kernelHandle> openByPath(const std::string& path, ACCESS_MASK access);

// The attributes and reparse tag of the open `h`.
result<fileRecord> recordOf(HANDLE h, const std::string& path);

// The path of the open `h` on its volume, as it was opened (GetFinalPathNameByHandleW with
// FILE_NAME_OPENED and VOLUME_NAME_NONE: "\Media\Movies"; no normalizing, which would cost a
// look-up per element); "" when the system cannot tell.
std::wstring pathOnVolume(HANDLE h);

// The volume serial number and file id of the open `h` (the 128-bit id where the file system has
// one, else the 64-bit index).
result<folderIdentity> identityOf(HANDLE h, const std::string& path);

}  // namespace haldo::platform::win
