// Shared objects loaded only from files checked first, through the very descriptor that was checked.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace quorvel {

// What loadCheckedObject made of a file.
struct CheckedLoad {
  void* handle = nullptr;  // dlopen's handle; null when the file was refused or dlopen failed
  // The file as it was opened, its symbolic links resolved (as given when it was not opened).
  std::filesystem::path file;
  // Why not, in the loader's own manner and without the file's name, which the caller puts
  // before it with ": " ("cannot open shared object file: No such file or directory", "not a
  // regular file but a FIFO"); empty when loaded.
  std::string whyNot;
};

// Opens `file` without waiting on it (a FIFO or a device in its place is refused, never waited
// on), checks that it is a regular file holding a shared object of this program's ELF class,
// byte order and machine whose header, program headers and loadable segments all lie inside
// it, and hands that same open file to dlopen(`flags`) through /proc/self/fd, so that nothing
// can take its place between the check and the load. The descriptor closes once dlopen returned.
CheckedLoad loadCheckedObject(const std::filesystem::path& file, int flags);

// Why the file open on `fd` cannot be mapped whole as such a shared object, or nothing.
std::optional<std::string> whyNotMappable(int fd);

// The file that the mapping holding `address` comes from, as the kernel names it (an object
// loaded through a descriptor keeps only "/proc/self/fd/N" as its name); empty when none.
std::string mappedFile(const void* address);

}  // namespace quorvel
