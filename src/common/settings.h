// The QUORVEL_* settings: one table of every variable and one reader of the environment.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "common/text.h"

namespace quorvel {

enum class Setting {
  SnmpPort,
  SnmpTimeout,
  SnmpMaxRepetitions,
  SnmpAesKeyExtension,
  SnmpRequestReport,
  DefaultCommunity,
  Trace,
  Registry,
  Community,
  AuthPassword,
  PrivPassword,
};

struct SettingEntry {
  Setting setting;
  const char* name;
  // The value an unset setting stands for, where it is one value; nullptr where the unset
  // setting means something else (syslog, the registry search path) or nothing.
  const char* defaultValue;
};

// Every QUORVEL_* variable the library and the hosts read; README.md's settings table lists the
// same, in this order.
inline constexpr std::array kSettings{
    SettingEntry{Setting::SnmpPort, "QUORVEL_SNMP_PORT", "161"},
    SettingEntry{Setting::SnmpTimeout, "QUORVEL_SNMP_TIMEOUT", "60"},
    SettingEntry{Setting::SnmpMaxRepetitions, "QUORVEL_SNMP_MAX_REPETITIONS", "25"},
    SettingEntry{Setting::SnmpAesKeyExtension, "QUORVEL_SNMP_AES_KEY_EXTENSION", "reeder"},
    SettingEntry{Setting::SnmpRequestReport, "QUORVEL_SNMP_REQUEST_REPORT", nullptr},
    SettingEntry{Setting::DefaultCommunity, "QUORVEL_DEFAULT_COMMUNITY", "public"},
    SettingEntry{Setting::Trace, "QUORVEL_TRACE", nullptr},
    SettingEntry{Setting::Registry, "QUORVEL_REGISTRY", nullptr},
    SettingEntry{Setting::Community, "QUORVEL_COMMUNITY", nullptr},
    SettingEntry{Setting::AuthPassword, "QUORVEL_AUTHPASSWD", nullptr},
    SettingEntry{Setting::PrivPassword, "QUORVEL_PRIVPASSWD", nullptr},
};

const SettingEntry& settingEntry(Setting setting);
inline const char* settingName(Setting setting) { return settingEntry(setting).name; }

// The variable's bytes; an unset and an empty variable are both nothing.
std::optional<std::string> settingValue(Setting setting);

// The variable's bytes, or the table's default when it is unset or empty.
std::string settingOrDefault(Setting setting);

// Sets the variable for the rest of the process (a host passing its options to the library).
void setSetting(Setting setting, const std::string& value);

// QUORVEL_DEFAULT_COMMUNITY as text: the dialog's, the manager's and the hosts' default.
Text defaultCommunity();

}  // namespace quorvel
