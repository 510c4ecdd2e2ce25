// Loading the dialog module, and the library's side of the module interface: trace, library-wide
// value, the check object's properties, its form's turn and SNMPMgr1, each call closed against
// exceptions.
#include "plugin/dialog_module.h"

#include <dlfcn.h>

#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "common/failure.h"
#include "common/library_values.h"
#include "common/numbers.h"
#include "common/shared_object.h"
#include "common/trace.h"
#include "common/version.h"
#include "dialog/module_interface.h"
#include "plugin/internal/test_hooks.h"
#include "plugin/own_file.h"
#include "poll/frmmain_poll.h"
#include "snmp/netsnmp_manager.h"

namespace quorvel::plugin {
namespace {
namespace module = dialog::module;

// ---- The library's side of the interface --------------------------------------------------------

int32_t report(module::FailureOut* out, const Failure& failure) noexcept {
  if (out != nullptr) {
    out->number = failure.number();
    out->description.assign(out->description.owner, failure.description().data(), failure.description().size());
  }
  return module::kFailed;
}

// Runs `action`; whatever it throws becomes a failure for the module, never an exception there.
template <typename Action>
int32_t guarded(module::FailureOut* failure, Action&& action) noexcept {
  try {
    action();
    return module::kDone;
  } catch (const Failure& f) {
    return report(failure, f);
  } catch (const std::exception& e) {
    try {
      return report(failure, Failure::internalError(fromUtf8(e.what())));
    } catch (...) {
    }
  } catch (...) {
  }
  try {
    return report(failure, Failure::internalError(Text()));
  } catch (...) {
  }
  if (failure != nullptr) failure->number = failure_number::InternalError;
  return module::kFailed;
}

// `form` is the pointer showDialog put into the request, so the cast holds for a poll::frmmain
// only. SNMPMgr1 makes the manager on first use and throws when there is none, hence the calls
// from inside guarded().
snmp::SnmpManager& manager(void* form) { return static_cast<poll::frmmain*>(form)->SNMPMgr1(); }

void trace(module::TextRef line) noexcept {
  try {
    // Views the module's characters without copying them. A line that cannot be traced is dropped,
    // since there is no failure to report it through.
    DebugTrace(TextView(line.data, line.size));
  } catch (...) {
  }
}

void storeCurrentParameter(module::TextRef value) noexcept {
  try {
    // Takes no form: the value belongs to the whole library, not to one check object.
    setCurrentParameter(module::fromRef(value));
  } catch (...) {
  }
}

int32_t setText(void* form, module::ManagerText property, module::TextRef value, module::FailureOut* failure) noexcept {
  return guarded(failure, [&] {
    // The manager is fetched before the property is looked at, so a form without one fails with 91
    // even for an unknown property.
    snmp::SnmpManager& m = manager(form);
    const Text text = module::fromRef(value);
    switch (property) {
      case module::ManagerText::RemoteHost: return m.setRemoteHost(text);
      case module::ManagerText::Community: return m.setCommunity(text);
      case module::ManagerText::User: return m.setUser(text);
      case module::ManagerText::AuthenticationPassword: return m.setAuthenticationPassword(text);
      case module::ManagerText::EncryptionPassword: return m.setEncryptionPassword(text);
    }
    // Each case returns from the lambda, so only a number that matches no enumerator gets here;
    // nothing has been set then.
    throw Failure::invalidArgument();
  });
}

int32_t setNumber(void* form, module::ManagerNumber property, int32_t value, module::FailureOut* failure) noexcept {
  return guarded(failure, [&] {
    snmp::SnmpManager& m = manager(form);
    switch (property) {
      case module::ManagerNumber::SNMPVersion: return m.setSNMPVersion(static_cast<snmp::SnmpVersion>(value));
      case module::ManagerNumber::AuthenticationProtocol:
        return m.setAuthenticationProtocol(static_cast<snmp::AuthenticationProtocol>(value));
      case module::ManagerNumber::EncryptionAlgorithm:
        return m.setEncryptionAlgorithm(static_cast<snmp::EncryptionAlgorithm>(value));
      case module::ManagerNumber::StoreWalkObjects: return m.setStoreWalkObjects(value != 0);
    }
    throw Failure::invalidArgument();
  });
}

int32_t discover(void* form, module::FailureOut* failure) noexcept {
  return guarded(failure, [&] { manager(form).Discover(); });
}

int32_t planWalks(void* form, const module::TextRef* columns, size_t count, module::FailureOut* failure) noexcept {
  return guarded(failure, [&] {
    std::vector<Text> named;
    for (size_t k = 0; k < count; ++k) named.push_back(module::fromRef(columns[k]));
    manager(form).planWalks(named);
  });
}

int32_t walk(void* form, module::TextRef oid, module::FailureOut* failure) noexcept {
  // The walked objects stay in the manager, where objCount, objValue and objId read them
  // afterwards. None of these functions locks; a walk and its reads are kept together against a
  // check on another thread by running them inside withForm.
  return guarded(failure, [&] { manager(form).Walk(module::fromRef(oid)); });
}

int32_t objCount(void* form, int16_t* count, module::FailureOut* failure) noexcept {
  // `*count` is written after ObjCount has returned, so a failure leaves the module's variable as
  // it was.
  return guarded(failure, [&] { *count = manager(form).ObjCount(); });
}

int32_t objValue(void* form, int32_t index, module::TextOut value, module::FailureOut* failure) noexcept {
  return guarded(failure, [&] {
    // The local keeps the characters alive during assign; after the lambda the pointer is dead.
    const Text text = manager(form).ObjValue(index);
    value.assign(value.owner, text.data(), text.size());
  });
}

int32_t objId(void* form, int32_t index, module::TextOut id, module::FailureOut* failure) noexcept {
  return guarded(failure, [&] {
    const Text text = manager(form).ObjId(index);
    id.assign(id.owner, text.data(), text.size());
  });
}

int32_t setting(void* form, module::ManagerSetting which, int32_t* value, module::FailureOut* failure) noexcept {
  return guarded(failure, [&] {
    const snmp::SnmpManager& m = manager(form);
    switch (which) {
      case module::ManagerSetting::RemotePort: *value = m.RemotePort(); return;
      case module::ManagerSetting::Timeout: *value = m.Timeout(); return;
      case module::ManagerSetting::WalkLimit: *value = m.WalkLimit(); return;
      case module::ManagerSetting::LocalPort: *value = m.LocalPort(); return;
    }
    // An unknown setting leaves `*value` untouched.
    throw Failure::invalidArgument();
  });
}

int32_t requestCounter(void* form, uint64_t* requests, uint64_t* retransmissions,
                       module::FailureOut* failure) noexcept {
  return guarded(failure, [&] {
    // Both numbers come from one call, so they belong to the same moment.
    const snmp::RequestCounter counter = manager(form).requestCounter();
    *requests = counter.requests;
    *retransmissions = counter.retransmissions;
  });
}

int32_t propertyText(void* properties, module::Property which, module::TextOut text,
                     module::FailureOut* failure) noexcept {
  return guarded(failure, [&] {
    const dialog::GuiProperties& p = *static_cast<const dialog::GuiProperties*>(properties);
    // The conversion to text runs here, at each request, and what it throws becomes a failure.
    // duvozeviz fills these functions with copies of its variants, so a property put while the
    // dialog is open does not show. Any value but Hostname and Timeout reads the parameter.
    const Text value = which == module::Property::Hostname  ? p.hostnameText()
                       : which == module::Property::Timeout ? p.timeoutText()
                                                            : p.parameterText();
    text.assign(text.owner, value.data(), value.size());
  });
}

int32_t withForm(void* properties, void (*work)(void* context) noexcept, void* context,
                 module::FailureOut* failure) noexcept {
  return guarded(failure, [&] {
    const dialog::GuiProperties& p = *static_cast<const dialog::GuiProperties*>(properties);
    // Captures by reference, so `run` must be finished before this function returns. `work` is
    // noexcept: a failure reported from here comes from the wrapping or the locking, not from the
    // work itself.
    const std::function<void()> run = [&] { work(context); };
    if (p.withForm) {
      // For duvozeviz this holds the object's lock during `work`, so a check of that object on
      // another thread waits until it ends.
      p.withForm(run);
    } else {
      // Without a withForm function the work still runs, but under no lock.
      run();
    }
  });
}

constexpr module::LibraryLink kLibrary{
    module::kInterfaceVersion,
    version::text,
    &trace,
    &storeCurrentParameter,
    {&setText, &setNumber, &discover, &planWalks, &walk, &objCount, &objValue, &objId, &setting, &requestCounter},
};

// ---- Loading -------------------------------------------------------------------------------------

std::mutex gModuleMutex;
// Guarded by gModuleMutex and set only after every check in loadModule has passed, so a non-null
// value means a module that fits.
const module::Descriptor* gModule = nullptr;  // once loaded, for the life of this library
std::filesystem::path gModuleFileForTests;

// Beside this library; empty when the loader cannot tell where this library is.
std::filesystem::path moduleFile() {
  if (!gModuleFileForTests.empty()) return gModuleFileForTests;
  const std::string own = ownFile();
  if (own.empty()) return {};
  return std::filesystem::path(own).parent_path() / module::kFileName;
}

// The module, or nothing with the reason in `whyNot`. RTLD_NODELETE: once loaded it stays,
// with the Qt it brought in, whose exit handlers and threads must never lose their code; a
// refused one stays too, unused. A missing one is looked for again at the next opening. The
// file is checked before the loader maps it, and loaded through the descriptor that was checked.
const module::Descriptor* loadModule(Text& whyNot) {
  std::lock_guard lock(gModuleMutex);
  if (gModule != nullptr) return gModule;
  const std::string file = moduleFile().string();
  if (file.empty()) {
    whyNot = u"the dialog module cannot be loaded, the dialog is not shown (" + fromUtf8(module::kFileName) +
             u": the folder of this library is unknown)";
    return nullptr;
  }
  const CheckedLoad loaded = loadCheckedObject(file, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  void* handle = loaded.handle;
  if (handle == nullptr) {
    whyNot = u"the dialog module cannot be loaded, the dialog is not shown (" + fromUtf8(file + ": " + loaded.whyNot) +
             u")";
    return nullptr;
  }
  const auto entry = reinterpret_cast<module::EntryFunction>(::dlsym(handle, module::kEntryName));
  const module::Descriptor* descriptor = entry != nullptr ? entry() : nullptr;
  const Text doesNotFit = u"the dialog module does not fit, the dialog is not shown (" + fromUtf8(file);
  if (descriptor == nullptr) {
    whyNot = doesNotFit + u" has no " + fromUtf8(module::kEntryName) + u")";
    return nullptr;
  }
  if (descriptor->interfaceVersion != module::kInterfaceVersion) {
    whyNot = doesNotFit + u" speaks internal interface " + trimmedNumber(descriptor->interfaceVersion) +
             u", the library " + trimmedNumber(module::kInterfaceVersion) + u")";
    return nullptr;
  }
  if (descriptor->moduleVersion == nullptr || std::strcmp(descriptor->moduleVersion, version::text) != 0) {
    whyNot = doesNotFit + u" is version " +
             fromUtf8(descriptor->moduleVersion != nullptr ? descriptor->moduleVersion : "unknown") +
             u", the library " + fromUtf8(version::text) + u")";
    return nullptr;
  }
  gModule = descriptor;
  return gModule;
}

}  // namespace

void setDialogModuleFile(const std::filesystem::path& file) {
  std::lock_guard lock(gModuleMutex);
  gModuleFileForTests = file;
  // Makes the next opening load again from the new path. A dialog still open keeps a valid
  // descriptor, because RTLD_NODELETE leaves the earlier module in memory.
  gModule = nullptr;
}

std::optional<Text> showDialog(poll::frmmain& form, const dialog::GuiProperties& properties) noexcept {
  try {
    Text whyNot;
    const module::Descriptor* dialogModule = loadModule(whyNot);
    if (dialogModule == nullptr) {
      DebugTrace(u"qx_showGUI: " + whyNot);
      return std::nullopt;
    }
    // The request carries plain void pointers, hence the const_cast; propertyText and withForm
    // cast back to const. The request and `saved` are locals, so the module may use them only
    // until showGUI returns.
    const module::GuiRequest request{const_cast<dialog::GuiProperties*>(&properties), &form, &propertyText,
                                     &withForm};
    Text saved;
    // Only 1 counts as saved; with any other answer the text in `saved` is dropped. An empty text
    // with 1 is still a value, and qx_showGUI stores it.
    if (dialogModule->showGUI(&kLibrary, &request, module::textOut(saved)) != 1) return std::nullopt;
    return saved;
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace quorvel::plugin
