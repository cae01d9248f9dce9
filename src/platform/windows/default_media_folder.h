// The default media folder the service makes for itself when it is missing (an installation without
// the setup, the MSI), with the list that lets users add media but not replace the folder. Only the
// installation code and its tests use it.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace haldo::platform::win {

// Makes the media folder `folder` with its access list when it is missing; one that is a link or
// that someone else owns is moved aside to <folder>.untrusted-<date>-<time> first. What is found in
// its place afterwards (made in the moment between the two by another user) is judged again on a
// handle on the object itself and moved aside again, at most three times. `beforeCreate` runs in
// that moment each time (tests put someone else's folder there). The log lines.
std::vector<std::string> completeMediaFolder(const std::string& folder,
                                             const std::function<void()>& beforeCreate = {});

// Why the object at `w`, judged on a handle opened on the object itself (a link, never what it leads
// to), is not a media folder the agent may take: "" when it is a folder that SYSTEM, the
// Administrators or the agent's account own.
std::string mediaFolderDistrust(const std::wstring& w);

}  // namespace haldo::platform::win
