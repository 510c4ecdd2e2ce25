// Activation by ProgID through the registry and the library's exports, and calls by name.
#include "com/activation.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <utility>

#include "com/registry.h"
#include "common/environment.h"
#include "common/settings.h"
#include "common/shared_object.h"

namespace quorvel::com {
namespace fs = std::filesystem;

// RTLD_NODELETE: a server pulls in toolkits (Qt, net-snmp) whose exit handlers and threads must
// not lose their code under them, so the mapping stays until the process ends. The file is
// checked and loaded through one descriptor: a registry entry may lead anywhere.
LoadedLibrary::LoadedLibrary(const fs::path& file) {
  // RTLD_NOW resolves the library's function symbols here, so a server with an unresolved one
  // fails at load with a reason instead of in the middle of a later call. RTLD_LOCAL keeps its
  // exports out of the global scope, where servers that all export DllGetClassObject would meet.
  CheckedLoad loaded = loadCheckedObject(file, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  // Throwing from the constructor skips the destructor, which can therefore take handle_ as
  // non-null.
  if (loaded.handle == nullptr) throw ActivationError("cannot load " + file.string() + ": " + loaded.whyNot);
  handle_ = loaded.handle;
  file_ = std::move(loaded.file);
}

LoadedLibrary::~LoadedLibrary() {
  // A library whose objects or locks are still alive stays loaded rather than vanish under them.
  auto canUnload = reinterpret_cast<DllCanUnloadNowFn>(::dlsym(handle_, "DllCanUnloadNow"));
  // A library without the export is closed too; any answer but S_OK keeps the handle's reference.
  // With RTLD_NODELETE, dlclose gives up that reference while the code stays mapped.
  if (canUnload == nullptr || canUnload() == S_OK) ::dlclose(handle_);
}

void* LoadedLibrary::symbol(const char* name) const {
  void* p = ::dlsym(handle_, name);
  if (p == nullptr) throw ActivationError(std::string("the library does not export ") + name);
  return p;
}

std::string hresultText(HRESULT hr) {
  char buffer[16];
  // Ten characters and the ending zero fit the buffer. The cast hands %X an unsigned value, so
  // E_FAIL reads 0x80004005.
  std::snprintf(buffer, sizeof buffer, "0x%08X", static_cast<uint32_t>(hr));
  return buffer;
}

namespace {

std::optional<ClassRegistration> lookup(std::string_view progId, const fs::path& registry) {
  try {
    return lookupProgId(registry, progId);
  } catch (const RegistryError& e) {
    // Rethrown so that callers of the activation functions can catch one type; an empty result
    // still means the ProgID is not registered.
    throw ActivationError(e.what());
  }
}

std::string listed(const std::vector<fs::path>& files) {
  std::string text;
  for (const fs::path& f : files) text += (text.empty() ? "" : ", ") + f.string();
  return text.empty() ? "no registry" : text;
}

}  // namespace

ActivatedObject activateFromLibrary(const fs::path& library, const CLSID& clsid, std::string_view progId) {
  ActivatedObject out;
  out.library = std::make_shared<LoadedLibrary>(library);
  auto getClassObject = reinterpret_cast<DllGetClassObjectFn>(out.library->symbol("DllGetClassObject"));
  // Declared after `out`, so on a throw the factory is released before the library handle goes.
  ComPtr<IClassFactory> factory;
  HRESULT hr = getClassObject(clsid, IID_IClassFactory, factory.putVoid());
  // A success code with a null pointer counts as a failure too, since the next call goes through
  // the factory.
  if (FAILED(hr) || !factory)
    throw ActivationError("the library has no class factory for " + std::string(progId) + " (" +
                          hresultText(hr) + ")");
  hr = factory->CreateInstance(nullptr, IID_IDispatch, out.object.putVoid());
  if (FAILED(hr) || !out.object)
    throw ActivationError("cannot create " + std::string(progId) + " (" + hresultText(hr) + ")");
  return out;
}

ActivatedObject activateByProgId(std::string_view progId, const fs::path& registry) {
  // Naming the vector type selects the overload below rather than this one again.
  return activateByProgId(progId, std::vector<fs::path>{registry});
}

ActivatedObject activateByProgId(std::string_view progId, const std::vector<fs::path>& registries) {
  for (const fs::path& registry : registries) {
    // The first registry that holds the ProgID decides: if its library then fails to load or
    // create the object, that error reaches the caller and later registries are not tried.
    if (const std::optional<ClassRegistration> reg = lookup(progId, registry))
      return activateFromLibrary(reg->library, reg->clsid, progId);
  }
  throw ActivationError(notRegistered(progId, registries));
}

std::string notRegistered(std::string_view progId, const std::vector<fs::path>& registries) {
  return std::string(progId) + " is not registered in " + listed(registries) +
         " (run: quorvel-host register LIBRARY, or for every user and daemon: quorvel-host register --system LIBRARY)";
}

std::optional<ClassRegistration> registeredClass(std::string_view progId, const fs::path& registry) {
  return lookup(progId, registry);
}

HRESULT callRegistration(const fs::path& library, const fs::path& registry, bool unregister) {
  // Declared before `lib`, so it is in force while the library loads, during the call, and while
  // the destructor asks DllCanUnloadNow.
  const ScopedEnvironment target({{settingName(Setting::Registry), registry.string()}});
  LoadedLibrary lib(library);
  auto fn = reinterpret_cast<DllRegisterServerFn>(lib.symbol(unregister ? "DllUnregisterServer" : "DllRegisterServer"));
  // A failed HRESULT is returned, not thrown; only loading and symbol lookup throw here.
  return fn();
}

namespace {

// Takes over the strings in `info`. The DispatchError carries the HRESULT of Invoke itself, so for
// DISP_E_EXCEPTION the member's own scode appears only in the message.
[[noreturn]] void raise(HRESULT hr, TextView name, EXCEPINFO& info) {
  std::string message = toUtf8(name) + ": ";
  if (hr == DISP_E_EXCEPTION && info.bstrDescription != nullptr)
    message += toUtf8(bstrText(info.bstrDescription)) + " (" + hresultText(info.scode) + ")";
  else
    message += "automation error " + hresultText(hr);
  // Freed only after the description has been copied into the message; strings the server left
  // unset are null, which SysFreeString accepts.
  SysFreeString(info.bstrSource);
  SysFreeString(info.bstrDescription);
  SysFreeString(info.bstrHelpFile);
  throw DispatchError(hr, message);
}

Variant invoke(IDispatch* object, TextView name, WORD flags, VARIANT* argument) {
  const DISPID id = dispatchId(object, name);
  // A property put must pass its value as an argument named DISPID_PROPERTYPUT. Gets and method
  // calls come with a null `argument` and send no arguments at all.
  DISPID named = DISPID_PROPERTYPUT;
  DISPPARAMS params{argument, argument ? &named : nullptr, argument ? 1u : 0u, argument ? 1u : 0u};
  Variant result;
  EXCEPINFO info{};
  UINT argErr = 0;
  const HRESULT hr = object->Invoke(id, IID_NULL, 0, flags, &params, argument ? nullptr : result.get(), &info,
                                    &argErr);
  if (FAILED(hr)) raise(hr, name, info);
  return result;
}

}  // namespace

DISPID dispatchId(IDispatch* object, TextView name) {
  // GetIDsOfNames takes a writable, zero-terminated string, which a view does not promise.
  Text n(name);
  LPOLESTR names[1] = {n.data()};
  DISPID id = DISPID_UNKNOWN;
  const HRESULT hr = object->GetIDsOfNames(IID_NULL, names, 1, 0, &id);
  if (FAILED(hr)) throw DispatchError(hr, toUtf8(name) + ": unknown member (" + hresultText(hr) + ")");
  return id;
}

Variant getProperty(IDispatch* object, TextView name) { return invoke(object, name, DISPATCH_PROPERTYGET, nullptr); }

void putProperty(IDispatch* object, TextView name, const Variant& value) {
  // DISPPARAMS points at a non-const VARIANT, so the server gets a copy and the caller's value
  // stays as it was.
  Variant copy(value);
  invoke(object, name, DISPATCH_PROPERTYPUT, copy.get());
}

Variant callMethod(IDispatch* object, TextView name) { return invoke(object, name, DISPATCH_METHOD, nullptr); }

}  // namespace quorvel::com
