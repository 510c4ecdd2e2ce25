// The file this library was loaded from: dladdr on one of its own functions.
#include "plugin/own_file.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

namespace quorvel::plugin {

std::string ownFile() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&ownFile), &info) == 0 || info.dli_fname == nullptr) return {};
  char resolved[PATH_MAX];
  if (::realpath(info.dli_fname, resolved) == nullptr) return info.dli_fname;
  return resolved;
}

}  // namespace quorvel::plugin
