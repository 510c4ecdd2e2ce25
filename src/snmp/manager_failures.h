// The SNMP manager's failure numbers; the descriptions live beside them in manager_failures.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/failure.h"

namespace quorvel::snmp {

// Numbers 1001..1099 belong to the SNMP manager; they stay clear of the run-time failures
// (5, 6, 9, 13, 94). Each is raised as quorvel::Failure with the description of the table in
// manager_failures.cpp, where "{}" is replaced by the detail given at the point of failure.
namespace manager_failure {
enum Number : int32_t {
  Timeout = 1001,                      // no answer within Timeout seconds
  UnknownHost = 1002,                  // RemoteHost empty or not resolvable
  ErrorStatus = 1003,                  // the agent's error-status, by name
  AuthenticationFailure = 1004,        // usmStatsWrongDigests report
  UnknownUser = 1005,                  // usmStatsUnknownUserNames report
  UnsupportedSecurityLevel = 1006,     // usmStatsUnsupportedSecLevels report
  UnknownAuthenticationProtocol = 1007,
  UnknownEncryptionAlgorithm = 1008,
  TripleDesUnsupported = 1009,         // EncryptionAlgorithm 3 with privacy on
  OidNotIncreasing = 1010,             // the walk would loop
  PrivacyWithoutAuthentication = 1011,
  IndexOutOfRange = 1012,              // ObjValue outside 0..ObjCount-1
  InvalidOid = 1013,                   // Walk's argument is not a dotted OID
  UnknownVersion = 1014,               // SNMPVersion other than 1, 2, 3
  TooManyObjects = 1015,               // more objects than ObjCount can count
  DecryptionError = 1016,              // usmStatsDecryptionErrors report
  NotInTimeWindow = 1017,              // usmStatsNotInTimeWindows, after resync
  PasswordTooShort = 1018,             // SNMPv3 passwords need 8 characters
  UnknownEngineId = 1019,              // usmStatsUnknownEngineIDs report
  EngineFailure = 1020,                // anything else net-snmp reports
  EmptyEngineId = 1021,                // discovery answered without an engine ID
  EmptyBindingList = 1022,             // an answer without variable bindings
  ExceptionInColumn = 1023,            // noSuchObject/noSuchInstance in the walk
  BindingsMismatch = 1024,             // GetNext answered with other than one binding
  WrongValueType = 1025,               // not an integer in ifIndex/ifType/ifOperStatus
  NotAnInterfaceRow = 1026,            // a column object with another suffix length
  MalformedSetting = 1040,             // a QUORVEL_SNMP_* value that is not one
};
}  // namespace manager_failure

// The failure with that number, its description completed with `detail` (UTF-8).
Failure managerFailure(manager_failure::Number number, std::string_view detail = {});

// The time-out failure (1001) of an operation the agent did answer, but not to its end within
// `seconds`: "Timeout: the walk did not end within 2 seconds (cause)".
Failure operationTimeout(std::string_view operation, int32_t seconds, std::string_view cause = {});

// The RFC 3416 name of an error-status value ("tooBig", "noSuchName", ...), "error N" beyond.
std::string errorStatusName(long status);

}  // namespace quorvel::snmp
