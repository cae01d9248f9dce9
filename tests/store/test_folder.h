// A fresh folder per test under the system's temporary folder, removed afterwards, with small helpers
// to read, write and list files in it.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include <algorithm>

namespace haldo::testing {

class testFolder {
 public:
  testFolder() {
    namespace fs = std::filesystem;
    static std::atomic<int> counter{0};
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    root_ = fs::temp_directory_path() /
            ("haldo-test-" + std::to_string(stamp) + "-" + std::to_string(counter++));
    fs::create_directories(root_);
  }
  ~testFolder() {
    namespace fs = std::filesystem;
    std::error_code ec;
    // Read-only files would stop the removal on Windows.
    for (auto it = fs::recursive_directory_iterator(root_, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(root_, ec);
  }
  testFolder(const testFolder&) = delete;
  testFolder& operator=(const testFolder&) = delete;

  // The folder as the agent names it.
  std::string path() const { return root_.string(); }
  // A file or folder in it, as the agent names it (joined with a backslash, as the agent does).
  std::string file(const std::string& name) const { return path() + "\\" + name; }
  std::filesystem::path fsPath(const std::string& name) const { return root_ / name; }

  std::string read(const std::string& name) const {
    std::ifstream in(fsPath(name), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  void write(const std::string& name, const std::string& content) const {
    std::ofstream out(fsPath(name), std::ios::binary | std::ios::trunc);
    out << content;
  }
  bool exists(const std::string& name) const { return std::filesystem::exists(fsPath(name)); }

  // The names in the folder, sorted.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(root_)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  std::filesystem::path root_;
};

}  // namespace haldo::testing
