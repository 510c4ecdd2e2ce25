// The file-based registry: ProgID -> class id -> library path, and the type library's entry.
//
// A plain text file of sections, each a header line and "key=value" lines:
//   [class {9ACFCF5E-837E-49C8-8783-DE401B2E9FC2}]   name, progid, library, typelib, version
//   [progid quorvel.duvozeviz]                        class
//   [typelib {0D711E20-78BD-4213-BA08-BCC168C7B6B6}]  name, version, library
// Registering replaces a server's own sections and keeps everything else byte for byte.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "com/com.h"
#include "com/type_library.h"

namespace quorvel::com {

class RegistryError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Where registration writes: QUORVEL_REGISTRY, else $XDG_CONFIG_HOME/quorvel/registry, else
// ~/.config/quorvel/registry.
std::filesystem::path defaultRegistryPath();

// The registry of the whole machine, for daemons that run without HOME: a build setting
// (QUORVEL_SYSTEM_REGISTRY, /etc/quorvel/registry).
std::filesystem::path systemRegistryPath();

// Where a host looks a ProgID up, in order: QUORVEL_REGISTRY alone when it is set; else the
// user's registry (when XDG_CONFIG_HOME or HOME names it), then the system registry.
std::vector<std::filesystem::path> registrySearchPath();

// Writes the sections of every creatable class of the library and of the library itself.
void registerServer(const std::filesystem::path& registry, const TypeLibraryInfo& library,
                    const std::filesystem::path& libraryFile);

// Removes them again; a registry left with nothing in it is removed.
void unregisterServer(const std::filesystem::path& registry, const TypeLibraryInfo& library);

struct ClassRegistration {
  CLSID clsid;
  std::filesystem::path library;
};

// The class and library registered for a ProgID (matched without regard to letter case).
std::optional<ClassRegistration> lookupProgId(const std::filesystem::path& registry, std::string_view progId);

}  // namespace quorvel::com
