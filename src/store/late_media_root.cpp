#include "store/late_media_root.h"

#include "platform/dirs.h"
#include "platform/installation.h"

namespace haldo {

lateMediaRoot::lateMediaRoot(std::string root, logLineFn log) : root_(std::move(root)), log_(std::move(log)) {}

result<const platform::folderIdentity*> lateMediaRoot::identity() {
  {
    std::lock_guard lock(mu_);
    if (found_) return &*found_;
    if (refused_) return refused_;
  }
  // Looked at with no lock held: a root on a drive that does not answer holds only this caller.
  // A root that appears as a link (a junction or mount point on Windows) is not taken: any local user
  // may make the missing name, and a link there would hand the agent's listings a folder of the
  // link maker's choosing, which the identity would then hold for good. It is looked at again at the
  // next call, so the real folder made in its place is taken.
  if (platform::isLinkInPlace(root_)) {
    const std::string why = "refusing " + root_ + " as the media root: it is a link that appeared after the agent "
                            "started (a root configured as a link must be there when the agent starts)";
    bool say = false;
    {
      std::lock_guard lock(mu_);
      say = !linkSaid_;
      linkSaid_ = true;
    }
    if (say) logLine(log_, why);
    return error(why);
  }
  auto id = platform::identifyFolder(root_);
  if (!id.ok()) return id.err();
  // The same judgement as at load: the default media folder must be the agent's own.
  const std::string why = platform::defaultMediaRootDistrust(root_);
  std::string line;
  const platform::folderIdentity* found = nullptr;
  error refused;
  {
    std::lock_guard lock(mu_);
    if (!found_ && !refused_) {
      if (!why.empty()) {
        refused_ = error("refusing " + root_ + " as the media root: " + why);
        line = refused_.text();
      } else {
        found_ = *id;
        line = "media root " + root_ + " is there now; listings and scans use it";
      }
    }
    // Of two callers that found it at once, the first to get here fixes what it is.
    if (found_) found = &*found_;
    refused = refused_;
  }
  if (!line.empty()) logLine(log_, line);
  if (found) return found;
  return refused;
}

}  // namespace haldo
