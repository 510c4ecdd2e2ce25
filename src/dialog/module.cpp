// libquorvel-dialog.so's side of the module interface: its entry point, the trace and the
// library-wide value it forwards to libquorvel.so, and the check object's SNMPMgr1 reached
// through the library.
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "common/failure.h"
#include "common/library_values.h"
#include "common/trace.h"
#include "common/version.h"
#include "dialog/failure_line.h"
#include "dialog/module_interface.h"
#include "dialog/show_gui.h"
#include "poll/frmmain_poll.h"
#include "snmp/snmp_manager.h"

namespace quorvel {
namespace {

// The library of the call in progress on this thread, for that call only: the library may be
// unloaded, and loaded again elsewhere in memory, once the call has returned; and two copies of
// it in one folder would share this module.
thread_local const dialog::module::LibraryLink* tLibrary = nullptr;

class LibraryScope {
 public:
  explicit LibraryScope(const dialog::module::LibraryLink* library) : previous_(std::exchange(tLibrary, library)) {}
  ~LibraryScope() { tLibrary = previous_; }
  LibraryScope(const LibraryScope&) = delete;
  LibraryScope& operator=(const LibraryScope&) = delete;

 private:
  const dialog::module::LibraryLink* previous_;
};

}  // namespace

// This module has no trace sink and no library-wide values of its own: these two definitions
// stand in for common/'s, which it does not link, and hand everything to the library.
void DebugTrace(TextView line) {
  if (const dialog::module::LibraryLink* library = tLibrary) library->trace({line.data(), line.size()});
}

void setCurrentParameter(const Text& value) {
  if (const dialog::module::LibraryLink* library = tLibrary) library->setCurrentParameter(dialog::module::textRef(value));
}

namespace dialog::module {
namespace {

// The check object's SNMPMgr1 as the dialog's listing sees it: every call goes through the
// library, and a failure there comes back here as this module's own Failure.
class LinkedManager final : public snmp::SnmpManager {
 public:
  LinkedManager(const ManagerLink& link, void* form) : link_(link), form_(form) {}

  void setRemoteHost(const Text& host) override { setText(ManagerText::RemoteHost, host); }
  void setCommunity(const Text& community) override { setText(ManagerText::Community, community); }
  void setSNMPVersion(snmp::SnmpVersion version) override {
    setNumber(ManagerNumber::SNMPVersion, static_cast<int32_t>(version));
  }
  void setUser(const Text& user) override { setText(ManagerText::User, user); }
  void setAuthenticationPassword(const Text& password) override {
    setText(ManagerText::AuthenticationPassword, password);
  }
  void setEncryptionPassword(const Text& password) override { setText(ManagerText::EncryptionPassword, password); }
  void setAuthenticationProtocol(snmp::AuthenticationProtocol protocol) override {
    setNumber(ManagerNumber::AuthenticationProtocol, static_cast<int32_t>(protocol));
  }
  void setEncryptionAlgorithm(snmp::EncryptionAlgorithm algorithm) override {
    setNumber(ManagerNumber::EncryptionAlgorithm, static_cast<int32_t>(algorithm));
  }
  void setStoreWalkObjects(bool store) override { setNumber(ManagerNumber::StoreWalkObjects, store ? 1 : 0); }

  void Discover() override {
    call([&](FailureOut* failure) { return link_.discover(form_, failure); });
  }
  void planWalks(const std::vector<Text>& columns) override {
    std::vector<TextRef> refs;
    for (const Text& column : columns) refs.push_back(textRef(column));
    call([&](FailureOut* failure) { return link_.planWalks(form_, refs.data(), refs.size(), failure); });
  }
  void Walk(const Text& oid) override {
    call([&](FailureOut* failure) { return link_.walk(form_, textRef(oid), failure); });
  }
  int16_t ObjCount() const override {
    int16_t count = 0;
    call([&](FailureOut* failure) { return link_.objCount(form_, &count, failure); });
    return count;
  }
  Text ObjValue(int32_t index) const override {
    Text value;
    call([&](FailureOut* failure) { return link_.objValue(form_, index, textOut(value), failure); });
    return value;
  }
  Text ObjId(int32_t index) const override {
    Text id;
    call([&](FailureOut* failure) { return link_.objId(form_, index, textOut(id), failure); });
    return id;
  }

