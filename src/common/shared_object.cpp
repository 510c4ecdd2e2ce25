// The checks a shared object's file passes before dlopen sees it, the load through its descriptor,
// and the kernel's names for what is mapped.
#include "common/shared_object.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <system_error>
#include <vector>

#include "common/files.h"

// This program's own ELF header, placed by the linker: the class, byte order and machine that
// a shared object must share with it.
extern "C" const ElfW(Ehdr) __ehdr_start __attribute__((visibility("hidden")));

namespace quorvel {
namespace {

std::string errorText(int error) { return std::generic_category().message(error); }

std::string cannotRead(int error) { return "cannot read the file: " + errorText(error); }

std::string number(uint64_t n) { return std::to_string(n); }

const char* kindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "something else";
}

std::string typeName(unsigned type) {
  switch (type) {
    case ET_REL: return "a relocatable object";
    case ET_EXEC: return "an executable";
    case ET_CORE: return "a core dump";
  }
  return "of ELF type " + number(type);
}

const char* className(unsigned elfClass) {
  return elfClass == ELFCLASS32 ? "32-bit" : elfClass == ELFCLASS64 ? "64-bit" : "unknown-class";
}

const char* byteOrderName(unsigned data) {
  return data == ELFDATA2LSB ? "little-endian" : data == ELFDATA2MSB ? "big-endian" : "unknown-byte-order";
}

// Reads all of `size` bytes at `offset`; false on a short read (errno 0) or an error.
bool readAt(int fd, void* into, size_t size, uint64_t offset) {
  auto* bytes = static_cast<char*>(into);
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd, bytes + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = 0;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// `begin` + `length`, or the largest number when that would not fit.
uint64_t endOf(uint64_t begin, uint64_t length) {
  return length > std::numeric_limits<uint64_t>::max() - begin ? std::numeric_limits<uint64_t>::max()
                                                                : begin + length;
}

std::string cutShort(uint64_t size, const char* what, uint64_t end) {
  return "cut short at " + number(size) + " bytes: " + what + " ends at byte " + number(end);
}

// One line of /proc/self/maps: the range, the file's device and inode, and its name.
struct Mapping {
  std::string device;
  uint64_t inode = 0;
  std::string path;
};

std::optional<Mapping> mappingAt(const void* address) {
  const auto at = reinterpret_cast<uintptr_t>(address);
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    uintptr_t begin = 0, end = 0;
    char device[32] = {};
    unsigned long long inode = 0;
    int pathAt = 0;
    if (std::sscanf(line.c_str(), "%" SCNxPTR "-%" SCNxPTR " %*s %*x %31s %llu %n", &begin, &end, device, &inode,
                    &pathAt) < 4)
      continue;
    if (at < begin || at >= end) continue;
    Mapping m;
    m.device = device;
    m.inode = inode;
    if (pathAt > 0 && static_cast<size_t>(pathAt) <= line.size()) m.path = line.substr(static_cast<size_t>(pathAt));
    return m;
  }
  return std::nullopt;
}

// One page of a file mapped for reading, unmapped with the object.
class MappedPage {
 public:
  explicit MappedPage(int fd) : address_(::mmap(nullptr, 1, PROT_READ, MAP_PRIVATE, fd, 0)) {}
  ~MappedPage() {
    if (address_ != MAP_FAILED) ::munmap(address_, 1);
  }
  MappedPage(const MappedPage&) = delete;
  MappedPage& operator=(const MappedPage&) = delete;
  const void* address() const { return address_ == MAP_FAILED ? nullptr : address_; }

 private:
  void* address_;
};

// Whether the loaded object `handle` is the file open on `fd`. Both sides are read from the
// kernel's list of mappings, so that they are named alike on every file system.
bool isFileOf(void* handle, int fd) {
  link_map* map = nullptr;
  if (::dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr || map->l_ld == nullptr) return false;
  const MappedPage page(fd);
  if (page.address() == nullptr) return false;
  const std::optional<Mapping> ours = mappingAt(page.address());
  const std::optional<Mapping> theirs = mappingAt(map->l_ld);
  return ours && theirs && ours->device == theirs->device && ours->inode == theirs->inode;
}

// Whether dlopen(`name`) would load the file open on `fd`. The loader remembers every name an
// object was ever opened by, and an object loaded with RTLD_NODELETE stays: a /proc/self/fd/N
// of an earlier load would be taken for that earlier file, whatever N holds now.
bool nameLeadsTo(const std::string& name, int fd) {
  void* known = ::dlopen(name.c_str(), RTLD_LAZY | RTLD_NOLOAD);
  if (known == nullptr) {
    (void)::dlerror();
    return true;  // nothing has that name, nor is the file loaded yet
  }
  const bool same = isFileOf(known, fd);
  ::dlclose(known);
  return same;
}

// dlerror's text for a load through `name`, with the file's name in its place and without
// the leading "<file>: " that the caller writes itself.
std::string loaderText(const std::string& name, const std::string& file) {
  const char* error = ::dlerror();
  std::string text = error != nullptr ? error : "unknown reason";
  for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at)) {
    const size_t after = at + name.size();
    if (after < text.size() && text[after] >= '0' && text[after] <= '9') {
      at = after;  // another number that begins alike
      continue;
    }
    text.replace(at, name.size(), file);
    at += file.size();
  }
  if (text.rfind(file + ": ", 0) == 0) text.erase(0, file.size() + 2);
  return text;
}

