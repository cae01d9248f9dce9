// Folder reading on Windows, through handles: a folder is opened once, checked on that handle, and
// read through it (GetFileInformationByHandleEx with FileIdBothDirectoryInfo, which gives each
// entry's attributes, reparse tag, size and last-write time); a folder below it is opened relative
// to it (NtCreateFile with the parent's handle as root directory), without following a reparse
// point, and checked on its own handle. No name is looked up by path again once its folder was
// checked, so a folder cannot be swapped for a junction or mount point between the check and the
// read. A folder opened below another must also be named by the system as that folder's entry
// (its path on the volume, GetFinalPathNameByHandleW): wine opens what a Unix link leads to, with
// no reparse attribute, and this is how it shows there. Names come back as UTF-8.
//
// NtCreateFile is the documented way (winternl.h, ntdll.dll) to open a name relative to an open
// folder; Win32 has none (OpenFileById opens by file id, which FAT and exFAT volumes, common for
// media, do not keep stable). It is found in ntdll.dll at run time; ntdll is in every process. A
// name opened that way is taken literally by the file system: no device names (COM1), no trailing
// dots or spaces dropped, no "." or "..".
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "base/time_text.h"
#include "platform/dir_stream.h"
#include "platform/folder_seams.h"
#include "base/win_path.h"
#include "platform/windows/dir_records.h"
#include "platform/windows/folder_handles.h"
#include "platform/windows/wide.h"
#include "platform/windows/owned_handle.h"

