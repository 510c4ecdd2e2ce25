// Finding the library, making the check object and calling it by name.
#include "host/check_session.h"

#include <unistd.h>

#include <system_error>

#include "com/registry.h"
#include "com/variant.h"
#include "common/failure.h"
#include "plugin/duvozeviz_interface.h"
#include "com/failure_text.h"

namespace quorvel::host {
namespace fs = std::filesystem;
using com::Variant;

// A given registry replaces the search path and is not added to it. ownLibrary stays empty here,
// so createCheckObject skips that place unless the caller fills it in, as check_quorvel does.
LibrarySearch librarySearch(const std::optional<fs::path>& registry) {
  LibrarySearch search;
  search.registries = registry ? std::vector<fs::path>{*registry} : com::registrySearchPath();
  return search;
}

com::ActivatedObject createCheckObject(const LibrarySearch& search, std::string* foundIn) {
  // A registry this user cannot read (a HOME left over from another user) does not hide the
  // ones after it; it is named when no place has the class.
  std::string unreadable;
  for (const fs::path& registry : search.registries) {
    // Read once: the library loaded is the one this reading found.
    std::optional<com::ClassRegistration> found;
    try {
      found = com::registeredClass(kDuvozevizProgId, registry);
    } catch (const com::ActivationError& e) {
      unreadable += std::string("; ") + e.what();
      continue;
    }
    if (!found) continue;
    if (foundIn) *foundIn = "the library registered in " + registry.string();
    return com::activateFromLibrary(found->library, found->clsid, kDuvozevizProgId);
  }
  throw com::ActivationError(com::notRegistered(kDuvozevizProgId, search.registries) + unreadable);
}

namespace {

void putProperties(IDispatch* object, const Text& address, std::optional<int32_t> timeout, const Text& parameter) {
  com::putProperty(object, u"qx_hostname", Variant::fromText(address));
  // Without a time-out the property is not touched, and the object keeps its own value.
  if (timeout) com::putProperty(object, u"qx_timeout", Variant::fromInt32(*timeout));
  com::putProperty(object, u"qx_parameter", Variant::fromText(parameter));
}

// The failure becomes a runtime_error, which check_quorvel reports as UNKNOWN before it has chosen
// a status to keep.
Text parameterOf(IDispatch* object) {
  try {
    return com::variantToText(*com::getProperty(object, u"qx_parameter"));
  } catch (const Failure&) {
    throw std::runtime_error("the check object left a qx_parameter without a text form; the state is kept");
  }
}

}  // namespace

CheckRun runCheck(IDispatch* object, const Text& address, std::optional<int32_t> timeout, const Text& parameter) {
  putProperties(object, address, timeout, parameter);
  CheckRun run;
  // A true VARIANT_BOOL is -1, not 1, hence the comparison with VARIANT_FALSE.
  run.outcome = com::callMethod(object, u"qx_docheck")->boolVal != VARIANT_FALSE;
  run.result = com::variantToText(*com::getProperty(object, u"qx_result"));
  // Read only after qx_docheck, because check_quorvel takes the new "@@PSTAT" from this text.
  run.parameter = parameterOf(object);
  return run;
}

Text showDialog(IDispatch* object, const Text& address, std::optional<int32_t> timeout, const Text& parameter) {
  putProperties(object, address, timeout, parameter);
  com::callMethod(object, u"qx_showGUI");
  return parameterOf(object);
}

bool isFailedCheck(TextView result) { return isFailureText(result) && !result.ends_with(u"\r\n"); }

}  // namespace quorvel::host
