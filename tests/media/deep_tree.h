// A chain of folders far deeper than the system's classic path limits allow to name in one go
// ("d\d\d\...\d\f.mkv" below a root), made and removed one level at a time; and a way to run code on
// a thread with a small stack, to show that something does not need a deep one.
#pragma once

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <vector>
#endif

namespace haldo::testing {

// `depth` nested folders named "d" below `root`, the last holding "f.mkv" of `fileBytes` bytes.
class deepTree {
 public:
  deepTree(const std::string& root, int depth, std::size_t fileBytes) : root_(root), depth_(depth) {
#ifdef _WIN32
    std::wstring path = longPath(root);
    for (int i = 0; i < depth; ++i) {
      path += L"\\d";
      if (!CreateDirectoryW(path.c_str(), nullptr)) throw std::runtime_error("CreateDirectoryW failed");
    }
    HANDLE h = CreateFileW((path + L"\\f.mkv").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("CreateFileW failed");
    const std::string bytes(fileBytes, 'x');
    DWORD wrote = 0;
    WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &wrote, nullptr);
    CloseHandle(h);
#else
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);
    for (int i = 0; i < depth && fd >= 0; ++i) {
      ::mkdirat(fd, "d", 0755);
      const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY);
      ::close(fd);
      fd = next;
    }
    if (fd < 0) throw std::runtime_error("cannot make the deep tree");
    const int file = ::openat(fd, "f.mkv", O_WRONLY | O_CREAT | O_EXCL, 0644);
    const std::string bytes(fileBytes, 'x');
    if (file < 0 || ::write(file, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
      throw std::runtime_error("cannot write the deep file");
    ::close(file);
    ::close(fd);
#endif
  }

  ~deepTree() {
#ifdef _WIN32
    std::wstring path = longPath(root_);
    for (int i = 0; i < depth_; ++i) path += L"\\d";
    DeleteFileW((path + L"\\f.mkv").c_str());
    for (int i = 0; i < depth_; ++i) {
      RemoveDirectoryW(path.c_str());
      path.resize(path.size() - 2);
    }
#else
    std::vector<int> fds{::open(root_.c_str(), O_RDONLY | O_DIRECTORY)};
    while (static_cast<int>(fds.size()) <= depth_ && fds.back() >= 0)
      fds.push_back(::openat(fds.back(), "d", O_RDONLY | O_DIRECTORY));
    if (fds.back() >= 0) ::unlinkat(fds.back(), "f.mkv", 0);
    for (std::size_t i = fds.size(); i-- > 0;) {
      if (i + 1 < fds.size()) ::unlinkat(fds[i], "d", AT_REMOVEDIR);
      if (fds[i] >= 0) ::close(fds[i]);
    }
#endif
  }
  deepTree(const deepTree&) = delete;
  deepTree& operator=(const deepTree&) = delete;

 private:
#ifdef _WIN32
  static std::wstring longPath(const std::string& root) {
    return L"\\\\?\\" + std::filesystem::path(std::u8string(root.begin(), root.end())).wstring();
  }
#endif
  std::string root_;
  int depth_;
};

// Runs `body` on a new thread whose stack holds `stackBytes`, and waits for it to end.
inline void runOnSmallStack(std::size_t stackBytes, const std::function<void()>& body) {
#ifdef _WIN32
  HANDLE t = CreateThread(
      nullptr, stackBytes,
      [](void* p) -> DWORD {
        (*static_cast<const std::function<void()>*>(p))();
        return 0;
      },
      const_cast<std::function<void()>*>(&body), STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (!t) throw std::runtime_error("CreateThread failed");
  WaitForSingleObject(t, INFINITE);
  CloseHandle(t);
#else
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, stackBytes);
  pthread_t t;
  const int rc = pthread_create(
      &t, &attr,
      [](void* p) -> void* {
        (*static_cast<const std::function<void()>*>(p))();
        return nullptr;
      },
      const_cast<std::function<void()>*>(&body));
  pthread_attr_destroy(&attr);
  if (rc != 0) throw std::runtime_error("pthread_create failed");
  pthread_join(t, nullptr);
#endif
}

}  // namespace haldo::testing