namespace haldo::platform {

namespace {

using win::fileRecord;

// Classifies a record the system gave of the entry `name` (UTF-8), through the test seam's record
// hook when one is set (platform/folder_seams.h).
entryKind kindOf(fileRecord rec, std::string_view name) {
  if (const entryRecordHook hook = currentEntryRecordHook()) {
    entryRecord seen{rec.attributes, rec.reparseTag};
    hook(name, seen);
    rec = fileRecord{seen.attributes, seen.reparseTag};
  }
  return win::classify(rec);
}

entryKind kindOf(fileRecord rec, std::wstring_view name) {
  if (!currentEntryRecordHook()) return win::classify(rec);
  return kindOf(rec, std::string_view(win::narrow(name)));
}

entryKind kindOf(fileRecord rec, const std::string& path) {
  if (!currentEntryRecordHook()) return win::classify(rec);
  return kindOf(rec, std::string_view(winpath::baseName(path)));
}

std::chrono::system_clock::time_point fromFiletime(std::int64_t ticks) {
  // 100-nanosecond ticks since 1601-01-01. Split into seconds first: the nanosecond count of any
  // time past 2262 (or before 1678), which SetFileTime lets any user give a file, passes 64 bits.
  constexpr std::int64_t ticksPerSecond = 10000000;
  constexpr std::int64_t epochDiffSeconds = 11644473600LL;  // 1601-01-01 to 1970-01-01
  std::int64_t seconds = ticks / ticksPerSecond;
  std::int64_t rest = ticks % ticksPerSecond;
  if (rest < 0) {
    rest += ticksPerSecond;
    --seconds;
  }
  return wallTimeFromUnix(seconds - epochDiffSeconds, rest * 100);
}

// UTF-16 to UTF-8 into a reused buffer.
void toUtf8(const wchar_t* s, int len, std::string& out) {
  out.resize(static_cast<std::size_t>(len) * 3);
  const int n = len == 0 ? 0 : WideCharToMultiByte(CP_UTF8, 0, s, len, out.data(), static_cast<int>(out.size()), nullptr, nullptr);
  out.resize(static_cast<std::size_t>(n > 0 ? n : 0));
}

constexpr ACCESS_MASK folderAccess = FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE;

// Checks that `h`, opened without following a reparse point (named `name` for the seam), is a real
// folder.
error checkFolder(HANDLE h, std::wstring_view name, const std::string& path) {
  auto rec = win::recordOf(h, path);
  if (!rec.ok()) return rec.err();
  if (kindOf(*rec, name) != entryKind::folder) return win::sysError("open", path, ERROR_DIRECTORY);
  return {};
}

// Checks that `child`, opened relative to the folder at `parentPath` (its pathOnVolume) by `name`,
// is that folder's entry itself and not what a link leads to: its own path must be the folder's
// and the name (letter case aside). On Windows the entry was opened without following a reparse
// point, so a link is caught by its record (checkFolder) before this; wine opens what a Unix link
// leads to even then and gives it the record of a plain folder, but names it by where it is. A
// system that cannot name a handle gives no verdict here. `childPath` gets the child's own path.
error checkReachedByName(const std::wstring& parentPath, HANDLE child, std::wstring_view name,
                         const std::string& path, std::wstring& childPath) {
  childPath = win::pathOnVolume(child);
  if (parentPath.empty() || childPath.empty()) return {};
  std::wstring expected = parentPath;
  if (expected.empty() || expected.back() != L'\\') expected += L'\\';
  expected += name;
  if (CompareStringOrdinal(expected.c_str(), static_cast<int>(expected.size()), childPath.c_str(),
                           static_cast<int>(childPath.size()), TRUE) != CSTR_EQUAL)
    return win::sysError("open", path, ERROR_DIRECTORY);
  return {};
}

// Checks that `h`, opened by path with links followed, is a folder (what a link led to: the seam,
// which stands for records of links themselves, plays no part).
error checkFollowedFolder(HANDLE h, const std::string& path) {
  auto rec = win::recordOf(h, path);
  if (!rec.ok()) return rec.err();
  if (win::classify(*rec) != entryKind::folder) return win::sysError("open", path, ERROR_DIRECTORY);
  return {};
}

// `path` cut before its last `count` elements: the base and those elements.
struct tailSplit {
  std::string base;
  std::vector<std::string> elements;
};

tailSplit splitTail(const std::string& path, int count) {
  const std::size_t vol = winpath::volumeNameLen(path);
  std::size_t end = path.size();
  while (end > vol && winpath::isSeparator(path[end - 1])) --end;
  tailSplit out;
  for (int k = 0; k < count && end > vol; ++k) {
    std::size_t start = end;
    while (start > vol && !winpath::isSeparator(path[start - 1])) --start;
    out.elements.push_back(path.substr(start, end - start));
    end = start;
    while (end > vol && winpath::isSeparator(path[end - 1])) --end;
  }
  std::reverse(out.elements.begin(), out.elements.end());
  // The volume's own root ("C:\", "\") keeps its separator.
  if (end == vol && end < path.size() && winpath::isSeparator(path[end])) ++end;
  out.base = end == 0 ? std::string(".") : std::string(std::string_view(path).substr(0, end));
  return out;
}

constexpr std::size_t listingBufferBytes = 64 * 1024;

}  // namespace

namespace detail {

struct dirStream::impl {
  win::kernelHandle dir;
  // One batch of directory records; allocated while a pass runs, released when it ends (a walk
  // keeps a stream open for every folder of its branch).
  std::unique_ptr<std::uint64_t[]> buffer;
  std::size_t offset = 0;
  bool haveBatch = false;
  bool restart = true;
  bool exhausted = false;
  std::string name;
  // The folder's own path on its volume (pathOnVolume), taken once, for the check of the folders
  // opened below it; "" when the system cannot tell.
  std::wstring volumePath;
  bool volumePathKnown = false;
};

dirStream::dirStream(std::string path, std::unique_ptr<impl> p) : path_(std::move(path)), p_(std::move(p)) {}
dirStream::~dirStream() = default;

result<std::unique_ptr<dirStream>> dirStream::open(const std::string& path, int linkFreeTail,
                                                   const folderIdentity* baseIs) {
  // A NUL ends the wide path early for the system ("Movies\0x" read as "Movies"); no name holds one.
  if (path.find('\0') != std::string::npos) return win::sysError("open", path, ERROR_INVALID_NAME);
  const tailSplit split = splitTail(path, linkFreeTail);
  // The base is listed only when it is the folder itself; below it, it is only passed through.
  auto dir = win::openByPath(split.base, split.elements.empty() ? folderAccess
                                                                : FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE);
  if (!dir.ok()) return dir.err();
  if (auto err = checkFollowedFolder(dir->get(), split.base)) return err;
  if (baseIs) {
    auto id = win::identityOf(dir->get(), split.base);
    if (!id.ok()) return id.err();
    if (*id != *baseIs) return errNotSameFolder(split.base);
  }
  // Each element below the base relative to the folder opened before it, checked on its own handle.
  std::string reached = split.base;
  std::wstring dirPath = split.elements.empty() ? std::wstring() : win::pathOnVolume(dir->get());
  for (const std::string& element : split.elements) {
    reached = winpath::joinPath(reached, element);
    const std::wstring name = win::widen(element);
    auto child = win::openRelative(dir->get(), name, folderAccess, FILE_DIRECTORY_FILE, reached);
    if (!child.ok()) return child.err();
    if (auto err = checkFolder(child->get(), name, reached)) return err;
    std::wstring childPath;
    if (auto err = checkReachedByName(dirPath, child->get(), name, reached, childPath)) return err;
    *dir = std::move(*child);
    dirPath = std::move(childPath);
  }
  auto p = std::make_unique<impl>();
  p->dir = std::move(*dir);
  p->volumePath = std::move(dirPath);
  p->volumePathKnown = !split.elements.empty();
  return std::make_unique<dirStream>(path, std::move(p));
}

result<std::unique_ptr<dirStream>> dirStream::openChild(std::string_view name, const std::string& childPath) const {
  const std::wstring wide = win::widen(name);
  auto child = win::openRelative(p_->dir.get(), wide, folderAccess, FILE_DIRECTORY_FILE, childPath);
  if (!child.ok()) return child.err();
  if (auto err = checkFolder(child->get(), wide, childPath)) return err;
  if (!p_->volumePathKnown) {
    p_->volumePath = win::pathOnVolume(p_->dir.get());
    p_->volumePathKnown = true;
  }
  std::wstring ownPath;
  if (auto err = checkReachedByName(p_->volumePath, child->get(), wide, childPath, ownPath)) return err;
  auto p = std::make_unique<impl>();
  p->dir = std::move(*child);
  p->volumePath = std::move(ownPath);
  p->volumePathKnown = true;
  return std::make_unique<dirStream>(childPath, std::move(p));
}

result<bool> dirStream::next(rawEntry& out) {
  impl& s = *p_;
  while (true) {
    if (s.exhausted) return false;
    if (!s.haveBatch) {
      if (!s.buffer) s.buffer.reset(new std::uint64_t[listingBufferBytes / sizeof(std::uint64_t)]);
      const auto cls = s.restart ? FileIdBothDirectoryRestartInfo : FileIdBothDirectoryInfo;
      if (!GetFileInformationByHandleEx(s.dir.get(), cls, s.buffer.get(), listingBufferBytes)) {
        const DWORD code = GetLastError();
        // The end; a first read of a folder with no entries at all (an empty drive root has no "."
        // either) answers "file not found".
        if (code == ERROR_NO_MORE_FILES || code == ERROR_FILE_NOT_FOUND) {
          s.exhausted = true;
          s.buffer.reset();
          return false;
        }
        return win::sysError("GetFileInformationByHandleEx", path_, code);
      }
      s.restart = false;
      s.haveBatch = true;
      s.offset = 0;
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(s.buffer.get());
    const auto* e = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(bytes + s.offset);
    if (e->NextEntryOffset == 0) {
      s.haveBatch = false;
    } else {
      s.offset += e->NextEntryOffset;
    }
    const int len = static_cast<int>(e->FileNameLength / sizeof(wchar_t));
    const std::wstring_view wname(e->FileName, static_cast<std::size_t>(len));
    if (wname == L"." || wname == L"..") continue;
    toUtf8(e->FileName, len, s.name);
    out.name = s.name;
    // With the reparse attribute, EaSize holds the reparse tag instead.
    const bool reparse = (e->FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    out.kind = kindOf(fileRecord{e->FileAttributes, reparse ? e->EaSize : 0}, std::string_view(s.name));
    out.hasInfo = true;
    out.info.size = e->EndOfFile.QuadPart;
    out.info.modTime = fromFiletime(e->LastWriteTime.QuadPart);
    return true;
  }
}

error dirStream::rewind() {
  impl& s = *p_;
  s.restart = true;
  s.haveBatch = false;
  s.exhausted = false;
  return {};
}

result<entryInfo> dirStream::info(std::string_view name) const {
  std::string full = path_;
  if (full.empty() || !winpath::isSeparator(full.back())) full += '\\';
  full += name;
  auto h = win::openRelative(p_->dir.get(), win::widen(name), FILE_READ_ATTRIBUTES | SYNCHRONIZE, 0, full);
  if (!h.ok()) return h.err();
  FILE_BASIC_INFO basic{};
  FILE_STANDARD_INFO standard{};
  if (!GetFileInformationByHandleEx(h->get(), FileBasicInfo, &basic, sizeof basic) ||
      !GetFileInformationByHandleEx(h->get(), FileStandardInfo, &standard, sizeof standard))
    return win::sysError("GetFileInformationByHandleEx", full, GetLastError());
  entryInfo out;
  out.size = standard.Directory ? 0 : standard.EndOfFile.QuadPart;
  out.modTime = fromFiletime(basic.LastWriteTime.QuadPart);
  return out;
}

result<pathRecord> dirStream::record() const {
  auto rec = win::recordOf(p_->dir.get(), path_);
  if (!rec.ok()) return rec.err();
  FILE_BASIC_INFO basic{};
  if (!GetFileInformationByHandleEx(p_->dir.get(), FileBasicInfo, &basic, sizeof basic))
    return win::sysError("GetFileInformationByHandleEx", path_, GetLastError());
  pathRecord out;
  out.kind = win::classify(*rec);  // opened as a folder: a checked one, or what a configured link led to
  out.info.size = 0;
  out.info.modTime = fromFiletime(basic.LastWriteTime.QuadPart);
  return out;
}

}  // namespace detail

result<folderIdentity> identifyFolder(const std::string& path) {
  if (path.find('\0') != std::string::npos) return win::sysError("open", path, ERROR_INVALID_NAME);
  auto h = win::openByPath(path, FILE_READ_ATTRIBUTES);
  if (!h.ok()) return h.err();
  if (auto err = checkFollowedFolder(h->get(), path)) return err;
  return win::identityOf(h->get(), path);
}

result<pathRecord> statNoFollow(const std::string& path) {
  if (path.find('\0') != std::string::npos) return win::sysError("CreateFile", path, ERROR_INVALID_NAME);
  const win::kernelHandle h = win::ownKernelHandle(
      CreateFileW(win::systemPath(path).c_str(), FILE_READ_ATTRIBUTES, win::shareAll, nullptr, OPEN_EXISTING,
                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!h) return win::sysError("CreateFile", path, GetLastError());
  FILE_ATTRIBUTE_TAG_INFO tag{};
  FILE_BASIC_INFO basic{};
  FILE_STANDARD_INFO standard{};
  const bool ok = GetFileInformationByHandleEx(h.get(), FileAttributeTagInfo, &tag, sizeof tag) &&
                  GetFileInformationByHandleEx(h.get(), FileBasicInfo, &basic, sizeof basic) &&
                  GetFileInformationByHandleEx(h.get(), FileStandardInfo, &standard, sizeof standard);
  const DWORD code = GetLastError();
  if (!ok) return win::sysError("GetFileInformationByHandleEx", path, code);
  pathRecord out;
  out.kind = kindOf(fileRecord{tag.FileAttributes, tag.ReparseTag}, path);
  out.info.size = (out.kind == entryKind::folder) ? 0 : static_cast<std::int64_t>(standard.EndOfFile.QuadPart);
  out.info.modTime = fromFiletime(basic.LastWriteTime.QuadPart);
  return out;
}

bool isLinkInPlace(const std::string& path) {
  auto rec = statNoFollow(path);
  if (!rec.ok()) return false;
  if (rec->kind == entryKind::symlink) return true;
  if (rec->kind != entryKind::folder) return false;
  // The path as the volume knows it ("\\?\C:\Media" -> "\Media"); no verdict for a share.
  // Made whole first ("/" and ".." resolved), as the system names what it opened.
  const std::wstring given = win::systemPath(path);
  std::wstring expected(GetFullPathNameW(given.c_str(), 0, nullptr, nullptr), L'\0');
  const DWORD full = expected.empty() ? 0 : GetFullPathNameW(given.c_str(), static_cast<DWORD>(expected.size()),
                                                                 expected.data(), nullptr);
  if (full == 0 || full >= expected.size()) return false;
  expected.resize(full);
  if (expected.rfind(L"\\\\?\\", 0) == 0) expected.erase(0, 4);
  if (expected.rfind(L"UNC\\", 0) == 0 || expected.size() < 2 || expected[1] != L':') return false;
  expected.erase(0, 2);
  while (expected.size() > 1 && expected.back() == L'\\') expected.pop_back();
  const win::kernelHandle h = win::ownKernelHandle(
      CreateFileW(given.c_str(), FILE_READ_ATTRIBUTES, win::shareAll, nullptr, OPEN_EXISTING,
                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!h) return false;
  std::wstring named = win::pathOnVolume(h.get());
  while (named.size() > 1 && named.back() == L'\\') named.pop_back();
  return !named.empty() && CompareStringOrdinal(named.c_str(), static_cast<int>(named.size()), expected.c_str(),
                                                static_cast<int>(expected.size()), TRUE) != CSTR_EQUAL;
}

}  // namespace haldo::platform
