// The SNMP manager's failure table: one number, one description each.
#include "snmp/manager_failures.h"

#include <array>
#include <string>

namespace quorvel::snmp {
namespace {

// The time-out's number with a description of what did not end, for an agent that did answer.
constexpr int32_t kOperationTimeout = -int32_t{manager_failure::Timeout};

// One row of the table, found by its number. The description is a pointer to a string literal,
// which lets the whole table be a compile-time constant.
struct FailureEntry {
  int32_t number;
  const char* description;  // "{}" takes the detail
};

// Every failure the manager raises. Descriptions never hold a community or a password.
constexpr std::array kFailures{
    FailureEntry{manager_failure::Timeout, "Timeout: no response from the agent within {} seconds"},
    FailureEntry{kOperationTimeout, "Timeout: {}"},
    FailureEntry{manager_failure::UnknownHost, "Unknown host: '{}'"},
    FailureEntry{manager_failure::ErrorStatus, "The agent answered with error status {}"},
    FailureEntry{manager_failure::AuthenticationFailure,
                 "SNMPv3 authentication failure (wrong authentication password or protocol)"},
    FailureEntry{manager_failure::UnknownUser, "SNMPv3 unknown user name"},
    FailureEntry{manager_failure::UnsupportedSecurityLevel,
                 "SNMPv3 security level not supported by the agent for this user"},
    FailureEntry{manager_failure::UnknownAuthenticationProtocol,
                 "Unknown authentication protocol number {} (1 HMAC-MD5-96, 2 HMAC-SHA-96)"},
    FailureEntry{manager_failure::UnknownEncryptionAlgorithm,
                 "Unknown encryption algorithm number {} (1 DES, 2 AES, 3 3DES, 4 AES192, 5 AES256)"},
    FailureEntry{manager_failure::TripleDesUnsupported, "3DES privacy is not supported by this SNMP engine"},
    FailureEntry{manager_failure::OidNotIncreasing, "The agent returned an OID that does not increase: {}"},
    FailureEntry{manager_failure::PrivacyWithoutAuthentication,
                 "An SNMPv3 privacy password needs an authentication password"},
    FailureEntry{manager_failure::IndexOutOfRange, "Object index {} is out of range"},
    FailureEntry{manager_failure::InvalidOid, "Invalid OID: '{}'"},
    FailureEntry{manager_failure::UnknownVersion, "Unknown SNMP version {} (1 SNMPv1, 2 SNMPv2c, 3 SNMPv3)"},
    FailureEntry{manager_failure::TooManyObjects, "The walk returned more than {} objects"},
    FailureEntry{manager_failure::DecryptionError,
                 "SNMPv3 decryption error (wrong privacy password or algorithm)"},
    FailureEntry{manager_failure::NotInTimeWindow, "SNMPv3 message not in the agent's time window"},
    FailureEntry{manager_failure::PasswordTooShort, "SNMPv3 password too short (at least 8 characters)"},
    FailureEntry{manager_failure::UnknownEngineId, "SNMPv3 unknown engine ID"},
    FailureEntry{manager_failure::EngineFailure, "SNMP failure: {}"},
    FailureEntry{manager_failure::EmptyEngineId, "SNMPv3 discovery failed: the agent answered with an empty engine ID"},
    FailureEntry{manager_failure::EmptyBindingList, "The agent answered without any variable binding"},
    FailureEntry{manager_failure::ExceptionInColumn, "The agent answered {} inside the walked column"},
    FailureEntry{manager_failure::BindingsMismatch, "The agent's answer does not match the request: {}"},
    FailureEntry{manager_failure::WrongValueType, "The agent returned a value of the wrong type: {}"},
    FailureEntry{manager_failure::NotAnInterfaceRow, "The agent returned an object that is not an interface row: {}"},
    FailureEntry{manager_failure::MalformedSetting, "Malformed setting {}"},
};

// Indexed by the error-status value itself, so the order is the protocol's numbering and must not
// change: 0 is noError, 2 noSuchName, 18 inconsistentName. The size is written out, so dropping a
// name would still compile but leave a null pointer at the end.
constexpr std::array<const char*, 19> kErrorStatusNames{
    "noError",    "tooBig",      "noSuchName",        "badValue",           "readOnly",
    "genErr",     "noAccess",    "wrongType",         "wrongLength",        "wrongEncoding",
    "wrongValue", "noCreation",  "inconsistentValue", "resourceUnavailable", "commitFailed",
    "undoFailed", "authorizationError", "notWritable", "inconsistentName"};

// Looks the number up and fills in the detail. The number is also what the Failure carries, which
// is why operationTimeout takes only the description from the result for its negative key.
Failure failureOfTable(int32_t number, std::string_view detail) {
  std::string text = "SNMP failure {}";
  // The scan does not stop at a match, so were a number listed twice, the later entry would win. A
  // number that is not listed keeps the general text above.
  for (const auto& entry : kFailures)
    if (entry.number == number) text = entry.description;
  // Only the first "{}" is replaced, and the inserted detail is not searched again, so braces
  // inside it stay as they are. An empty detail just removes the braces, giving "Unknown host:
  // ''", and a description without braces ignores the detail.
  if (auto at = text.find("{}"); at != std::string::npos) text.replace(at, 2, detail);
  return Failure(number, fromUtf8(text));
}

}  // namespace

Failure managerFailure(manager_failure::Number number, std::string_view detail) { return failureOfTable(number, detail); }

// Callers see number 1001 for both kinds of time-out; only the text tells them apart. "the
// discovery" with 5 seconds and no cause gives "Timeout: the discovery did not end within 5
// seconds".
Failure operationTimeout(std::string_view operation, int32_t seconds, std::string_view cause) {
  std::string detail = std::string(operation) + " did not end within " + std::to_string(seconds) + " seconds";
  if (!cause.empty()) detail += " (" + std::string(cause) + ")";
  // The lookup uses -1001 to reach the second time-out text, then the failure is built anew with
  // 1001 so that the negative key does not leave this source.
  return Failure(manager_failure::Timeout, failureOfTable(kOperationTimeout, detail).description());
}

std::string errorStatusName(long status) {
  // The sign is tested before the cast, since a negative status would turn into a huge unsigned
  // index.
  if (status >= 0 && static_cast<size_t>(status) < kErrorStatusNames.size())
    return kErrorStatusNames[static_cast<size_t>(status)];
  // Reached for values outside 0 to 18: 19 gives "error 19" and -1 gives "error -1".
  return "error " + std::to_string(status);
}

}  // namespace quorvel::snmp
