// GUIDs as registry text: "{9ACFCF5E-837E-49C8-8783-DE401B2E9FC2}".
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "com/com.h"

namespace quorvel::com {

// Upper-case hexadecimal in braces, as the Windows registry writes them.
std::string guidText(const GUID& guid);

// Accepts the braced or bare form in either letter case.
std::optional<GUID> parseGuid(std::string_view text);

}  // namespace quorvel::com
