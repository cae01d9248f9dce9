/*
 * Decodes a settings body, trims its texts and then judges them, leaving any refusal to the caller
 * through two flags.
 */
#include "qb/qb_settings_request.h"

#include "platform/unicode.h"
#include "qb/qb_settings.h"
#include "store/config_file.h"
#include "json/json_read.h"

namespace haldo {

namespace {

bool acceptableSettings(const qbConfig& c) {
  if (!c.Enabled) return true;
  if (c.BaseURL.empty() || c.Username.empty() || c.Password.empty()) return false;
  return !checkBaseURL(c.BaseURL);
}

}  // namespace

qbSettingsRequest readQBSettingsRequest(std::string_view body) {
  qbSettingsRequest out;
  if (json::decodeFirstValue(body, out.settings, describeQBConfig)) return out;
  out.readable = true;
  qbConfig& next = out.settings;
  // Trimming must precede the check: a user name of blanks becomes "" and counts as missing,
  // whereas validateQBConfig later tests texts untrimmed.
  next.BaseURL = platform::trimUnicodeSpace(next.BaseURL);
  next.Username = platform::trimUnicodeSpace(next.Username);
  next.Password = platform::trimUnicodeSpace(next.Password);
  out.acceptable = acceptableSettings(next);
  return out;
}

}  // namespace haldo
