// The body of a settings change (POST /integrations/qb/config), read and checked.
#pragma once

#include <string_view>

#include "store/agent_config.h"

namespace haldo {

struct qbSettingsRequest {
  bool readable = false;    // the body's first JSON value is an object of the settings' keys
  bool acceptable = false;  // settings that are switched on are complete, with a base URL that parses
  qbConfig settings;        // as sent (missing keys stay false or ""), the three texts trimmed
};

// Base URL, user name and password are trimmed of Unicode white space before the check; settings that
// are switched off are taken as sent.
qbSettingsRequest readQBSettingsRequest(std::string_view body);

}  // namespace haldo
