// Folder reading on Windows with the wide-character API throughout, so that any file name works;
// names come back as UTF-8. FindFirstFileExW gives each entry's attributes, reparse tag, size and
// last-write time in the listing itself, so no entry is opened to read its metadata.
#include <windows.h>

#include <vector>

#include "platform/dir_stream.h"
#include "platform/win_path.h"
#include "platform/windows/wide.h"

namespace haldo::platform {

namespace {

// Symbolic links, and junctions / volume mount points (IO_REPARSE_TAG_MOUNT_POINT), are links: they
// point elsewhere and are never a folder to enter. Any other reparse point (cloud placeholder,
// deduplicated file...) is what its directory attribute says.
entryKind classify(DWORD attributes, DWORD reparseTag) {
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
      (reparseTag == IO_REPARSE_TAG_SYMLINK || reparseTag == IO_REPARSE_TAG_MOUNT_POINT))
    return entryKind::symlink;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return entryKind::folder;
  return entryKind::file;
}

std::chrono::system_clock::time_point fromFiletime(std::int64_t ticks) {
  // 100-nanosecond ticks since 1601-01-01.
  constexpr std::int64_t epochDiff = 116444736000000000LL;
  return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::nanoseconds((ticks - epochDiff) * 100)));
}

std::int64_t ticksOf(const FILETIME& ft) {
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
}

// The wide form of `path`, with the \\?\ prefix once it is too long for the plain form.
std::wstring systemPath(const std::string& path) {
  std::wstring w = win::widen(path);
  if (w.size() < 248 || w.rfind(L"\\\\?\\", 0) == 0 || w.rfind(L"\\\\.\\", 0) == 0) return w;
  const DWORD n = GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
  if (n == 0) return w;
  std::wstring full(n, L'\0');
  const DWORD got = GetFullPathNameW(w.c_str(), n, full.data(), nullptr);
  if (got == 0 || got >= n) return w;
  full.resize(got);
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

// UTF-16 to UTF-8 into a reused buffer.
void toUtf8(const wchar_t* s, std::string& out) {
  const int len = static_cast<int>(wcslen(s));
  out.resize(static_cast<std::size_t>(len) * 3);
  const int n = len == 0 ? 0 : WideCharToMultiByte(CP_UTF8, 0, s, len, out.data(), static_cast<int>(out.size()), nullptr, nullptr);
  out.resize(static_cast<std::size_t>(n > 0 ? n : 0));
}

// Opens `path` itself (a link is not followed) and checks that it is a real folder. The handle is
// returned for the caller to keep or close.
result<HANDLE> openRealFolder(const std::string& path, bool hold) {
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | (hold ? 0 : FILE_SHARE_DELETE);
  HANDLE h = CreateFileW(systemPath(path).c_str(), FILE_READ_ATTRIBUTES, share, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return win::sysError("open", path, GetLastError());
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag)) {
    const DWORD code = GetLastError();
    CloseHandle(h);
    return win::sysError("open", path, code);
  }
  if (classify(tag.FileAttributes, tag.ReparseTag) != entryKind::folder) {
    CloseHandle(h);
    return win::sysError("open", path, ERROR_DIRECTORY);
  }
  return h;
}

}  // namespace

namespace detail {

struct dirStream::impl {
  std::wstring pattern;  // the folder's path and "\*"
  HANDLE find = INVALID_HANDLE_VALUE;
  WIN32_FIND_DATAW data{};
  bool pending = false;    // data holds an entry not handed out yet
  bool exhausted = false;
  std::vector<HANDLE> held;  // tail folders kept from being renamed while the stream is open
  std::string name;

  ~impl() {
    if (find != INVALID_HANDLE_VALUE) FindClose(find);
    for (HANDLE h : held) CloseHandle(h);
  }

  error start(const std::string& path) {
    if (find != INVALID_HANDLE_VALUE) FindClose(find);
    pending = exhausted = false;
    find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                            FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE) {
      const DWORD code = GetLastError();
      // A drive root has no "." entry: an empty one answers "file not found".
      if (code == ERROR_FILE_NOT_FOUND) {
        const DWORD attrs = GetFileAttributesW(pattern.substr(0, pattern.size() - 1).c_str());
        if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY)) {
          exhausted = true;
          return {};
        }
      }
      return win::sysError("FindFirstFile", path, code);
    }
    pending = true;
    return {};
  }
};

dirStream::dirStream(std::string path, std::unique_ptr<impl> p) : path_(std::move(path)), p_(std::move(p)) {}
dirStream::~dirStream() = default;

