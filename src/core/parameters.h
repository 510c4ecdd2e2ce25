// The parameter string as one typed schema: its keys, reading its items, and writing it with or
// without its secrets. The check, the dialog, both hosts and the state files all go through it.
#pragma once

#include <cstdint>

#include "common/text.h"

namespace quorvel::core {

// Every key the parameter string holds. A check's configuration is written in this order (from
// PortTypes to FormatVersion); what the check remembers comes after it.
enum class Key {
  PortTypes,      // "PTYPE": "ALL", or "6" for ethernetCsmacd only
  IncludeTotal,   // "ITNP": flag, the count of all interfaces in the result
  Version,        // "SVER": "v1", "v2" or "v3"
  Reset,          // "RPS": flag, remember every new status list
  Community,      // "COMS": secret
  Range,          // "IRG": "ALL" or positions
  User,           // "USR"
  AuthPassword,   // "PWD": secret, base64 of its Windows-1252 bytes
  AuthProtocol,   // "AUP": 1 MD5, 2 SHA, 3 to 6 SHA-2
  PrivPassword,   // "PRP": secret, base64 as PWD
  PrivAlgorithm,  // "ENP": 1 DES, 2 AES, 3 3DES, 4 to 9 AES192/AES256
  Debug,          // "DBG": flag, the debug trace
  FormatVersion,  // "SWPCV": "1"
  Status,         // "@@PSTAT": the status list the next check compares with
  Indexes,        // "@@PIDX": the interface of each of its positions, in runs
  CheckId,        // "CHECKID": check_quorvel's state files, the identity of the options
  // check_quorvel's state files also keep what its memory line does:
  AdminStatus,    // "@@PADM": the admin status of each remembered interface
  Uptime,         // "@@PUPT": the switch's sysUpTime the check saw
  CheckedAt,      // "@@PTIME": when it saw it, seconds since the epoch
  NameHashes,     // "@@PNAME": a short hash of each one's name and type
  Seen,           // "@@PSEEN": the statuses the check saw where they differ from the remembered
  Repetitions,    // "@@PREP": the request size it ended with
};

// The key's name in the string.
TextView keyName(Key key);

// The items as they are read: each on its own, so that a caller that numbers its steps reads them
// in its own order, under its own labels.
Text item(TextView parameter, Key key);            // the value as it stands, "" when missing
bool flagItem(TextView parameter, Key key);        // exactly "T"
double numberItem(TextView parameter, Key key);    // the leading number, 0 when none
Text passwordItem(TextView parameter, Key key);    // decoded; failure 5 for a value that does not decode

// A copy in which the item holds `value` (appended when missing).
Text withItem(TextView parameter, Key key, TextView value);

// A copy holding the remembered status list and, right after it, the interface of each position.
Text withRemembered(TextView parameter, TextView status, TextView indexes);

// The configuration the dialog's OK writes.
struct CheckParameters {
  Text portTypes = u"ALL";
  bool includeTotal = false;
  Text version = u"v2";
  bool reset = false;
  Text community;
  Text range = u"ALL";
  Text user;
  Text authPassword;  // in clear; written encoded
  int32_t authProtocol = 1;
  Text privPassword;  // in clear; written encoded
  int32_t privAlgorithm = 1;
  bool debug = false;
};

enum class Secrets { Included, LeftOut };

// "#PTYPE=...#SWPCV=1#": every item of the configuration, in order; with the secrets left out,
// their items are there, empty (for a file that need not hold them).
Text formatParameters(const CheckParameters& parameters, Secrets secrets = Secrets::Included);

}  // namespace quorvel::core
