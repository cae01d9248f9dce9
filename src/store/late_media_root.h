// A media root that was not there when the configuration was loaded: a USB or network drive that
// comes after the service, a library folder made after the install. Its identity is taken the first
// time the root is found, and judged then as the load judges a root; from then on the root must stay
// that folder, exactly as a root found at load must, so a root replaced later (a link put in its
// place) is refused. One record is shared by every copy of the configuration of one load, so the
// first listing or scan that finds the root fixes it for all.
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/log_line.h"
#include "platform/folder_identity.h"

namespace haldo {

class lateMediaRoot {
 public:
  // `root` as configured; `log` hears one line when the root is found (or refused once found).
  lateMediaRoot(std::string root, logLineFn log);
  lateMediaRoot(const lateMediaRoot&) = delete;
  lateMediaRoot& operator=(const lateMediaRoot&) = delete;

  // The folder the root must be, looked for now unless it was found before. While nothing usable is
  // there: the error of looking (the root still missing, or a link in its place, which is never
  // taken), asked again at the next call. A root found
  // and refused (the default media folder, made by another user) stays refused. The identity pointed
  // to never changes and lives as long as this record.
  result<const platform::folderIdentity*> identity();

  const std::string& root() const { return root_; }

 private:
  const std::string root_;
  const logLineFn log_;
  std::mutex mu_;
  std::optional<platform::folderIdentity> found_;  // set once
  error refused_;                                  // set once, instead of found_
  bool linkSaid_ = false;                          // a link in the root's place was logged
};

}  // namespace haldo
