// The owner-only access list of files that hold secrets.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "base/error.h"

namespace haldo::platform::win {

// A security descriptor with a protected access list (it takes in no entries inherited from the
// folder above) of full-access entries only.
class ownerOnlyDescriptor {
 public:
  // For files that hold secrets (config.json): SYSTEM and the Administrators group, whoever runs the
  // agent (the service, or an administrator's elevated console run), so the file reads the same to
  // both; nothing is passed on.
  static result<std::unique_ptr<ownerOnlyDescriptor>> make();
  // For the data folder and its logs\: SYSTEM and the Administrators group, and these two entries
  // are inherited by everything created inside (files and folders). Ordinary users get no entry, so
  // they can neither read the agent's files nor put their own there.
  static result<std::unique_ptr<ownerOnlyDescriptor>> forDataFolder();

  ownerOnlyDescriptor(const ownerOnlyDescriptor&) = delete;
  ownerOnlyDescriptor& operator=(const ownerOnlyDescriptor&) = delete;

  // For CreateFileW: the file gets the list from its creation on.
  SECURITY_ATTRIBUTES* attributes() { return &attributes_; }
  ACL* acl() { return reinterpret_cast<ACL*>(acl_.data()); }

 private:
  ownerOnlyDescriptor() = default;
  // Builds the list from `first` and the Administrators group.
  static result<std::unique_ptr<ownerOnlyDescriptor>> build(std::vector<BYTE> first, BYTE aceFlags);

  std::vector<BYTE> user_;
  std::vector<BYTE> acl_;
  SECURITY_DESCRIPTOR descriptor_{};
  SECURITY_ATTRIBUTES attributes_{};
};

// The security identifier of the account the process runs under.
error processUserSid(std::vector<BYTE>& sid);

// Replaces the access list of the open file `h` (opened with WRITE_DAC) by the owner-only list of
// ownerOnlyDescriptor::make.
// `path` names the file in the error text.
error restrictToOwner(HANDLE h, const std::string& path);

}  // namespace haldo::platform::win
