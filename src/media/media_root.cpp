/*
 * Turns the identity kept in the configuration into one of three answers: no check, an error, or a
 * folder to match.
 */
#include "media/media_root.h"

namespace haldo {

mediaRootCheck mediaRootOf(const agentConfig& cfg) {
  mediaRootCheck out;
  if (!cfg.mediaRootIdentity) return out;
  if (!cfg.mediaRootIdentity->ok()) {
    out.err = error::wrap("media root unavailable when the configuration was loaded: ", cfg.mediaRootIdentity->err());
    return out;
  }
  // Borrowed from cfg, which must outlive it.
  out.identity = &cfg.mediaRootIdentity->value();
  return out;
}

}  // namespace haldo
