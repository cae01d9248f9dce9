#include <windows.h>

#include "platform/files.h"
#include "platform/windows/owner_access.h"
#include "platform/windows/wide.h"
#include "platform/windows/owned_handle.h"

namespace haldo::platform {

namespace {

HANDLE toHandle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

}  // namespace

error makeDirs(const std::string& path, unsigned /*perm: Windows folders inherit their access list*/) {
  std::wstring w = win::widen(path);
  for (auto& c : w)
    if (c == L'/') c = L'\\';
  while (w.size() > 3 && w.back() == L'\\') w.pop_back();
  const DWORD attrs = GetFileAttributesW(w.c_str());
  if (attrs != INVALID_FILE_ATTRIBUTES) {
    if (attrs & FILE_ATTRIBUTE_DIRECTORY) return {};
    return win::sysError("mkdir", path, ERROR_DIRECTORY);
  }
  const auto slash = w.find_last_of(L'\\');
  if (slash != std::wstring::npos && slash > 0 && !(slash == 2 && w[1] == L':')) {
    if (auto err = makeDirs(win::narrow(w.substr(0, slash)), 0755)) return err;
  }
  if (!CreateDirectoryW(w.c_str(), nullptr)) {
    const DWORD code = GetLastError();
    if (code == ERROR_ALREADY_EXISTS) {
      const DWORD a = GetFileAttributesW(w.c_str());
      if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY)) return {};
    }
    return win::sysError("mkdir", path, code);
  }
  return {};
}

bool isNotFound(const error& e) {
  return e.systemCode() == ERROR_FILE_NOT_FOUND || e.systemCode() == ERROR_PATH_NOT_FOUND;
}

bool isExists(const error& e) {
  return e.systemCode() == ERROR_FILE_EXISTS || e.systemCode() == ERROR_ALREADY_EXISTS;
}

// Windows reports ERROR_ACCESS_DENIED also for a file that is still open and awaiting deletion. A
// lasting denial gives the same code, so bound any retries that rest on this answer.
bool isBusy(const error& e) {
  const int c = e.systemCode();
  return c == ERROR_SHARING_VIOLATION || c == ERROR_LOCK_VIOLATION || c == ERROR_ACCESS_DENIED;
}

std::string displayPath(const std::string& path) { return path; }

