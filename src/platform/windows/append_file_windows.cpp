#include <windows.h>

#include <algorithm>

#include "platform/append_file.h"
#include "platform/windows/wide.h"

namespace haldo::platform {

appendFile::~appendFile() {
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

appendFile::appendFile(appendFile&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }

appendFile& appendFile::operator=(appendFile&& other) noexcept {
  // Without this test, self-assignment would close the handle and lose it.
  if (this != &other) {
    if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
    handle_ = other.handle_;
    other.handle_ = -1;
  }
  return *this;
}

result<appendFile> appendFile::open(const std::string& path, unsigned /*perm*/) {
  // Append access without FILE_WRITE_DATA makes the system put each write at the current end of
  // file, so write never seeks.
  HANDLE h = CreateFileW(win::widen(path).c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return win::sysError("open", path, GetLastError());
  appendFile f;
  f.handle_ = reinterpret_cast<std::intptr_t>(h);
  return f;
}

bool appendFile::isOpen() const { return handle_ != -1; }

result<std::uint64_t> appendFile::size() const {
  if (handle_ == -1) return error("size: file not open");
  LARGE_INTEGER n{};
  if (!GetFileSizeEx(reinterpret_cast<HANDLE>(handle_), &n)) return win::sysError("size", "", GetLastError());
  return static_cast<std::uint64_t>(n.QuadPart);
}

error appendFile::write(std::string_view bytes, std::size_t& written) {
  written = 0;
  if (handle_ == -1) return error("write: file not open");
  // A synchronous WriteFile may succeed having written fewer bytes than asked (a full volume: wine
  // passes on the short write of the Unix file system): the rest is asked for again, which then fails
  // with the reason (ERROR_DISK_FULL), or is itself answered with nothing written.
  while (written < bytes.size()) {
    const std::size_t rest = bytes.size() - written;
    const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(rest, 1u << 30));
    DWORD n = 0;
    if (!WriteFile(reinterpret_cast<HANDLE>(handle_), bytes.data() + written, ask, &n, nullptr))
      return win::sysError("write", "", GetLastError());
    if (n == 0) return win::sysError("write", "", ERROR_DISK_FULL);
    written += n;
  }
  return {};
}

}  // namespace haldo::platform
