// The one reader of the QUORVEL_* environment variables.
#include "common/settings.h"

#include <cstdlib>

namespace quorvel {

const SettingEntry& settingEntry(Setting setting) {
  for (const SettingEntry& entry : kSettings)
    if (entry.setting == setting) return entry;
  return kSettings.front();  // unreachable: every Setting has its row
}

std::optional<std::string> settingValue(Setting setting) {
  const char* value = std::getenv(settingName(setting));
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

std::string settingOrDefault(Setting setting) {
  if (std::optional<std::string> value = settingValue(setting)) return std::move(*value);
  const char* fallback = settingEntry(setting).defaultValue;
  return fallback != nullptr ? fallback : "";
}

void setSetting(Setting setting, const std::string& value) { ::setenv(settingName(setting), value.c_str(), 1); }

Text defaultCommunity() { return fromUtf8(settingOrDefault(Setting::DefaultCommunity)); }

}  // namespace quorvel
