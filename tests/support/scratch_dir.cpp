// Scratch folders: made by mkdtemp, removed whole.
#include "scratch_dir.h"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

namespace quorvel::test {
namespace fs = std::filesystem;

fs::path makeScratchFolder(const std::string& what, bool othersMayRead) {
  std::string pattern = (fs::temp_directory_path() / ("quorvel-" + what + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp: " + std::string(std::strerror(errno)));
  if (othersMayRead)
    fs::permissions(pattern, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
  return pattern;
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

}  // namespace quorvel::test
