// Whether the service manager started this process, decided once before the verb is read.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

namespace haldo::platform::win {

enum class launchOrigin {
  serviceManager,         // parent is services.exe in session 0: the Windows rule
  maybeServiceManager,    // parent is services.exe in another session (wine), or the parent could not be read
  console,                // any other parent: a console or another program
};

struct parentProcess {
  std::wstring image;               // file name of the parent's executable, e.g. "services.exe"
  std::optional<DWORD> sessionId;   // empty when the system refused to tell
};

// The decision from what is known about the parent; `parent` is empty when the process list
// could not be read.
launchOrigin classifyLaunch(const std::optional<parentProcess>& parent);

// Reads this process's parent from the system and classifies it.
launchOrigin detectLaunch();

}  // namespace haldo::platform::win