result<std::unique_ptr<dirStream>> dirStream::open(const std::string& path, int linkFreeTail, bool holdTail) {
  // A NUL ends the wide path early for the system ("Movies\0x" read as "Movies"); no name holds one.
  if (path.find('\0') != std::string::npos) return win::sysError("open", path, ERROR_INVALID_NAME);
  auto p = std::make_unique<impl>();
  // Check each of the last elements, outermost first: each must be a real folder, not a link.
  std::vector<std::size_t> ends;
  const std::size_t vol = winpath::volumeNameLen(path);
  std::size_t end = path.size();
  while (end > vol && winpath::isSeparator(path[end - 1])) --end;
  for (int k = 0; k < linkFreeTail && end > vol; ++k) {
    ends.push_back(end);
    while (end > vol && !winpath::isSeparator(path[end - 1])) --end;
    while (end > vol && winpath::isSeparator(path[end - 1])) --end;
  }
  for (auto it = ends.rbegin(); it != ends.rend(); ++it) {
    auto h = openRealFolder(path.substr(0, *it), holdTail);
    if (!h.ok()) return h.err();
    if (holdTail) {
      p->held.push_back(*h);
    } else {
      CloseHandle(*h);
    }
  }
  p->pattern = systemPath(path);
  if (!p->pattern.empty() && p->pattern.back() != L'\\' && p->pattern.back() != L'/') p->pattern += L'\\';
  p->pattern += L'*';
  if (auto err = p->start(path)) return err;
  return std::make_unique<dirStream>(path, std::move(p));
}

result<std::unique_ptr<dirStream>> dirStream::openChild(std::string_view, const std::string& childPath) const {
  return open(childPath, 1, false);
}

result<bool> dirStream::next(rawEntry& out) {
  impl& s = *p_;
  while (true) {
    if (s.exhausted) return false;
    if (!s.pending && !FindNextFileW(s.find, &s.data)) {
      const DWORD code = GetLastError();
      if (code == ERROR_NO_MORE_FILES) {
        s.exhausted = true;
        return false;
      }
      return win::sysError("FindNextFile", path_, code);
    }
    s.pending = false;
    const wchar_t* n = s.data.cFileName;
    if (n[0] == L'.' && (n[1] == 0 || (n[1] == L'.' && n[2] == 0))) continue;
    toUtf8(n, s.name);
    out.name = s.name;
    out.kind = classify(s.data.dwFileAttributes, s.data.dwReserved0);  // dwReserved0: the reparse tag
    out.hasInfo = true;
    out.info.size = static_cast<std::int64_t>((static_cast<std::uint64_t>(s.data.nFileSizeHigh) << 32) |
                                              s.data.nFileSizeLow);
    out.info.modTime = fromFiletime(ticksOf(s.data.ftLastWriteTime));
    return true;
  }
}

error dirStream::rewind() { return p_->start(path_); }

result<entryInfo> dirStream::info(std::string_view name) const {
  std::string full = path_;
  if (full.empty() || !winpath::isSeparator(full.back())) full += '\\';
  full += name;
  WIN32_FILE_ATTRIBUTE_DATA data{};
  // For a link this reads the link's own record.
  if (!GetFileAttributesExW(systemPath(full).c_str(), GetFileExInfoStandard, &data))
    return win::sysError("GetFileAttributesEx", full, GetLastError());
  entryInfo out;
  out.size = static_cast<std::int64_t>((static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
  out.modTime = fromFiletime(ticksOf(data.ftLastWriteTime));
  return out;
}

}  // namespace detail

result<pathRecord> statNoFollow(const std::string& path) {
  if (path.find('\0') != std::string::npos) return win::sysError("CreateFile", path, ERROR_INVALID_NAME);
  HANDLE h = CreateFileW(systemPath(path).c_str(), FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return win::sysError("CreateFile", path, GetLastError());
  FILE_ATTRIBUTE_TAG_INFO tag{};
  FILE_BASIC_INFO basic{};
  FILE_STANDARD_INFO standard{};
  const bool ok = GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag) &&
                  GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic) &&
                  GetFileInformationByHandleEx(h, FileStandardInfo, &standard, sizeof standard);
  const DWORD code = GetLastError();
  CloseHandle(h);
  if (!ok) return win::sysError("GetFileInformationByHandleEx", path, code);
  pathRecord out;
  out.kind = classify(tag.FileAttributes, tag.ReparseTag);
  out.info.size = (out.kind == entryKind::folder) ? 0 : static_cast<std::int64_t>(standard.EndOfFile.QuadPart);
  out.info.modTime = fromFiletime(basic.LastWriteTime.QuadPart);
  return out;
}

}  // namespace haldo::platform
