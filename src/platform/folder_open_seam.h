// Test seam of the folder reading: a hook called with a folder's path (the agent's Windows form)
// each time a listing or a walk is about to open a folder, before the system is asked. A test sets
// it to block for a chosen folder, standing for a folder whose file system does not answer (an
// offline network share, a cloud placeholder, a user's FUSE mount): the product never sets it, and
// without it the folder reading pays one relaxed atomic load per folder opened.
#pragma once

#include <functional>
#include <string_view>

namespace haldo::platform {

using folderOpenHook = std::function<void(std::string_view path)>;

// Sets the hook; an empty function removes it. Calls already inside the old hook go on in it.
void setFolderOpenHook(folderOpenHook hook);

// Called by the folder reading before it opens the folder `path`.
void beforeFolderOpen(std::string_view path);

}  // namespace haldo::platform