  int32_t RemotePort() const override { return setting(ManagerSetting::RemotePort); }
  int32_t Timeout() const override { return setting(ManagerSetting::Timeout); }
  int32_t WalkLimit() const override { return setting(ManagerSetting::WalkLimit); }
  int32_t LocalPort() const override { return setting(ManagerSetting::LocalPort); }

  snmp::RequestCounter requestCounter() const override {
    snmp::RequestCounter counter;
    call([&](FailureOut* failure) {
      return link_.requestCounter(form_, &counter.requests, &counter.retransmissions, failure);
    });
    return counter;
  }

 private:
  template <typename Call>
  void call(Call&& made) const {
    Text description;
    FailureOut failure{0, textOut(description)};
    if (made(&failure) != kDone) throw Failure(failure.number, std::move(description));
  }
  void setText(ManagerText property, const Text& value) {
    call([&](FailureOut* failure) { return link_.setText(form_, property, textRef(value), failure); });
  }
  void setNumber(ManagerNumber property, int32_t value) {
    call([&](FailureOut* failure) { return link_.setNumber(form_, property, value, failure); });
  }
  int32_t setting(ManagerSetting which) const {
    int32_t value = 0;
    call([&](FailureOut* failure) { return link_.setting(form_, which, &value, failure); });
    return value;
  }

  ManagerLink link_;
  void* form_;
};

Text property(const GuiRequest& request, Property which) {
  Text text;
  Text description;
  FailureOut failure{0, textOut(description)};
  if (request.propertyText(request.properties, which, textOut(text), &failure) != kDone) {
    throw Failure(failure.number, std::move(description));
  }
  return text;
}

// The listing's walks, run by the library with the check object's form to themselves. What
// the walks throw is caught here and thrown again once the library's call has returned, so
// that no exception ever passes through the library's frames.
void withForm(const GuiRequest& request, const std::function<void()>& work) {
  struct Work {
    const std::function<void()>& run;
    std::exception_ptr thrown;
  } call{work, nullptr};
  Text description;
  FailureOut failure{0, textOut(description)};
  const int32_t done = request.withForm(
      request.properties,
      [](void* context) noexcept {
        auto& c = *static_cast<Work*>(context);
        try {
          c.run();
        } catch (...) {
          c.thrown = std::current_exception();
        }
      },
      &call, &failure);
  if (call.thrown) std::rethrow_exception(call.thrown);
  if (done != kDone) throw Failure(failure.number, std::move(description));
}

int32_t showGUI(const LibraryLink* library, const GuiRequest* request, TextOut saved) noexcept {
  // A library of another interface cannot even be traced to: its fields may mean other things.
  if (library == nullptr || request == nullptr || library->interfaceVersion != kInterfaceVersion) return 0;
  const LibraryScope scope(library);
  try {
    if (library->libraryVersion == nullptr || std::strcmp(library->libraryVersion, version::text) != 0) {
      const char* other = library->libraryVersion != nullptr ? library->libraryVersion : "unknown";
      DebugTrace(u"qx_showGUI: the dialog module does not fit, the dialog is not shown (the module is version " +
                 fromUtf8(version::text) + u", the library " + fromUtf8(other) + u")");
      return 0;
    }
    // The dialog's form: its SNMPMgr1 is the check object's own, reached through the library.
    poll::frmmain form([link = library->manager, checkForm = request->form] {
      return std::make_unique<LinkedManager>(link, checkForm);
    });
    GuiProperties properties;
    properties.hostnameText = [request] { return property(*request, Property::Hostname); };
    properties.timeoutText = [request] { return property(*request, Property::Timeout); };
    properties.parameterText = [request] { return property(*request, Property::Parameter); };
    properties.withForm = [request](const std::function<void()>& work) { withForm(*request, work); };
    const std::optional<Text> result = qx_showGUI(form, properties);
    if (!result) return 0;
    saved.assign(saved.owner, result->data(), result->size());
    return 1;
  } catch (...) {
    traceInternalError();
    return 0;
  }
}

constexpr Descriptor kDescriptor{kInterfaceVersion, version::text, &showGUI};

}  // namespace
}  // namespace dialog::module
}  // namespace quorvel

extern "C" __attribute__((visibility("default"))) const quorvel::dialog::module::Descriptor* quorvel_dialog_module() {
  return &quorvel::dialog::module::kDescriptor;
}
