#include "qb/qb_settings_request.h"

#include "platform/unicode.h"
#include "qb/qb_settings.h"
#include "store/config_file.h"
#include "json/json_read.h"

namespace haldo {

qbSettingsRequest readQBSettingsRequest(std::string_view body) {
  qbSettingsRequest out;
  if (json::decodeFirstValue(body, out.settings, describeQBConfig)) return out;
  out.readable = true;
  qbConfig& next = out.settings;
  next.BaseURL = platform::trimUnicodeSpace(next.BaseURL);
  next.Username = platform::trimUnicodeSpace(next.Username);
  next.Password = platform::trimUnicodeSpace(next.Password);
  next.APIKey = platform::trimUnicodeSpace(next.APIKey);
  // Settings switched off are taken unchecked, but not of any size: they are stored and echoed too.
  out.refusal = next.Enabled ? checkQBSettings(next) : checkQBSettingsSize(next);
  return out;
}

qbSettingsChange changeQBSettings(configStore& configs, std::string_view body) {
  if (configs.ensure()) return {qbSettingsChangeResult::configUnavailable, {}, {}};
  qbSettingsRequest req = readQBSettingsRequest(body);
  if (!req.readable) return {qbSettingsChangeResult::unreadable, {}, {}};
  if (req.refusal) return {qbSettingsChangeResult::rejected, {}, std::move(req.refusal)};
  auto saved = configs.update([&req](agentConfig& c) {
    c.QBittorrent = req.settings;
    normalizeConfig(c);
  });
  if (!saved.ok()) return {qbSettingsChangeResult::saveFailed, {}, {}};
  return {qbSettingsChangeResult::saved, saved->QBittorrent, {}};
}

}  // namespace haldo