result<std::string> readFile(const std::string& path) {
  // A folder cannot be opened this way (no backup semantics): it fails with access denied.
  const win::kernelHandle h = win::ownKernelHandle(CreateFileW(win::widen(path).c_str(), GENERIC_READ,
                                                               FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h) return win::sysError("open", path, GetLastError());
  std::string out;
  char buf[16384];
  while (true) {
    DWORD got = 0;
    if (!ReadFile(h.get(), buf, sizeof buf, &got, nullptr)) return win::sysError("read", path, GetLastError());
    if (got == 0) break;
    out.append(buf, got);
  }
  return out;
}

// Without MOVEFILE_COPY_ALLOWED a move to another volume fails instead of turning into a copy, so
// both paths must be on one volume.
error renameReplace(const std::string& from, const std::string& to) {
  if (!MoveFileExW(win::widen(from).c_str(), win::widen(to).c_str(), MOVEFILE_REPLACE_EXISTING))
    return win::sysError("rename " + from, to, GetLastError());
  return {};
}

error removePath(const std::string& path) {
  const std::wstring w = win::widen(path);
  const DWORD attrs = GetFileAttributesW(w.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return win::sysError("remove", path, GetLastError());
  if (attrs & FILE_ATTRIBUTE_DIRECTORY) {
    if (!RemoveDirectoryW(w.c_str())) return win::sysError("remove", path, GetLastError());
    return {};
  }
  // DeleteFileW refuses a read-only file, so the flag is cleared first. Attributes 0x21 become
  // 0x20; 0x01 alone becomes 0, and FILE_ATTRIBUTE_NORMAL is passed instead.
  const bool readOnly = (attrs & FILE_ATTRIBUTE_READONLY) != 0;
  if (readOnly) {
    const DWORD cleared = attrs & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
    if (!SetFileAttributesW(w.c_str(), cleared ? cleared : FILE_ATTRIBUTE_NORMAL))
      return win::sysError("remove", path, GetLastError());
  }
  if (!DeleteFileW(w.c_str())) {
    const DWORD code = GetLastError();
    if (readOnly) SetFileAttributesW(w.c_str(), attrs);  // leave the file as it was
    return win::sysError("remove", path, code);
  }
  return {};
}

// A failed close goes unreported here; call close() to learn of it. The -1 that marks "no handle"
// equals INVALID_HANDLE_VALUE.
newFile::~newFile() {
  if (handle_ != -1) CloseHandle(toHandle(handle_));
}

newFile::newFile(newFile&& other) noexcept
    : handle_(other.handle_), path_(std::move(other.path_)), ownerOnly_(other.ownerOnly_) {
  // Ownership moves with the number: left in place, it would be closed by both destructors.
  other.handle_ = -1;
}

newFile& newFile::operator=(newFile&& other) noexcept {
  if (this != &other) {
    if (handle_ != -1) CloseHandle(toHandle(handle_));
    handle_ = other.handle_;
    path_ = std::move(other.path_);
    ownerOnly_ = other.ownerOnly_;
    other.handle_ = -1;
  }
  return *this;
}

// CREATE_NEW fails when the name is taken, with a code isExists recognises. For ownerOnly the
// access list is given at creation, so the file never exists with the inherited one.
result<newFile> newFile::createExclusive(const std::string& path, bool ownerOnly) {
  std::unique_ptr<win::ownerOnlyDescriptor> descriptor;
  if (ownerOnly) {
    auto d = win::ownerOnlyDescriptor::make();
    if (!d.ok()) return error::wrap("open " + path + ": ", d.err());
    descriptor = std::move(*d);
  }
  // WRITE_DAC and READ_CONTROL let setPermissions replace the access list through this handle.
  HANDLE h = CreateFileW(win::widen(path).c_str(), GENERIC_READ | GENERIC_WRITE | READ_CONTROL | WRITE_DAC,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, descriptor ? descriptor->attributes() : nullptr,
                         CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return win::sysError("open", path, GetLastError());
  newFile f;
  f.handle_ = reinterpret_cast<std::intptr_t>(h);
  f.path_ = path;
  f.ownerOnly_ = ownerOnly;
  return f;
}

bool newFile::isOpen() const { return handle_ != -1; }

// Only the owner-write bit and the group and other bits count. 0600 leaves the file writable and
// restricts it to the owner; 0444 makes it read-only and leaves the access list alone.
error newFile::setPermissions(unsigned perm) {
  if (handle_ == -1) return error("chmod " + path_ + ": file not open");
  FILE_BASIC_INFO info{};
  if (!GetFileInformationByHandleEx(toHandle(handle_), FileBasicInfo, &info, sizeof info))
    return win::sysError("chmod", path_, GetLastError());
  DWORD attrs = info.FileAttributes;
  if (perm & 0200)
    attrs &= ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
  else
    attrs |= FILE_ATTRIBUTE_READONLY;
  if (attrs != info.FileAttributes) {
    // An attributes value of 0 would tell Windows to leave them unchanged, so clearing the last
    // flag needs FILE_ATTRIBUTE_NORMAL.
    info.FileAttributes = attrs ? attrs : FILE_ATTRIBUTE_NORMAL;
    if (!SetFileInformationByHandle(toHandle(handle_), FileBasicInfo, &info, sizeof info))
      return win::sysError("chmod", path_, GetLastError());
  }
  if ((perm & 077) == 0 && !ownerOnly_) return win::restrictToOwner(toHandle(handle_), path_);
  return {};
}

error newFile::write(std::string_view bytes) {
  if (handle_ == -1) return error("write " + path_ + ": file not open");
  while (!bytes.empty()) {
    DWORD written = 0;
    // WriteFile counts in a 32-bit DWORD, so large input goes out in pieces of at most 1 GiB: 2.5
    // GiB takes three full writes.
    const DWORD chunk = bytes.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(bytes.size());
    if (!WriteFile(toHandle(handle_), bytes.data(), chunk, &written, nullptr))
      return win::sysError("write", path_, GetLastError());
    bytes.remove_prefix(written);
  }
  return {};
}

error newFile::flush() {
  if (handle_ == -1) return error("sync " + path_ + ": file not open");
  if (!FlushFileBuffers(toHandle(handle_))) return win::sysError("sync", path_, GetLastError());
  return {};
}

error newFile::close() {
  if (handle_ == -1) return error("close " + path_ + ": file already closed");
  HANDLE h = toHandle(handle_);
  // Reset before the result is known, so neither a second close nor the destructor closes the
  // handle again.
  handle_ = -1;
  if (!CloseHandle(h)) return win::sysError("close", path_, GetLastError());
  return {};
}

}  // namespace haldo::platform
