// A change of the qBittorrent settings (the body of POST /integrations/qb/config): read, checked,
// and saved as the configuration's new qBittorrent section.
#pragma once

#include <string_view>

#include "base/error.h"
#include "store/agent_config.h"
#include "store/config_store.h"

namespace haldo {

struct qbSettingsRequest {
  bool readable = false;  // the body's first JSON value is an object of the settings' keys
  error refusal;          // why the settings cannot be taken (unusable when switched on, or too long); empty when they can
  qbConfig settings;      // as sent (missing keys stay false or ""), the four texts trimmed
};

// Base URL, user name, password and API key are trimmed of Unicode white space before the check; settings that
// are switched off are taken as sent, as long as they are within the size bounds.
qbSettingsRequest readQBSettingsRequest(std::string_view body);

// The first, and the default, is a failure: an outcome nobody filled in never reads as saved.
enum class qbSettingsChangeResult {
  configUnavailable,  // the configuration could not be loaded: nothing changed
  unreadable,         // the body is no object of the settings' keys: nothing changed
  rejected,           // settings unusable, or too long (`reason` says why): nothing changed
  saveFailed,         // changed in memory, but config.json keeps its old content until a later save
  saved,              // the new section is in memory and in config.json
};

struct qbSettingsChange {
  qbSettingsChangeResult result = qbSettingsChangeResult::configUnavailable;
  qbConfig saved;  // the section as saved (normalised), when saved
  error reason;    // when rejected
};

// Loads the configuration, reads `body`, and when the settings are acceptable replaces the whole
// qBittorrent section with them and normalises the record (a section switched off may be emptied
// or filled in by the normalisation), all under the store's lock, then saves it.
qbSettingsChange changeQBSettings(configStore& configs, std::string_view body);

}  // namespace haldo
