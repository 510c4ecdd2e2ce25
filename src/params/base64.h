// The codec that stores the SNMPv3 passwords: base64 of the text's Windows-1252 bytes.
#pragma once

#include "common/text.h"

namespace quorvel {

Text Base64Encode(TextView text);

// Lenient: missing padding, foreign characters (read as "A") and "=" inside a group are
// accepted. A group whose first place is "=" is failure 5.
Text Base64Decode(TextView text);

}  // namespace quorvel
