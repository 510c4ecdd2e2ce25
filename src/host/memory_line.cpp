// The memory line: its runs, its fields, its checksum, and the checks a remembered memory passes.
#include "host/memory_line.h"

#include <charconv>
#include <vector>

#include "host/check_options.h"
#include "params/interface_indexes.h"
#include "host/state_file.h"

namespace quorvel::host {
namespace {

// encodeMemory starts its line with this, and decodeMemory takes a last line without it for
// something other than a memory.
constexpr std::string_view kMemoryPrefix = "quorvel-memory=";
constexpr std::string_view kVersion = "2";
// A memory line is at most a few kilobytes; its runs may not claim more positions than this.
constexpr size_t kMostPositions = 1000000;
constexpr uint64_t kHighestIndex = 2147483647;  // InterfaceIndex: 1 to 2^31 - 1

// A status character as a letter of the runs: digits a to j, "_" for a position not selected,
// "n" for the minus sign of a negative status.
char runLetter(char16_t c) {
  // Statuses become letters so that the digits after them can only be a count: four ports of
  // status 1 are "b4", which "14" could not say clearly.
  if (c >= u'0' && c <= u'9') return static_cast<char>('a' + (c - u'0'));
  if (c == u' ') return '_';
  if (c == u'-') return 'n';
  throw StateError("the status list holds a character that the memory cannot carry");
}

// The inverse of runLetter. It returns nothing where runLetter throws, because an unknown letter
// here means damaged input, which decodeMemory reports in words.
std::optional<char16_t> statusOfLetter(char c) {
  if (c >= 'a' && c <= 'j') return static_cast<char16_t>(u'0' + (c - 'a'));
  if (c == '_') return u' ';
  if (c == 'n') return u'-';
  return std::nullopt;
}

// Run-length coding of a status list: "1112" followed by two spaces becomes "b3c_2". An empty list
// gives an empty string.
std::string runsOf(const Text& status) {
  std::string runs;
  for (size_t k = 0; k < status.size();) {
    size_t n = 1;
    while (k + n < status.size() && status[k + n] == status[k]) ++n;
    runs += runLetter(status[k]);
    // A single character is written without a count; statusOfRuns refuses "b1", so both sides must
    // keep to this form.
    if (n > 1) runs += std::to_string(n);
    k += n;
  }
  return runs;
}

// Undoes runsOf and returns nothing for any text that runsOf could not have written, apart from
// its limit on the number of positions.
std::optional<Text> statusOfRuns(std::string_view runs) {
  Text status;
  for (size_t k = 0; k < runs.size();) {
    const std::optional<char16_t> c = statusOfLetter(runs[k++]);
    if (!c) return std::nullopt;
    size_t n = 1;
    if (k < runs.size() && runs[k] >= '0' && runs[k] <= '9') {
      const auto [end, ec] = std::from_chars(runs.data() + k, runs.data() + runs.size(), n);
      // One form only: a count is written from 2 on, without a leading zero.
      if (ec != std::errc() || n < 2 || runs[k] == '0') return std::nullopt;
      k = static_cast<size_t>(end - runs.data());
    }
    // Tested before the append, so that a few damaged digits cannot ask for a huge string. The
    // subtraction cannot wrap, as the status never grows past kMostPositions.
    if (n > kMostPositions - status.size()) return std::nullopt;
    status.append(n, *c);
  }
  return status;
}

// A whole number, digits only and no leading zero, within `highest`.
std::optional<uint64_t> wholeNumber(std::string_view text, uint64_t highest) {
  // Nineteen digits are enough for INT64_MAX, the largest limit used here, and always fit in 64
  // bits.
  if (text.empty() || text.size() > 19 || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end test refuses trailing characters, such as the "x" of "12x"; a sign fails too, since
  // from_chars reads no minus for an unsigned type.
  if (ec != std::errc() || end != text.data() + text.size() || value > highest) return std::nullopt;
  return value;
}

// How many indexes the runs hold, when they ascend and every index is an InterfaceIndex.
std::optional<size_t> ascendingIndexes(std::string_view runs) {
  // For "1-3,7" the count goes from 3 to 4 and last from 3 to 7. An empty text is no list here,
  // because its one item has no number.
  size_t count = 0;
  uint64_t last = 0;
  for (size_t from = 0;;) {
    const size_t comma = runs.find(',', from);
    const std::string_view item = runs.substr(from, comma == std::string_view::npos ? std::string_view::npos : comma - from);
    const size_t dash = item.find('-');
    // Without a dash, npos makes this the whole item, and the end below is then the same number.
    const std::optional<uint64_t> first = wholeNumber(item.substr(0, dash), kHighestIndex);
    const std::optional<uint64_t> end =
        dash == std::string_view::npos ? first : wholeNumber(item.substr(dash + 1), kHighestIndex);
    // Each item must start above the end of the one before, which rules out duplicates and
    // overlaps. A range needs a higher end than start, so "5-5" is refused and "5" is the form to
    // use.
    if (!first || !end || *first == 0 || *first <= last || (dash != std::string_view::npos && *end <= *first))
      return std::nullopt;
    count += static_cast<size_t>(*end - *first + 1);
    if (count > kMostPositions) return std::nullopt;
    last = *end;
    if (comma == std::string_view::npos) return count;
    from = comma + 1;
  }
}

// Looks at the characters only; ascendingIndexes checks order and form. It keeps ":" out, which
// separates the fields of the line. Empty text passes.
bool isIndexList(std::string_view text) {
  for (const char c : text)
    if (!((c >= '0' && c <= '9') || c == ',' || c == '-')) return false;
  return true;
}

// Accepts the same 64 characters that interfaceIdentity draws from; a change to one alphabet needs
// the same change in the other.
bool isNameHashes(std::string_view text) {
  for (const char c : text)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_'))
      return false;
  return true;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The last line of an output as the engine passed it back, whatever became of its line ends.
std::string_view lastLine(std::string_view text) {
  // Line ends may come back as real ones or as a backslash and an "n", in any mixture, so both
  // kinds are stripped in turn until neither is left.
  for (;;) {
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    if (!text.ends_with("\\n")) break;
    text.remove_suffix(2);
  }
  const size_t lf = text.rfind('\n');
  const size_t escaped = text.rfind("\\n");
  size_t from = 0;
  if (lf != std::string_view::npos) from = lf + 1;
  // The later of the two kinds of line end decides where the last line starts.
  if (escaped != std::string_view::npos && escaped + 2 > from) from = escaped + 2;
  return text.substr(from);
}

// Empty fields are kept, so "a::b" gives three and positions stay fixed. There is always at least
// one field, which lets decodeMemory read fields[0] without a test.
std::vector<std::string_view> fieldsOf(std::string_view text) {
  std::vector<std::string_view> fields;
  for (size_t from = 0;;) {
    const size_t colon = text.find(':', from);
    fields.push_back(text.substr(from, colon == std::string_view::npos ? std::string_view::npos : colon - from));
    if (colon == std::string_view::npos) return fields;
    from = colon + 1;
  }
}

// No value becomes an empty field, which stays distinct from "0"; readNumber reads it back the
// same way.
template <typename Number>
std::string numberField(const std::optional<Number>& n) {
  return n ? std::to_string(*n) : std::string();
}

// An empty field is none; anything but a whole number within `highest` is damage.
template <typename Number>
bool readNumber(std::string_view field, uint64_t highest, std::optional<Number>& out) {
  if (field.empty()) return true;
  const std::optional<uint64_t> n = wholeNumber(field, highest);
  if (n) out = static_cast<Number>(*n);
  return n.has_value();
}

}  // namespace

std::string interfaceIdentity(const Text& name, int64_t type) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._";
  // The separator keeps name and type apart: without it, name "a1" with type 6 and name "a" with
  // type 16 would hash the same text.
  const std::string hash = fnv1aHex(toUtf8(name) + '\x1f' + std::to_string(type));
  // The last five hex digits are 20 bits. Each character below takes six of them, lowest first: 65
  // gives "B" (65 & 63 = 1), then "B" (65 >> 6 = 1), then "A".
  unsigned value = static_cast<unsigned>(std::stoul(hash.substr(hash.size() - 5), nullptr, 16));
  std::string identity;
  for (size_t k = 0; k < kIdentityLength; ++k, value >>= 6) identity += kDigits[value & 63];
  return identity;
}

std::vector<RememberedInterface> rememberedInterfaces(const Remembered& r) {
  std::vector<RememberedInterface> kept;
  const std::optional<std::vector<Text>> instances = ExpandIndexRuns(r.indexes, r.status.size());
  if (!instances) return kept;
  // Names are cut by position, so they are used only when their length fits the interfaces
  // exactly; otherwise each interface gets an empty name.
  const bool named = r.names.size() == kIdentityLength * instances->size();
  for (size_t k = 0; k < instances->size(); ++k) {
    const std::optional<uint32_t> ifIndex = wholeInstance((*instances)[k]);
    // One instance that is no single ifIndex empties the whole result, not just its own entry.
    if (!ifIndex) return {};
    kept.push_back({*ifIndex, (*instances)[k], named ? r.names.substr(kIdentityLength * k, kIdentityLength) : ""});
  }
  return kept;
}

// Returns the first inconsistency found, or nothing. The lists run parallel to the statuses, one
// entry an interface. Each of them may be empty, as admin, seen and names are after a version 1
// line.
std::optional<std::string> memoryProblem(const Remembered& r) {
  if (!r.indexes.empty()) {
    const std::string runs = toUtf8(r.indexes);
    const std::optional<size_t> count = isIndexList(runs) ? ascendingIndexes(runs) : std::nullopt;
    if (!count) return "its interfaces are not a list of ascending ifIndex values";
    if (*count != r.status.size()) return "its interfaces and their statuses are lists of different lengths";
  }
  if (!r.admin.empty() && r.admin.size() != r.status.size())
    return "its admin statuses and statuses are lists of different lengths";
  if (!r.seen.empty() && r.seen.size() != r.status.size()) return "its seen statuses are a list of another length";
  if (!r.names.empty() && (r.names.size() != kIdentityLength * r.status.size() || !isNameHashes(r.names)))
    return "its names are not " + std::to_string(kIdentityLength) + " characters an interface";
  return std::nullopt;
}

// The order of the fields is the one decodeMemory reads by number, 11 with the version and the
// checksum. The identity goes in as given, so it must hold no colon or line end.
std::string encodeMemory(const std::string& identity, const Remembered& r) {
  const std::string indexes = toUtf8(r.indexes);
  if (!isIndexList(indexes)) throw StateError("the interface list holds a character that the memory cannot carry");
  if (!isNameHashes(r.names)) throw StateError("the name list holds a character that the memory cannot carry");
  const std::string line = std::string(kMemoryPrefix) + std::string(kVersion) + ":" + identity + ":" +
                           runsOf(r.status) + ":" + runsOf(r.admin) + ":" + indexes + ":" + numberField(r.sysUpTime) +
                           ":" + numberField(r.checkedAt) + ":" + r.names + ":" + runsOf(r.seen) + ":" +
                           numberField(r.repetitions) + ":";
  // The checksum covers everything before it, the prefix and the last colon included.
  return line + fnv1aHex(line);
}

// Either remembered and line are set, or lost says in words why there is no memory. The checks go
// from the outside in: prefix, version, checksum, identity, then the contents.
DecodedMemory decodeMemory(std::string_view previous, const std::string& identity) {
  DecodedMemory decoded;
  const std::string_view line = lastLine(previous);
  if (line.empty()) {  // only blanks and line ends: the engine had no result to pass
    decoded.lost = "no previous result";
    return decoded;
  }
  if (!line.starts_with(kMemoryPrefix)) {
    decoded.lost = "the previous result does not end in a memory line: cut, or not written with --memory result";
    return decoded;
  }
  const std::vector<std::string_view> fields = fieldsOf(line.substr(kMemoryPrefix.size()));
  const std::string damaged = "the memory in the previous result is cut or damaged";
  const std::string_view version = fields[0];
  if (version != "1" && version != kVersion) {
    const bool number = !version.empty() && version.find_first_not_of("0123456789") == std::string_view::npos;
    // A line of version "3" is named as another format, while a version that is no number counts
    // as damage.
    decoded.lost = number && fields.size() > 1 ? "the memory in the previous result has format version " +
                                                      std::string(version) + ", not " + std::string(kVersion)
                                               : damaged;
    return decoded;
  }
  // Version 1 has only version, identity, statuses, interfaces and checksum.
  const size_t count = version == "1" ? 5 : 11;
  // The length up to and including the last colon, the same text that encodeMemory hashes.
  const size_t checked = line.size() - (fields.size() == count ? fields.back().size() : 0);
  if (fields.size() != count || fields.back() != fnv1aHex(line.substr(0, checked))) {
    decoded.lost = damaged;
    return decoded;
  }
  // Compared after the checksum, so that a damaged identity is reported as damage and not as other
  // options.
  if (fields[1] != identity) {
    decoded.lost = "the memory in the previous result is from other options";
    return decoded;
  }
  Remembered r;
  const std::optional<Text> status = statusOfRuns(fields[2]);
  bool whole = status.has_value();
  if (status) r.status = *status;
  if (version == "1") {
    whole = whole && isIndexList(fields[3]);
    r.indexes = fromUtf8(fields[3]);
  } else {
    const std::optional<Text> admin = statusOfRuns(fields[3]);
    const std::optional<Text> seen = statusOfRuns(fields[8]);
    // A number that fails to read stops this chain with r partly filled; that does no harm,
    // because r is dropped whenever whole is false.
    whole = whole && admin && seen && isIndexList(fields[4]) && isNameHashes(fields[7]) &&
            readNumber(fields[5], UINT32_MAX, r.sysUpTime) && readNumber(fields[6], INT64_MAX, r.checkedAt) &&
            readNumber(fields[9], UINT32_MAX, r.repetitions);
    if (whole) {
      r.admin = *admin;
      r.indexes = fromUtf8(fields[4]);
      r.names = std::string(fields[7]);
      r.seen = *seen;
    }
  }
  // A checksum proves no engine changed the line, not that a check wrote it: it is checked whole.
  if (const std::optional<std::string> problem = whole ? memoryProblem(r) : std::nullopt; !whole || problem) {
    decoded.lost = damaged + (problem ? " (" + *problem + ")" : "");
    return decoded;
  }
  decoded.remembered = std::move(r);
  // Copied, because the view points into the caller's text.
  decoded.line = std::string(line);
  return decoded;
}

}  // namespace quorvel::host
