// The file this library was loaded from: dladdr on one of its own functions, else the kernel's name for its mapping.
#include "plugin/own_file.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include <string_view>

#include "common/shared_object.h"

namespace quorvel::plugin {

std::string ownFile() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&ownFile), &info) == 0 || info.dli_fname == nullptr) return {};
  // Loaded through a descriptor (/proc/self/fd/N, closed since): only the kernel still knows the file.
  if (std::string_view(info.dli_fname).starts_with("/proc/")) return mappedFile(reinterpret_cast<void*>(&ownFile));
  char resolved[PATH_MAX];
  if (::realpath(info.dli_fname, resolved) == nullptr) return info.dli_fname;
  return resolved;
}

}  // namespace quorvel::plugin