// How many further descriptor numbers are tried when names are taken. Each taken name is an
// earlier load of another file; a handful is already more than any host makes.
constexpr int kNamesTried = 64;

}  // namespace

std::optional<std::string> whyNotMappable(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return cannotRead(errno);
  if (!S_ISREG(st.st_mode)) return std::string("not a regular file but ") + kindOf(st.st_mode);
  const auto size = static_cast<uint64_t>(st.st_size);
  if (size == 0) return std::string("an empty file, not a shared object");

  ElfW(Ehdr) header{};
  const size_t headerBytes = size < sizeof header ? static_cast<size_t>(size) : sizeof header;
  if (!readAt(fd, &header, headerBytes, 0)) return cannotRead(errno);
  if (headerBytes < SELFMAG || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) return std::string("not an ELF file");
  if (headerBytes < sizeof header) return cutShort(size, "its ELF header", sizeof header);
  const ElfW(Ehdr)& own = __ehdr_start;
  if (header.e_ident[EI_CLASS] != own.e_ident[EI_CLASS])
    return std::string("a ") + className(header.e_ident[EI_CLASS]) + " ELF file, this program is " +
           className(own.e_ident[EI_CLASS]);
  if (header.e_ident[EI_DATA] != own.e_ident[EI_DATA])
    return std::string("a ") + byteOrderName(header.e_ident[EI_DATA]) + " ELF file, this program is " +
           byteOrderName(own.e_ident[EI_DATA]);
  if (header.e_ident[EI_VERSION] != EV_CURRENT || header.e_version != EV_CURRENT)
    return "of ELF version " + number(header.e_version) + ", not " + number(EV_CURRENT);
  if (header.e_type != ET_DYN) return "not a shared object but " + typeName(header.e_type);
  if (header.e_machine != own.e_machine)
    return "built for another machine (ELF machine " + number(header.e_machine) + ", this program's " +
           number(own.e_machine) + ")";
  if (header.e_phentsize != sizeof(ElfW(Phdr)))
    return "malformed: program header entries of " + number(header.e_phentsize) + " bytes, not " +
           number(sizeof(ElfW(Phdr)));

  const uint64_t tableEnd = endOf(header.e_phoff, uint64_t{header.e_phnum} * sizeof(ElfW(Phdr)));
  if (tableEnd > size) return cutShort(size, "its program header table", tableEnd);
  std::vector<ElfW(Phdr)> segments(header.e_phnum);
  if (!segments.empty() && !readAt(fd, segments.data(), segments.size() * sizeof(ElfW(Phdr)), header.e_phoff))
    return cannotRead(errno);
  size_t loadable = 0;
  for (const ElfW(Phdr)& segment : segments) {
    if (segment.p_type != PT_LOAD) continue;
    ++loadable;
    // The loader maps these bytes from the file; a page of them past its end would fault.
    const uint64_t end = endOf(segment.p_offset, segment.p_filesz);
    if (end > size) return cutShort(size, "a loadable segment", end);
  }
  if (loadable == 0) return std::string("no loadable segment");
  return std::nullopt;
}

CheckedLoad loadCheckedObject(const std::filesystem::path& file, int flags) {
  CheckedLoad out;
  out.file = file;
  // O_NONBLOCK: a FIFO opens at once instead of waiting for a writer; O_NOCTTY: a terminal
  // in the file's place does not become this process's.
  int opened = -1;
  do {
    opened = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  } while (opened < 0 && errno == EINTR);
  if (opened < 0) {
    out.whyNot = "cannot open shared object file: " + errorText(errno);
    return out;
  }
  const UniqueFd fd(opened);
  if (std::optional<std::string> why = whyNotMappable(fd.get())) {
    out.whyNot = std::move(*why);
    return out;
  }
  const std::string ownName = "/proc/self/fd/" + std::to_string(fd.get());
  std::error_code ec;
  if (const std::filesystem::path resolved = std::filesystem::read_symlink(ownName, ec); !ec) out.file = resolved;

  // A copy of the descriptor on a higher number when the name of the number is taken.
  UniqueFd spare;
  std::string name = ownName;
  for (int tried = 0; !nameLeadsTo(name, fd.get()); ++tried) {
    if (tried == kNamesTried) {
      out.whyNot = "no /proc/self/fd name is free to load it through";
      return out;
    }
    const int copy = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, (spare ? spare.get() : fd.get()) + 1);
    if (copy < 0) {
      out.whyNot = "cannot open shared object file: " + errorText(errno);
      return out;
    }
    spare = UniqueFd(copy);
    name = "/proc/self/fd/" + std::to_string(spare.get());
  }
  (void)::dlerror();
  out.handle = ::dlopen(name.c_str(), flags);
  if (out.handle == nullptr) out.whyNot = loaderText(name, file.string());
  return out;
}

std::string mappedFile(const void* address) {
  const std::optional<Mapping> mapping = mappingAt(address);
  if (!mapping || mapping->path.empty() || mapping->path.front() != '/') return {};
  return mapping->path;
}

}  // namespace quorvel
