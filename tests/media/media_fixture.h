// A small media tree in a fresh temporary folder, built by the test and removed afterwards. Names
// and relative paths are UTF-8 with "/" separators; rootText() is the root in the agent's form.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <system_error>

#include "store/agent_config.h"

namespace haldo::testing {

inline std::filesystem::path utf8Path(const std::string& s) {
  return std::filesystem::path(std::u8string(s.begin(), s.end()));
}

inline std::string pathText(const std::filesystem::path& p) {
  const std::u8string u = p.u8string();
  return std::string(u.begin(), u.end());
}

class mediaTree {
 public:
  mediaTree() {
    std::random_device rd;
    const auto base = std::filesystem::temp_directory_path();
    for (int i = 0;; ++i) {
      root_ = base / ("haldo-media-test-" + std::to_string(rd()) + "-" + std::to_string(i));
      if (std::filesystem::create_directory(root_)) break;
    }
  }
  ~mediaTree() {
    std::error_code ec;
    std::filesystem::permissions(root_, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(root_, ec);
  }
  mediaTree(const mediaTree&) = delete;
  mediaTree& operator=(const mediaTree&) = delete;

  std::string rootText() const { return pathText(root_); }
  std::filesystem::path at(const std::string& rel) const { return rel.empty() ? root_ : root_ / utf8Path(rel); }
  std::string textAt(const std::string& rel) const { return pathText(at(rel)); }

  void folder(const std::string& rel) const { std::filesystem::create_directories(at(rel)); }

  void file(const std::string& rel, std::size_t bytes = 0) const {
    const auto p = at(rel);
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    out << std::string(bytes, 'x');
  }

  // Sets the last-write time of an entry to a UTC instant.
  void touch(const std::string& rel, std::chrono::system_clock::time_point t) const {
    std::filesystem::last_write_time(at(rel), std::chrono::file_clock::from_sys(t));
  }

 private:
  std::filesystem::path root_;
};

// The configuration the agent writes on its first start, with `root` as the media root.
inline agentConfig defaultTestConfig(const std::string& root) {
  agentConfig cfg;
  cfg.MediaRoot = root;
  cfg.Scan.MaxDepth = 8;
  cfg.Scan.IncludeExtensions = {".mp4", ".mkv", ".mp3", ".flac", ".jpg", ".png"};
  cfg.Scan.ExcludeDirs = std::vector<std::string>{"$RECYCLE.BIN", "System Volume Information"};
  cfg.Scan.FollowSymlinks = false;
  cfg.QBittorrent = {true, "http://127.0.0.1:8080", "SET_VALUE", "SET_VALUE"};
  return cfg;
}

}  // namespace haldo::testing
