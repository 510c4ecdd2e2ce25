// One check object through the binary interface: found by its ProgID, its properties set, qx_docheck.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "com/activation.h"
#include "common/text.h"

namespace quorvel::host {

// Where the library is looked for: the registries in order.
struct LibrarySearch {
  std::vector<std::filesystem::path> registries;
};

// --registry FILE alone when given, else the registry search path (QUORVEL_REGISTRY, the
// user's, the system's).
LibrarySearch librarySearch(const std::optional<std::filesystem::path>& registry);

// quorvel.duvozeviz made from the first place that has it; ActivationError when none has.
com::ActivatedObject createCheckObject(const LibrarySearch& search, std::string* foundIn = nullptr);

struct CheckRun {
  bool outcome = false;
  Text result;
  Text parameter;
};

// Sets qx_hostname, qx_timeout (when given) and qx_parameter, calls qx_docheck and reads back.
CheckRun runCheck(IDispatch* object, const Text& address, std::optional<int32_t> timeout, const Text& parameter);

// Sets the properties the dialog shows and reads back qx_parameter after qx_showGUI.
Text showDialog(IDispatch* object, const Text& address, std::optional<int32_t> timeout, const Text& parameter);

// The hosts' rule for a result that reports a failure: a failure text by the check's own rule
// that does not end in CR LF, as every change report does (its first interface may well be
// called "ERR something").
bool isFailedCheck(TextView result);

}  // namespace quorvel::host
