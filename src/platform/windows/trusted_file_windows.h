// Reading state.json and config.json on Windows through the security calls it makes, gathered in
// one table so that a test can stand in for what wine cannot show (wine keeps no access list on
// disk: it derives one from the Unix mode bits) and see every call with its arguments.
#pragma once

#include <windows.h>
// windows.h first: aclapi.h needs its types.
#include <aclapi.h>

#include <string>

#include "base/error.h"
#include "platform/windows/trust_rules.h"

namespace haldo::platform::win {

struct fileSecurityCalls {
  decltype(&::GetSecurityInfo) getSecurityInfo = ::GetSecurityInfo;
  decltype(&::ReOpenFile) reOpenFile = ::ReOpenFile;
  decltype(&::SetSecurityInfo) setSecurityInfo = ::SetSecurityInfo;
  bool (*isUserAccount)(PSID sid) = win::isUserAccount;
};

// readTrustedFile, making its security calls through `calls`. A file whose list is the one an
// earlier agent's elevated console run left (formerConsoleAccount) is taken over first, through a
// second handle to the same open file: owner Administrators (when the account owned it) and the
// owner-only list of SYSTEM and Administrators. When that cannot be done (a run without the rights)
// the file is refused as any other.
result<std::string> readTrustedFile(const std::string& path, const fileSecurityCalls& calls);

}  // namespace haldo::platform::win
