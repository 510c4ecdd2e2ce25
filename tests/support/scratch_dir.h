// A scratch folder of the test's own under the temporary folder, removed with the object, and
// the whole-file reads and writes tests make in it.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace quorvel::test {

// Makes /tmp/quorvel-<what>-XXXXXX (mode 0700, or 0755 for agents that drop to another user).
// Throws std::runtime_error when it cannot.
std::filesystem::path makeScratchFolder(const std::string& what, bool othersMayRead = false);

class ScratchDir {
 public:
  explicit ScratchDir(const std::string& what = "test", bool othersMayRead = false)
      : path_(makeScratchFolder(what, othersMayRead)) {}
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// The bytes of a file; empty when it cannot be read.
inline std::string readFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void writeFile(const std::filesystem::path& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace quorvel::test
