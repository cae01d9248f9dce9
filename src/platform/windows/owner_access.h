// The owner-only access list of files that hold secrets.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/error.h"

namespace haldo::platform::win {

// A security descriptor whose access list allows full access to the account the process runs under
// and to the Administrators group, and nothing else. The list is protected: it takes in no entries
// inherited from the folder.
class ownerOnlyDescriptor {
 public:
  static result<std::unique_ptr<ownerOnlyDescriptor>> make();

  ownerOnlyDescriptor(const ownerOnlyDescriptor&) = delete;
  ownerOnlyDescriptor& operator=(const ownerOnlyDescriptor&) = delete;

  // For CreateFileW: the file gets the list from its creation on.
  SECURITY_ATTRIBUTES* attributes() { return &attributes_; }
  ACL* acl() { return reinterpret_cast<ACL*>(acl_.data()); }

 private:
  ownerOnlyDescriptor() = default;

  std::vector<BYTE> user_;
  std::vector<BYTE> acl_;
  SECURITY_DESCRIPTOR descriptor_{};
  SECURITY_ATTRIBUTES attributes_{};
};

// Replaces the access list of the open file `h` (opened with WRITE_DAC) by the owner-only list.
// `path` names the file in the error text.
error restrictToOwner(HANDLE h, const std::string& path);

}  // namespace haldo::platform::win
