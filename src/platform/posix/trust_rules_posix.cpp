/*
 * Judges an owner and mode and words the reason for a refusal. Ownership is checked first, so a
 * wrong owner is reported even when the mode is too open as well.
 */
#include "platform/posix/trust_rules_posix.h"

#include <pwd.h>
#include <sys/stat.h>

#include <cstdio>

namespace haldo::platform::posix {

namespace {

std::string userText(uid_t uid) {
  const passwd* pw = getpwuid(uid);  // the agent's threads do not look users up at the same time
  const std::string id = "uid " + std::to_string(uid);
  return pw && pw->pw_name ? std::string("user ") + pw->pw_name + " (" + id + ")" : id;
}

}  // namespace

std::string modeDistrust(uid_t owner, mode_t mode, uid_t self) {
  if (owner != 0 && owner != self)
    return "it is owned by " + userText(owner) + ", not by root or the agent's own user (" + userText(self) + ")";
  if (mode & (S_IWGRP | S_IWOTH)) {
    char octal[8];
    // The mask drops the file type bits, leaving at most four octal digits: 0100664 prints as 0664
    // and is blamed on the group.
    std::snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(mode & 07777));
    return std::string("its mode ") + octal + " lets " + ((mode & S_IWOTH) ? "everyone" : "its group") + " change it";
  }
  return "";
}

}  // namespace haldo::platform::posix
