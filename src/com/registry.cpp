// Reading and rewriting the registry file: sections kept verbatim, rewritten atomically.
#include "com/registry.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>
#include <utility>
#include <vector>

#include "com/guid.h"
#include "common/files.h"
#include "common/settings.h"

namespace quorvel::com {
namespace fs = std::filesystem;
namespace {

// `header` serves only for matching; render() writes `raw`, so a change must go into `raw` to
// reach the file.
struct Section {
  std::string header;  // between the brackets, as written
  std::string raw;     // every line of the section, line ends included
};

struct RegistryText {
  std::string preamble;  // anything before the first section
  std::vector<Section> sections;
};

// Touches only A to Z, whatever the locale, and leaves the bytes of UTF-8 text alone.
std::string lowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Dropping '\r' lets files with CRLF line ends parse like the others. '\n' is not trimmed, so
// callers cut it off first.
std::string trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
  return std::string(s.substr(b, e - b));
}

// An absent file gives nullopt and an unreadable one throws. registerServer depends on the
// difference: taking an unreadable registry for an empty one would replace its contents.
std::optional<std::string> readFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    // Saved at once, because the exists() call below may change errno.
    const int error = errno;
    std::error_code unknown;
    if (error == ENOENT || (!fs::exists(file, unknown) && !unknown)) return std::nullopt;
    throw RegistryError("cannot read the registry " + file.string() + ": " + std::strerror(error));
  }
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) throw RegistryError("cannot read the registry " + file.string());
  return text.str();
}

// Each line, its line end included, goes into the preamble or one section's raw text, so render()
// of an unchanged result gives back the same bytes. For example, "a=1\n[x]\nb=2" becomes the
// preamble "a=1\n" and a section "x" with raw text "[x]\nb=2".
RegistryText parse(const std::string& text) {
  RegistryText r;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    // A last line without '\n' ends at the end of the text.
    end = end == std::string::npos ? text.size() : end + 1;
    const std::string_view line(text.data() + pos, end - pos);
    const std::string t = trim(line.substr(0, line.find('\n')));
    // The length test also keeps front() and back() off the empty string a blank line trims to.
    if (t.size() >= 2 && t.front() == '[' && t.back() == ']') {
      r.sections.push_back({trim(std::string_view(t).substr(1, t.size() - 2)), std::string(line)});
    } else if (r.sections.empty()) {
      r.preamble.append(line);
    } else {
      r.sections.back().raw.append(line);
    }
    pos = end;
  }
  return r;
}

// `key` must be given in lower case, since only the file's side is lowered. The first match wins
// and the value keeps its case. Splitting at the first '=' leaves later ones in the value:
// "library=/opt/a=b.so" gives "/opt/a=b.so".
std::optional<std::string> valueOf(const Section& s, std::string_view key) {
  std::istringstream lines(s.raw);
  std::string line;
  std::getline(lines, line);  // the header
  while (std::getline(lines, line)) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    if (lowerAscii(trim(std::string_view(line).substr(0, eq))) == key)
      return trim(std::string_view(line).substr(eq + 1));
  }
  return std::nullopt;
}

// With duplicate headers the first section wins. The pointer leads into r.sections and is invalid
// once that vector changes.
const Section* findSection(const RegistryText& r, std::string_view header) {
  const std::string wanted = lowerAscii(header);
  for (const Section& s : r.sections)
    if (lowerAscii(s.header) == wanted) return &s;
  return nullptr;
}

// Drops every section with a matching header, duplicates included, and keeps the rest in order.
void removeSections(RegistryText& r, const std::vector<std::string>& headers) {
  std::vector<Section> kept;
  for (Section& s : r.sections) {
    bool ours = false;
    for (const std::string& h : headers) ours = ours || lowerAscii(s.header) == lowerAscii(h);
    if (!ours) kept.push_back(std::move(s));
  }
  r.sections = std::move(kept);
}

std::string render(const RegistryText& r) {
  std::string out = r.preamble;
  for (const Section& s : r.sections) out += s.raw;
  return out;
}

void writeAtomically(const fs::path& file, const std::string& text) {
  // A bare file name has an empty parent path, so the current folder stands in for it.
  const fs::path dir = file.has_parent_path() ? file.parent_path() : fs::path(".");
  std::error_code ec;
  fs::create_directories(dir, ec);
  try {
    // Mode 0644 lets other users read the registry while only its owner writes it.
    replaceFileAtomically(file, text, 0644);
  } catch (const std::system_error& e) {
    throw RegistryError(std::string("cannot update the registry: ") + e.what());
  }
}

// These strings must match the headers registerServer writes, or registering again would leave
// stale sections behind. One creatable class yields three: its class, its progid and the library's
// typelib.
std::vector<std::string> headersOf(const TypeLibraryInfo& library) {
  std::vector<std::string> headers;
  for (const ClassInfo& c : library.classes) {
    if (!c.creatable) continue;
    headers.push_back("class " + guidText(c.clsid));
    headers.push_back(std::string("progid ") + c.progId);
  }
  headers.push_back("typelib " + guidText(library.libid));
  return headers;
}

}  // namespace

