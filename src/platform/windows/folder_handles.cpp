#include "platform/windows/folder_handles.h"

#include <winternl.h>

#include <cstring>

#include "platform/windows/wide.h"

namespace haldo::platform::win {

namespace {

// ntdll's calls, as winternl.h declares them.
struct ntdllCalls {
  decltype(&NtCreateFile) createFile = nullptr;
  decltype(&RtlNtStatusToDosError) toWin32 = nullptr;
};

template <class F>
F lookUp(HMODULE m, const char* name) {
  return reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(m, name)));
}

const ntdllCalls& ntdll() {
  static const ntdllCalls calls = [] {
    ntdllCalls c;
    if (HMODULE m = GetModuleHandleW(L"ntdll.dll")) {
      c.createFile = lookUp<decltype(&NtCreateFile)>(m, "NtCreateFile");
      c.toWin32 = lookUp<decltype(&RtlNtStatusToDosError)>(m, "RtlNtStatusToDosError");
    }
    return c;
  }();
  return calls;
}

}  // namespace

std::wstring systemPath(const std::string& path) {
  std::wstring w = widen(path);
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

result<kernelHandle> openRelative(HANDLE parent, std::wstring_view name, ACCESS_MASK access, ULONG options,
                                  const std::string& pathForErrors) {
  const ntdllCalls& nt = ntdll();
  if (!nt.createFile || !nt.toWin32) return sysError("open", pathForErrors, ERROR_PROC_NOT_FOUND);
  // One plain name: no separator, no stream (":"), not "." or "..".
  if (name.empty() || name.size() > 32767 || name == L"." || name == L".." ||
      name.find_first_of(L"\\/:") != std::wstring_view::npos)
    return sysError("open", pathForErrors, ERROR_INVALID_NAME);
  std::wstring text(name);
  UNICODE_STRING us;
  us.Buffer = text.data();
  us.Length = us.MaximumLength = static_cast<USHORT>(text.size() * sizeof(wchar_t));
  OBJECT_ATTRIBUTES oa;
  InitializeObjectAttributes(&oa, &us, OBJ_CASE_INSENSITIVE, parent, nullptr);
  IO_STATUS_BLOCK io{};
  HANDLE h = nullptr;
  const NTSTATUS status =
      nt.createFile(&h, access, &oa, &io, nullptr, 0, shareAll, FILE_OPEN,
                    options | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT,
                    nullptr, 0);
  if (status < 0) return sysError("open", pathForErrors, nt.toWin32(status));
  return ownKernelHandle(h);
}

result<kernelHandle> openByPath(const std::string& path, ACCESS_MASK access) {
  kernelHandle h = ownKernelHandle(CreateFileW(systemPath(path).c_str(), access, shareAll, nullptr, OPEN_EXISTING,
                                               FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h) return sysError("open", path, GetLastError());
  return h;
}

result<fileRecord> recordOf(HANDLE h, const std::string& path) {
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag))
    return sysError("GetFileInformationByHandleEx", path, GetLastError());
  return fileRecord{tag.FileAttributes, tag.ReparseTag};
}

std::wstring pathOnVolume(HANDLE h) {
  std::wstring out(MAX_PATH, L'\0');
  for (int i = 0; i < 2; ++i) {
    const DWORD n = GetFinalPathNameByHandleW(h, out.data(), static_cast<DWORD>(out.size()),
                                              FILE_NAME_OPENED | VOLUME_NAME_NONE);
    if (n == 0) return L"";
    if (n < out.size()) {
      out.resize(n);
      return out;
    }
    out.assign(n + 1, L'\0');  // n is the size needed, its terminator included
  }
  return L"";
}

result<folderIdentity> identityOf(HANDLE h, const std::string& path) {
  FILE_ID_INFO id{};
  if (GetFileInformationByHandleEx(h, FileIdInfo, &id, sizeof id)) {
    folderIdentity out;
    out.volume = id.VolumeSerialNumber;
    static_assert(sizeof id.FileId == 16);
    std::memcpy(&out.idLow, id.FileId.Identifier, 8);
    std::memcpy(&out.idHigh, id.FileId.Identifier + 8, 8);
    return out;
  }
  // Before Windows 8, or a file system without 128-bit ids: the 32-bit serial and 64-bit index.
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info)) return sysError("GetFileInformationByHandle", path, GetLastError());
  folderIdentity out;
  out.volume = info.dwVolumeSerialNumber;
  out.idLow = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return out;
}

}  // namespace haldo::platform::win
