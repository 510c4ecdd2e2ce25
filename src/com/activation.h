// Host side: load a registered server and create its object by ProgID; call it by name.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "com/com.h"
#include "com/registry.h"
#include "com/variant.h"
#include "common/text.h"

namespace quorvel::com {

class ActivationError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A dlopen'ed library; closed only when its server says it may be unloaded.
class LoadedLibrary {
 public:
  // Refuses a file that is not a whole shared object of this machine (a FIFO, a folder, a
  // file cut short) with an ActivationError that says why, as it does a failed dlopen.
  explicit LoadedLibrary(const std::filesystem::path& file);
  ~LoadedLibrary();
  LoadedLibrary(const LoadedLibrary&) = delete;
  LoadedLibrary& operator=(const LoadedLibrary&) = delete;

  void* symbol(const char* name) const;  // throws ActivationError when missing

  // The file that was loaded, its symbolic links resolved: where its dialog module lies beside it.
  const std::filesystem::path& file() const { return file_; }

 private:
  void* handle_ = nullptr;
  std::filesystem::path file_;
};

struct ActivatedObject {
  std::shared_ptr<LoadedLibrary> library;  // declared first: it outlives the object
  ComPtr<IDispatch> object;
};

// Reads the registry, loads the class's library, asks its DllGetClassObject for the class
// factory and creates the object. Throws ActivationError with a message for a person.
ActivatedObject activateByProgId(std::string_view progId, const std::filesystem::path& registry);

// The same with the first of `registries` that holds the ProgID (a missing file holds nothing).
ActivatedObject activateByProgId(std::string_view progId, const std::vector<std::filesystem::path>& registries);

// Why no class was found: where it was looked for, and how to register it.
std::string notRegistered(std::string_view progId, const std::vector<std::filesystem::path>& registries);

// Creates the class from a library file without asking any registry.
ActivatedObject activateFromLibrary(const std::filesystem::path& library, const CLSID& clsid,
                                    std::string_view progId);

// The class and library `registry` holds for the ProgID, or none (a missing file holds
// nothing); throws ActivationError for a registry that cannot be read.
std::optional<ClassRegistration> registeredClass(std::string_view progId, const std::filesystem::path& registry);

// Calls DllRegisterServer or DllUnregisterServer of a library, with QUORVEL_REGISTRY naming
// the registry file for the time of the call.
HRESULT callRegistration(const std::filesystem::path& library, const std::filesystem::path& registry,
                         bool unregister);

class DispatchError : public std::runtime_error {
 public:
  DispatchError(HRESULT hr, const std::string& message) : std::runtime_error(message), hr_(hr) {}
  HRESULT hr() const { return hr_; }

 private:
  HRESULT hr_;
};

// Late-bound calls by member name; a failure throws DispatchError with EXCEPINFO's description.
DISPID dispatchId(IDispatch* object, TextView name);
Variant getProperty(IDispatch* object, TextView name);
void putProperty(IDispatch* object, TextView name, const Variant& value);
Variant callMethod(IDispatch* object, TextView name);

std::string hresultText(HRESULT hr);

}  // namespace quorvel::com