namespace {

std::optional<fs::path> userRegistryPath() {
  // A relative XDG_CONFIG_HOME is ignored and HOME is tried next.
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x != nullptr && *x == '/') return fs::path(x) / "quorvel/registry";
  if (const char* h = std::getenv("HOME"); h != nullptr && *h != '\0') return fs::path(h) / ".config/quorvel/registry";
  return std::nullopt;
}

}  // namespace

// Gives one file and does not fall back to the system registry; with no setting and no user path
// it throws.
fs::path defaultRegistryPath() {
  if (const std::optional<std::string> r = settingValue(Setting::Registry)) return *r;
  if (std::optional<fs::path> user = userRegistryPath()) return *user;
  throw RegistryError("no registry file: set QUORVEL_REGISTRY, XDG_CONFIG_HOME or HOME");
}

fs::path systemRegistryPath() { return QUORVEL_SYSTEM_REGISTRY; }

// The setting replaces the whole search, system registry included. Otherwise the user's file comes
// first, so its entry for a ProgID wins over the system's.
std::vector<fs::path> registrySearchPath() {
  if (const std::optional<std::string> r = settingValue(Setting::Registry)) return {fs::path(*r)};
  std::vector<fs::path> search;
  if (std::optional<fs::path> user = userRegistryPath()) search.push_back(*user);
  search.push_back(systemRegistryPath());
  return search;
}

void registerServer(const fs::path& registry, const TypeLibraryInfo& library, const fs::path& libraryFile) {
  const std::string path = libraryFile.string();
  // A line end in the path would split the entry, and parse() would read the rest as another key
  // or header.
  if (path.find_first_of("\r\n") != std::string::npos)
    throw RegistryError("a library path with a line end cannot be registered");
  RegistryText r = parse(readFile(registry).value_or(""));
  // Removing the old sections first makes a repeated registration replace them; the new ones go to
  // the end.
  removeSections(r, headersOf(library));
  // Without a line end on the last kept line, the first new header would be glued to it and no
  // longer be seen as a header.
  if (!r.sections.empty() && !r.sections.back().raw.empty() && r.sections.back().raw.back() != '\n')
    r.sections.back().raw += '\n';
  else if (r.sections.empty() && !r.preamble.empty() && r.preamble.back() != '\n')
    r.preamble += '\n';
  const std::string version = std::to_string(library.major) + "." + std::to_string(library.minor);
  for (const ClassInfo& c : library.classes) {
    if (!c.creatable) continue;
    r.sections.push_back({"class " + guidText(c.clsid),
                          "[class " + guidText(c.clsid) + "]\nname=" + c.name + "\nprogid=" + c.progId +
                              "\nlibrary=" + path + "\ntypelib=" + guidText(library.libid) +
                              "\nversion=" + version + "\n"});
    // Holds only the class id; the library path is in the class section, so lookupProgId takes two
    // steps.
    r.sections.push_back({std::string("progid ") + c.progId,
                          std::string("[progid ") + c.progId + "]\nclass=" + guidText(c.clsid) + "\n"});
  }
  r.sections.push_back({"typelib " + guidText(library.libid), "[typelib " + guidText(library.libid) +
                                                                  "]\nname=" + library.name +
                                                                  "\nversion=" + version +
                                                                  "\nlibrary=" + path + "\n"});
  writeAtomically(registry, render(r));
}

void unregisterServer(const fs::path& registry, const TypeLibraryInfo& library) {
  const std::optional<std::string> text = readFile(registry);
  if (!text) return;
  RegistryText r = parse(*text);
  const size_t before = r.sections.size();
  removeSections(r, headersOf(library));
  // With nothing of this library found, the file is left untouched rather than rewritten.
  if (r.sections.size() == before) return;
  const std::string rest = render(r);
  // The file goes only when no byte is left; a preamble or another library's section keeps it.
  // ENOENT means it is already gone, which is the result wanted.
  if (rest.empty()) {
    if (::unlink(registry.c_str()) != 0 && errno != ENOENT) {
      throw RegistryError("cannot remove the registry " + registry.string() + ": " + std::strerror(errno));
    }
    return;
  }
  writeAtomically(registry, rest);
}

// Follows the progid section to the class section and takes its library path. A missing section,
// key or path counts as not registered, but a class id that does not parse throws.
std::optional<ClassRegistration> lookupProgId(const fs::path& registry, std::string_view progId) {
  const std::optional<std::string> text = readFile(registry);
  if (!text) return std::nullopt;
  const RegistryText r = parse(*text);
  const Section* p = findSection(r, std::string("progid ") + std::string(progId));
  if (p == nullptr) return std::nullopt;
  const std::optional<std::string> clsidText = valueOf(*p, "class");
  if (!clsidText) return std::nullopt;
  const std::optional<GUID> clsid = parseGuid(*clsidText);
  if (!clsid) throw RegistryError("the registry holds a malformed class id for " + std::string(progId));
  // Writing the parsed id out again brings it to the braced form used in headers, so a bare id in
  // the progid section still finds its class.
  const Section* c = findSection(r, "class " + guidText(*clsid));
  if (c == nullptr) return std::nullopt;
  const std::optional<std::string> library = valueOf(*c, "library");
  if (!library || library->empty()) return std::nullopt;
  return ClassRegistration{*clsid, fs::path(*library)};
}

}  // namespace quorvel::com
