// The internal interface between libquorvel.so and its dialog module libquorvel-dialog.so.
//
// Plain structs of C types and function pointers, nothing of Qt and no C++ object or exception
// crossing: every call returns a status, and a failure crosses as its number and description.
// The module keeps no pointer into libquorvel.so beyond the call that handed it over, since the
// library may be unloaded and loaded again while the module, once loaded, stays for good.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace quorvel::dialog::module {

// Raised whenever anything below changes its meaning, order or type. The first two fields of
// Descriptor keep their place in every version, so that any module's versions can be read.
// 2: ManagerLink gained planWalks.
inline constexpr uint32_t kInterfaceVersion = 2;

// The file beside libquorvel.so, and its one exported symbol.
inline constexpr const char* kFileName = "libquorvel-dialog.so";
inline constexpr const char* kEntryName = "quorvel_dialog_module";

// A text handed over for the length of one call; the receiver copies what it keeps.
struct TextRef {
  const char16_t* data;
  size_t size;
};

// Where the other side writes a text back: the caller's own string, filled through `assign`.
struct TextOut {
  void* owner;
  void (*assign)(void* owner, const char16_t* data, size_t size) noexcept;
};

// A failure of the other side: its number (0: none) and its description.
struct FailureOut {
  int32_t number;
  TextOut description;
};

// Every function that can fail returns kDone, or kFailed with *failure filled.
inline constexpr int32_t kDone = 0;
inline constexpr int32_t kFailed = 1;

// The SNMP manager's properties and readings, by the names of its surface.
enum class ManagerText : int32_t {
  RemoteHost,
  Community,
  User,
  AuthenticationPassword,
  EncryptionPassword,
};
enum class ManagerNumber : int32_t {
  SNMPVersion,
  AuthenticationProtocol,
  EncryptionAlgorithm,
  StoreWalkObjects,
};
enum class ManagerSetting : int32_t {
  RemotePort,
  Timeout,
  WalkLimit,
  LocalPort,
};

// The check object's SNMPMgr1 (`form` is the check object's form, as handed to showGUI).
struct ManagerLink {
  int32_t (*setText)(void* form, ManagerText property, TextRef value, FailureOut* failure) noexcept;
  int32_t (*setNumber)(void* form, ManagerNumber property, int32_t value, FailureOut* failure) noexcept;
  int32_t (*discover)(void* form, FailureOut* failure) noexcept;
  int32_t (*planWalks)(void* form, const TextRef* columns, size_t count, FailureOut* failure) noexcept;
  int32_t (*walk)(void* form, TextRef oid, FailureOut* failure) noexcept;
  int32_t (*objCount)(void* form, int16_t* count, FailureOut* failure) noexcept;
  int32_t (*objValue)(void* form, int32_t index, TextOut value, FailureOut* failure) noexcept;
  int32_t (*objId)(void* form, int32_t index, TextOut id, FailureOut* failure) noexcept;
  int32_t (*setting)(void* form, ManagerSetting which, int32_t* value, FailureOut* failure) noexcept;
  int32_t (*requestCounter)(void* form, uint64_t* requests, uint64_t* retransmissions,
                            FailureOut* failure) noexcept;
};

// What libquorvel.so offers the module: its trace, its library-wide values and the manager.
struct LibraryLink {
  uint32_t interfaceVersion;
  const char* libraryVersion;
  void (*trace)(TextRef line) noexcept;
  void (*setCurrentParameter)(TextRef value) noexcept;
  ManagerLink manager;
};

// The check object's properties that the dialog reads, as it reaches each step.
enum class Property : int32_t { Hostname, Timeout, Parameter };

// One qx_showGUI: the copies of the check object's properties the library took for this
// opening, the check object's form, how to read a property as text (one without a text form
// fails, and the step reading it with it), and how to run the listing's walks with the form to
// themselves (no check of the object meanwhile): `withForm` calls `work` once and returns when
// it has returned; `work` itself never throws.
struct GuiRequest {
  void* properties;
  void* form;
  int32_t (*propertyText)(void* properties, Property which, TextOut text, FailureOut* failure) noexcept;
  int32_t (*withForm)(void* properties, void (*work)(void* context) noexcept, void* context,
                      FailureOut* failure) noexcept;
};

// The module's side, returned by its entry point.
struct Descriptor {
  uint32_t interfaceVersion;
  const char* moduleVersion;
  // Shows the dialog; returns 1 with the string OK saved in `saved`, or 0 to leave qx_parameter
  // as it is (closed otherwise, no display, or a failure, which the module has traced).
  int32_t (*showGUI)(const LibraryLink* library, const GuiRequest* request, TextOut saved) noexcept;
};

using EntryFunction = const Descriptor* (*)();

}  // namespace quorvel::dialog::module

// ---- Helpers either side uses to pass its own strings ------------------------------------------

namespace quorvel::dialog::module {

inline TextRef textRef(const std::u16string& text) { return {text.data(), text.size()}; }
inline std::u16string fromRef(TextRef text) { return {text.data, text.size}; }

// A TextOut that fills `target`; a string that cannot grow is left as it was.
inline TextOut textOut(std::u16string& target) {
  return {&target, [](void* owner, const char16_t* data, size_t size) noexcept {
            try {
              static_cast<std::u16string*>(owner)->assign(data, size);
            } catch (...) {
            }
          }};
}

}  // namespace quorvel::dialog::module
