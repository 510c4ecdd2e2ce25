// Parsing the SNMP letters and check options, their defaults and conflicts, and the parameter string.
#include "host/check_options.h"

#include <getopt.h>

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <stdexcept>

#include "common/numbers.h"
#include "common/settings.h"
#include "core/parameters.h"
#include "core/range.h"

namespace quorvel::host {
namespace {

// Options without a letter of their own.
enum LongOption : int {
  // Starts above every one-character option value, so what getopt_long returns for these can't be
  // mistaken for a letter. nameOf relies on the same boundary: an id below 256 is printed with its
  // letter, the rest by long name alone.
  kRange = 256,
  kType,
  kReset,
  kNoReset,
  kWarning,
  kOkOnUp,
  kState,
  kStateDir,
  kStateId,
  kList,
  kRegistry,
  kTimeoutOfHost,
  kIncludeTotal,
  kDebug,
  kMemory,
  kPrevious,
  kInclude,
  kExclude,
  kSeverity,
  kJson,
};

// -a and -x: the names, in the order the usage errors list them, and the numbers "AUP" and
// "ENP" hold. AES192B/AES256B fix Blumenthal's key extension for the check, AES192R/AES256R
// Reeder's; AES192 and AES256 take the library's setting.
struct ProtocolName {
  // Spelled in capitals, because settingsOf turns the typed name into capitals before it looks it
  // up.
  const char* name;
  int32_t number;
};
constexpr ProtocolName kAuthProtocols[] = {{"MD5", 1},    {"SHA", 2},    {"SHA224", 3},
                                           {"SHA256", 4}, {"SHA384", 5}, {"SHA512", 6}};
// Lookup goes by name, so the order here shapes only the messages: 3DES stands last yet keeps
// number 3. A changed number would change both the parameter string and the value accessOf casts
// to the SNMP enum.
constexpr ProtocolName kPrivProtocols[] = {{"DES", 1},     {"AES", 2},     {"AES192", 4},
                                           {"AES256", 5},  {"AES192B", 6}, {"AES256B", 7},
                                           {"AES192R", 8}, {"AES256R", 9}, {"3DES", 3}};

// The comparison is exact, so callers pass the name in capitals. The result points into the table
// itself and is null for an unknown name.
template <std::size_t N>
const ProtocolName* protocolNamed(const ProtocolName (&table)[N], const std::string& name) {
  for (const ProtocolName& protocol : table)
    if (name == protocol.name) return &protocol;
  return nullptr;
}

// "MD5, SHA, ... or SHA512".
template <std::size_t N>
std::string namesOf(const ProtocolName (&table)[N]) {
  std::string names;
  // The first name gets no separator, the last gets " or ", those between get a comma. For the six
  // authentication names that gives "MD5, SHA, SHA224, SHA256, SHA384 or SHA512".
  for (std::size_t i = 0; i < N; ++i) names += (i == 0 ? "" : i + 1 == N ? " or " : ", ") + std::string(table[i].name);
  return names;
}

// Names come only through the parser, which refuses any other.
template <std::size_t N>
int32_t protocolNumber(const ProtocolName (&table)[N], const std::string& name) {
  // The exception below is reached only by settings whose protocol name was put in without the
  // check in settingsOf. It is no UsageError, since the command line would not be at fault.
  if (const ProtocolName* protocol = protocolNamed(table, name)) return protocol->number;
  throw std::invalid_argument("no SNMPv3 protocol named " + name);
}

// Both programs accept these. An option added here also makes quorvel-host run headless, because
// parseConfigureOptions walks this table to decide that. The secret options C, A and X are listed
// for quorvel-host too, so that settingsOf can refuse them with an explanation rather than as
// unknown options.
constexpr option kSettingOptions[] = {
    {"protocol", required_argument, nullptr, 'P'},   {"community", required_argument, nullptr, 'C'},
    {"secname", required_argument, nullptr, 'U'},    {"seclevel", required_argument, nullptr, 'L'},
    {"authproto", required_argument, nullptr, 'a'},  {"authpasswd", required_argument, nullptr, 'A'},
    {"privproto", required_argument, nullptr, 'x'},  {"privpasswd", required_argument, nullptr, 'X'},
    {"range", required_argument, nullptr, kRange},   {"type", required_argument, nullptr, kType},
    {"reset", no_argument, nullptr, kReset},         {"no-reset", no_argument, nullptr, kNoReset},
};

// A letter as the value has to appear in the letter string of parsePluginOptions as well, with a
// colon if it takes a value; otherwise only the long form works.
constexpr option kPluginOnlyOptions[] = {
    {"hostname", required_argument, nullptr, 'H'}, {"port", required_argument, nullptr, 'p'},
    {"timeout", required_argument, nullptr, 't'},  {"verbose", no_argument, nullptr, 'v'},
    {"version", no_argument, nullptr, 'V'},        {"help", no_argument, nullptr, 'h'},
    {"warning", no_argument, nullptr, kWarning},   {"ok-on-up", no_argument, nullptr, kOkOnUp},
    {"state", required_argument, nullptr, kState}, {"state-dir", required_argument, nullptr, kStateDir},
    {"state-id", required_argument, nullptr, kStateId}, {"list", no_argument, nullptr, kList},
    {"memory", required_argument, nullptr, kMemory},    {"previous", required_argument, nullptr, kPrevious},
    {"include", required_argument, nullptr, kInclude},  {"exclude", required_argument, nullptr, kExclude},
    {"severity", required_argument, nullptr, kSeverity}, {"json", no_argument, nullptr, kJson},
};

// --timeout has an id of its own here rather than the plugin's 't': it has no short form, and its
// range is 0 to 86400 instead of 1 to 3600.
constexpr option kConfigureOnlyOptions[] = {
    {"registry", required_argument, nullptr, kRegistry},   {"state", required_argument, nullptr, kState},
    {"timeout", required_argument, nullptr, kTimeoutOfHost}, {"help", no_argument, nullptr, 'h'},
    {"include-total", no_argument, nullptr, kIncludeTotal}, {"debug", no_argument, nullptr, kDebug},
};

template <size_t A, size_t B>
std::vector<option> joined(const option (&a)[A], const option (&b)[B]) {
  // The entries of `a` come first, then those of `b`, then the all-zero entry. getopt_long finds
  // the end of the table by that last entry, and nameOf stops at it too.
  std::vector<option> all(a, a + A);
  all.insert(all.end(), b, b + B);
  all.push_back({nullptr, 0, nullptr, 0});
  return all;
}

// "-H/--hostname" for a message, from the table.
std::string nameOf(int id, const std::vector<option>& table) {
  // The first entry with the id gives the name: 'H' becomes "-H/--hostname", kState becomes
  // "--state".
  for (const option& o : table) {
    if (o.name == nullptr) break;
    if (o.val != id) continue;
    return id < 256 ? std::string("-") + static_cast<char>(id) + "/--" + o.name : std::string("--") + o.name;
  }
  // Reached for an id the table lacks, so that a message can still be formed.
  return "an option";
}

std::string inQuotes(std::string_view value) { return "'" + std::string(value) + "'"; }

// "down=critical,shutdown=ok": the last value of a kind wins.
void parseSeverities(const std::string& list, std::map<core::Kind, Severity>& into) {
  // The list of valid kinds is put together up front for the error message inside the loop.
  std::string kinds;
  for (const core::Kind k : core::kKinds) kinds += (kinds.empty() ? "" : ", ") + std::string(core::kindName(k));
  size_t from = 0;
  // One item per turn. In "down=critical,shutdown=ok" the comma is found at 13, so the first item
  // is characters 0 to 12 and the next search starts at 14; there no comma is left, the rest is
  // taken whole and the loop returns. An empty list, a doubled comma or a trailing one yields an
  // empty item, which has no "=" and is refused.
  for (;;) {
    const size_t comma = list.find(',', from);
    const std::string item = list.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
    const size_t equals = item.find('=');
    if (equals == std::string::npos)
      throw UsageError("--severity: " + inQuotes(item) + " is not KIND=ok|warning|critical");
    const std::optional<core::Kind> kind = core::kindNamed(item.substr(0, equals));
    if (!kind) throw UsageError("--severity: " + inQuotes(item.substr(0, equals)) + " is not a kind (" + kinds + ")");
    const std::string state = item.substr(equals + 1);
    // Assigning through [] replaces an earlier entry, within one list and across repeated
    // --severity options alike, since `into` is shared between the calls. The state must be in
    // lower case.
    if (state == "ok") into[*kind] = Severity::Ok;
    else if (state == "warning") into[*kind] = Severity::Warning;
    else if (state == "critical") into[*kind] = Severity::Critical;
    else throw UsageError("--severity: " + inQuotes(state) + " is not ok, warning or critical");
    if (comma == std::string::npos) return;
    from = comma + 1;
  }
}

std::optional<long> wholeNumber(std::string_view text) {
  long value = 0;
  // from_chars skips no blanks, accepts no plus sign and ignores the locale. The end pointer must
  // reach the end of the text, so "12x" is refused, and a number too large for long comes back as
  // an error code. A minus sign does pass; numberIn's lower bound deals with it.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string upperAscii(std::string text) {
  // Only ASCII letters change. Bytes of multi-byte UTF-8 characters stay as they are, so the text
  // can still be quoted or converted afterwards, whatever the locale.
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

Text textOf(const std::string& value, const std::string& name) {
  // Checked before the conversion, so that the message can name the option or variable the bytes
  // came from.
  if (!isValidUtf8(value)) throw UsageError(name + " is not valid UTF-8");
  return fromUtf8(value);
}

// A text the parameter string keeps as it stands cannot hold its item separator.
void refuseHash(const Text& value, const std::string& name) {
  // An item with a "#" inside would be cut there when the string is read back, and what follows it
  // would be taken as further items.
  if (value.find(u'#') != Text::npos) throw UsageError(name + " holds a \"#\", which the parameter string cannot keep");
}

// "ALL", or positions such as 1-24,26: what the core reads as a range, in a form that cannot
// mean anything else (no blanks around it, no empty item).
std::string checkedRange(const std::string& value) {
  // Any capitalisation is accepted, but "ALL" is what gets stored: the dialog's fill compares the
  // range with exactly that spelling.
  if (upperAscii(value) == "ALL") return "ALL";
  // Built once because several of the checks below end in this same message.
  const UsageError bad("--range: " + inQuotes(value) + " is not ALL or a list of positions such as 1-24,26");
  if (value.find('#') != std::string::npos)
    throw UsageError("--range holds a \"#\", which the parameter string cannot keep");
  const Text text = fromUtf8(value);
  // Blanks at either end and a trailing comma are refused here, before the text is parsed into
  // positions.
  if (text.empty() || trimBlanks(text) != text || text.back() == u',') throw bad;
  // The problem names the offending item, so the message can quote that item rather than the whole
  // list.
  if (const std::optional<core::RangeProblem> problem = core::positionListProblem(core::parseRange(text))) {
    const std::string item = inQuotes(toUtf8(problem->item));
    switch (problem->kind) {
      case core::RangeProblem::NotAList: throw bad;
      case core::RangeProblem::BelowOne: throw UsageError("--range: positions count from 1 (" + item + ")");
      case core::RangeProblem::Backwards: throw UsageError("--range: " + item + " runs backwards and names no position");
    }
  }
  // The text goes on as typed; the parsed positions served only for the check.
  return value;
}

// `source` is filled even when there is no value; it then names the command line option.
struct Secret {
  std::optional<Text> value;
  std::string source;  // the option or variable it came from, for messages
};

// The command line's value, else the environment's; an empty value counts as unset.
Secret secretOf(const std::optional<std::string>& given, const std::string& option, Setting variable,
                bool fromEnvironment) {
  // Returning here lets the command line win over the environment. An empty value, as in -A "",
  // does not return and goes on to the variable.
  if (given && !given->empty()) return {textOf(*given, option), option};
  if (!fromEnvironment) return {std::nullopt, option};
  const std::optional<std::string> env = settingValue(variable);
  if (!env) return {std::nullopt, option};
  // From here on messages name the variable, not the option, so the administrator looks in the
  // right place.
  return {textOf(*env, settingName(variable)), settingName(variable)};
}

// What the command line said, before defaults and conflicts are settled.
struct Given {
  std::map<int, std::string> values;  // the last value of each option
  std::map<int, std::vector<std::string>> every;  // every value of each option, in order
  // Kept apart from `values` because an option without a value, such as --reset, leaves no entry
  // there. has() therefore answers for both sorts.
  std::map<int, int> count;
  bool has(int id) const { return count.count(id) != 0; }
  // Empty both when the option was not given and when it is one that takes no value; has() tells
  // the two apart.
  std::optional<std::string> value(int id) const {
    const auto it = values.find(id);
    return it == values.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
};

// `positional` decides what happens to arguments that are no options: null makes the first one a
// usage error, as in the plugin, and a vector collects them in order, as in quorvel-host. The scan
// works through getopt's global variables, so two threads must not run it at once.
Given readCommandLine(int argc, char** argv, const std::vector<option>& table, const std::string& letters,
                      std::vector<std::string>* positional) {
  Given given;
  optind = 0;  // a fresh scan, also when called again in one process
  // getopt prints nothing itself; what goes wrong is thrown as a UsageError for the caller to
  // report.
  opterr = 0;
  const std::string quiet = ":" + letters;  // ':' reports a missing value apart from an unknown option
  for (;;) {
    // Cleared so that nothing from an earlier step is left in it: the '?' branch below chooses its
    // message by whether this is zero.
    optopt = 0;
    const int id = getopt_long(argc, argv, quiet.c_str(), table.data(), nullptr);
    if (id == -1) break;
    if (id == ':') throw UsageError(nameOf(optopt, table) + " needs a value");
    if (id == '?') {
      if (optopt != 0) throw UsageError(std::string("unknown option -") + static_cast<char>(optopt));
      // The scan has already moved past the unknown long option, so it is the argument before
      // optind. It is cut at "=", which reports --foo=bar as --foo and keeps the value out of the
      // message.
      const std::string arg = optind >= 1 && optind - 1 < argc ? argv[optind - 1] : "?";
      throw UsageError("unknown option " + arg.substr(0, arg.find('=')));
    }
    given.count[id]++;
    // Null for an option without a value; such an option is only counted.
    if (optarg != nullptr) {
      given.values[id] = optarg;
      given.every[id].push_back(optarg);
    }
  }
  // What getopt left over starts at optind. A "--" on the command line ends the options, and what
  // follows it lands here even if it begins with a dash.
  for (int i = optind; i < argc; ++i) {
    if (positional == nullptr) throw UsageError("unexpected argument " + inQuotes(argv[i]));
    positional->emplace_back(argv[i]);
  }
  return given;
}

// Settles the settings from what was given: defaults, conflicts, and what the level needs.
CheckSettings settingsOf(const Given& given, const std::vector<option>& table, bool secretsOnCommandLine) {
  // Members that no option sets keep the defaults of CheckSettings. includeTotal and debug are not
  // settled here; the two parse functions set them afterwards.
  CheckSettings s;
  const auto name = [&](int id) { return nameOf(id, table); };
  // Comes before the other checks and goes by has(), so even an empty value is refused.
  if (!secretsOnCommandLine) {
    for (const int id : {'C', 'A', 'X'}) {
      if (given.has(id))
        throw UsageError(name(id) + ": quorvel-host takes secrets only from QUORVEL_COMMUNITY, QUORVEL_AUTHPASSWD "
                                    "and QUORVEL_PRIVPASSWD, never from its command line");
    }
  }
  // The order on the command line does not matter: both together are an error. --no-reset alone
  // spells out what is the case without it, though in quorvel-host it still counts as a setting
  // and makes the run headless.
  if (given.has(kReset) && given.has(kNoReset)) throw UsageError("--reset and --no-reset exclude each other");
  s.reset = given.has(kReset);

  // The spelling must be exact, "2c" and not "2"; later steps compare with these three strings.
  if (const auto p = given.value('P')) {
    if (*p != "1" && *p != "2c" && *p != "3") throw UsageError(name('P') + ": " + inQuotes(*p) + " is not 1, 2c or 3");
    s.protocol = *p;
  }
  const bool v3 = s.protocol == "3";
  if (const auto t = given.value(kType)) {
    if (upperAscii(*t) != "ALL" && *t != "6") throw UsageError("--type: " + inQuotes(*t) + " is not all or 6");
    // "all" becomes "ALL", "6" stays as it is; these are the two values the dialog's fill knows.
    s.type = upperAscii(*t);
  }
  if (const auto r = given.value(kRange)) s.range = checkedRange(*r);
  if (const auto a = given.value('a')) {
    // "sha256" is stored as "SHA256", the spelling protocolNumber looks for later. The error
    // message still quotes what was typed.
    s.authProtocol = upperAscii(*a);
    if (!protocolNamed(kAuthProtocols, s.authProtocol))
      throw UsageError(name('a') + ": " + inQuotes(*a) + " is not " + namesOf(kAuthProtocols));
  }
  if (const auto x = given.value('x')) {
    s.privProtocol = upperAscii(*x);
    if (!protocolNamed(kPrivProtocols, s.privProtocol))
      throw UsageError(name('x') + ": " + inQuotes(*x) + " is not " + namesOf(kPrivProtocols));
  }

  // Read for SNMPv3 as well, since the parameter string has a community item for each version.
  const Secret community = secretOf(given.value('C'), name('C'), Setting::Community, true);
  if (community.value) {
    s.community = *community.value;
  } else {
    // The dialog's default for a new check is the same setting.
    s.community = textOf(settingOrDefault(Setting::DefaultCommunity), settingName(Setting::DefaultCommunity));
  }
  // Also covers the default from the settings, and names whichever of the three sources the text
  // came from.
  refuseHash(s.community, community.value ? community.source : std::string(settingName(Setting::DefaultCommunity)));

  if (!v3) {
    // With v1 and v2c these say the administrator meant another check; the environment's
    // passwords may serve other checks of the same engine and are left alone.
    for (const int id : {'U', 'L', 'A', 'X'})
      if (given.has(id)) throw UsageError(name(id) + " is only used with -P 3");
    // User, level and both passwords keep their defaults. -a and -x were checked above and are
    // stored even though these versions do not use them.
    return s;
  }
  if (const auto u = given.value('U')) s.user = textOf(*u, name('U'));
  if (s.user.empty()) throw UsageError("-P 3 needs " + name('U'));
  refuseHash(s.user, name('U'));

  // Both passwords are fetched before the level is settled, because without -L the level is
  // derived from which of them exist.
  const Secret auth = secretOf(given.value('A'), name('A'), Setting::AuthPassword, true);
  const Secret priv = secretOf(given.value('X'), name('X'), Setting::PrivPassword, true);
  if (const auto l = given.value('L')) {
    if (*l != "noAuthNoPriv" && *l != "authNoPriv" && *l != "authPriv")
      throw UsageError(name('L') + ": " + inQuotes(*l) + " is not noAuthNoPriv, authNoPriv or authPriv");
    s.level = *l;
  } else {
    // The level follows the passwords, as the SNMP manager's own rule has it.
    if (priv.value && !auth.value) throw UsageError(priv.source + " needs " + name('A') + " (or QUORVEL_AUTHPASSWD)");
    // The line above has ruled out a privacy password on its own, so one that is present means
    // both are. With only -A given the level is authNoPriv, with neither password it is
    // noAuthNoPriv.
    s.level = priv.value ? "authPriv" : auth.value ? "authNoPriv" : "noAuthNoPriv";
  }
  const bool needsAuth = s.level != "noAuthNoPriv";
  const bool needsPriv = s.level == "authPriv";
  // These four checks matter for a level given with -L; one derived from the passwords always
  // passes them. A password the level does not use is refused even when it came from the
  // environment: -L authNoPriv with QUORVEL_PRIVPASSWD set is an error that names the variable.
  if (needsAuth && !auth.value) throw UsageError("-L " + s.level + " needs " + name('A') + " (or QUORVEL_AUTHPASSWD)");
  if (needsPriv && !priv.value) throw UsageError("-L " + s.level + " needs " + name('X') + " (or QUORVEL_PRIVPASSWD)");
  if (!needsAuth && auth.value) throw UsageError(auth.source + " is not used by -L " + s.level);
  if (!needsPriv && priv.value) throw UsageError(priv.source + " is not used by -L " + s.level);
  // Passwords are held to the Windows-1252 characters here, while the community and the user are
  // checked for "#" instead.
  for (const Secret* secret : {&auth, &priv}) {
    if (secret->value && !fitsAnsi(*secret->value))
      throw UsageError(secret->source + " holds a character that Windows-1252 lacks, which the parameter string "
                                        "cannot keep");
  }
  if (auth.value) s.authPassword = *auth.value;
  if (priv.value) s.privPassword = *priv.value;
  return s;
}

int numberIn(const std::optional<std::string>& value, const std::string& name, long lowest, long highest,
             const char* what) {
  // A missing value, a text that is no whole number and a number out of range all end in the same
  // message. The bounds are compared as long before the cast, so 70000 for a port is refused
  // rather than cut short; `lowest` and `highest` must themselves fit an int.
  const std::optional<long> n = value ? wholeNumber(*value) : std::nullopt;
  if (!n || *n < lowest || *n > highest) throw UsageError(name + ": " + inQuotes(value.value_or("")) + " is not " + what);
  return static_cast<int>(*n);
}


// Translates the command line's words into those of the parameter string: protocol 1, 2c and 3
// become v1, v2 and v3, which the dialog's fill compares with, and SHA256 becomes 4, for which the
// dialog picks the fourth entry of its list.
core::CheckParameters parametersOf(const CheckSettings& s) {
  core::CheckParameters p;
  p.portTypes = fromUtf8(s.type);
  p.includeTotal = s.includeTotal;
  p.version = s.protocol == "1" ? u"v1" : s.protocol == "3" ? u"v3" : u"v2";
  p.reset = s.reset;
  p.community = s.community;
  p.range = fromUtf8(s.range);
  p.user = s.user;
  p.authPassword = s.authPassword;
  p.authProtocol = protocolNumber(kAuthProtocols, s.authProtocol);
  p.privPassword = s.privPassword;
  p.privAlgorithm = protocolNumber(kPrivProtocols, s.privProtocol);
  p.debug = s.debug;
  return p;
}

}  // namespace

// The order of the checks decides which error is seen first: unknown options and missing values,
// then the host, the numbers, the memory options, the SNMP settings, and last the expressions and
// severities. The first one found is thrown, and no partly filled options are returned.
PluginOptions parsePluginOptions(int argc, char** argv) {
  const std::vector<option> table = joined(kPluginOnlyOptions, kSettingOptions);
  const Given given = readCommandLine(argc, argv, table, "H:p:t:vVhP:C:U:L:a:A:x:X:", nullptr);
  PluginOptions o;
  o.help = given.has('h');
  o.version = given.has('V');
  // Returns before the host is required, so --help works without -H. An unknown option beside it
  // has already been refused by readCommandLine.
  if (o.help || o.version) return o;
  o.verbose = given.has('v');
  o.list = given.has(kList);
  o.warning = given.has(kWarning);
  o.okOnUp = given.has(kOkOnUp);
  // A missing -H and an empty one both become "" and get the same message.
  o.host = given.value('H').value_or("");
  if (o.host.empty()) throw UsageError(nameOf('H', table) + " is required");
  if (o.host.find_first_of(" \t\r\n") != std::string::npos || !isValidUtf8(o.host))
    throw UsageError(nameOf('H', table) + ": " + inQuotes(o.host) + " is not a host name or address");
  if (given.has('p')) o.port = numberIn(given.value('p'), nameOf('p', table), 1, 65535, "a port (1 to 65535)");
  if (given.has('t'))
    o.timeout = numberIn(given.value('t'), nameOf('t', table), 1, 3600, "a whole number of seconds (1 to 3600)");
  if (given.has(kState)) {
    if (given.value(kState)->empty()) throw UsageError("--state needs a file name");
    o.state = *given.value(kState);
  }
  if (given.has(kStateDir)) {
    if (given.value(kStateDir)->empty()) throw UsageError("--state-dir needs a folder");
    o.stateDir = *given.value(kStateDir);
  }
  // Each names a place for the state, so only one may be given.
  if (o.state && o.stateDir) throw UsageError("--state and --state-dir exclude each other");
  if (const auto m = given.value(kMemory)) {
    if (*m != "file" && *m != "result") throw UsageError("--memory: " + inQuotes(*m) + " is not file or result");
    o.memory = *m == "result" ? MemoryKind::Result : MemoryKind::File;
  }
  // The options of the two kinds of memory do not mix: a file or folder is refused with "result",
  // and --previous is refused with "file". With no --memory, the default kind decides which of
  // them applies.
  if (o.memory == MemoryKind::Result) {
    for (const int id : {kState, kStateDir})
      if (given.has(id)) throw UsageError(nameOf(id, table) + " is only used with --memory file");
  } else if (given.has(kPrevious)) {
    throw UsageError("--previous is only used with --memory result");
  }
  // An empty value is the engine's first check: nothing remembered, as without the option.
  o.previous = given.value(kPrevious);
  o.stateId = given.value(kStateId).value_or("");
  o.settings = settingsOf(given, table, true);
  // Has to follow settingsOf, whose result replaces the whole settings object.
  o.settings.debug = o.verbose;
  o.json = given.has(kJson);
  if (o.json && !o.list) throw UsageError("--json is only used with --list");
  // Filled while it is still reachable here, then moved into `o`; from then on it is shared rather
  // than copied along with the options.
  auto selection = std::make_shared<NameSelection>();
  const auto expressions = [&](int id, const char* name, std::vector<std::string>& texts,
                               std::vector<NameExpression>& compiled) {
    // An option that was not given leaves both lists empty, and at() below is reached only when
    // there is an entry.
    if (!given.every.count(id)) return;
    for (const std::string& pattern : given.every.at(id)) {
      if (!isValidUtf8(pattern)) throw UsageError(std::string(name) + " is not valid UTF-8");
      try {
        // Compiling at parse time turns a bad expression into a usage error before the check
        // starts. The source text is kept beside it, in the same order, because checkIdentity
        // needs the text.
        compiled.emplace_back(pattern);
      } catch (const std::invalid_argument& e) {
        throw UsageError(std::string(name) + ": " + inQuotes(pattern) + " is not a valid expression: " + e.what());
      }
      texts.push_back(pattern);
    }
  };
  expressions(kInclude, "--include", o.includes, selection->includes);
  expressions(kExclude, "--exclude", o.excludes, selection->excludes);
  // Must come after both calls above, since `selection` is empty once moved from.
  o.names = std::move(selection);
  if (given.every.count(kSeverity))
    for (const std::string& list : given.every.at(kSeverity)) parseSeverities(list, o.severities);
  return o;
}

// Settles the severity in three steps: an explicit --severity, else the default of the kind, which
// --warning may soften. Down and Vanished start as critical, Bounced and Restarted as a warning,
// other kinds as ok.
Severity severityOf(core::Kind kind, const PluginOptions& o) {
  // Returns before --warning is looked at, so down=critical stays critical even with --warning.
  if (const auto explicitly = o.severities.find(kind); explicitly != o.severities.end()) return explicitly->second;
  Severity byDefault = Severity::Ok;
  if (kind == core::Kind::Down || kind == core::Kind::Vanished) byDefault = Severity::Critical;
  if (kind == core::Kind::Bounced || kind == core::Kind::Restarted) byDefault = Severity::Warning;
  // --warning only lowers critical to warning: Down becomes a warning, Bounced stays one, and a
  // kind that is ok stays ok.
  return o.warning && byDefault == Severity::Critical ? Severity::Warning : byDefault;
}

ConfigureOptions parseConfigureOptions(int argc, char** argv) {
  const std::vector<option> table = joined(kConfigureOnlyOptions, kSettingOptions);
  ConfigureOptions o;
  const Given given = readCommandLine(argc, argv, table, "hP:C:U:L:a:A:x:X:", &o.positional);
  o.help = given.has('h');
  // The positional arguments have been collected by now, but settings and numbers are not checked,
  // so help is shown despite a bad value.
  if (o.help) return o;
  if (const auto r = given.value(kRegistry)) o.registry = *r;
  if (given.has(kState)) {
    if (given.value(kState)->empty()) throw UsageError("--state needs a file name");
    o.state = *given.value(kState);
  }
  if (given.has(kTimeoutOfHost))
    o.timeout = numberIn(given.value(kTimeoutOfHost), "--timeout", 0, 86400, "a whole number of seconds (0 to 86400)");
  // One setting on the command line is enough to make the run headless. --registry, --state and
  // --timeout do not count, as they are no settings of the check.
  for (const option& setting : kSettingOptions) o.headless = o.headless || given.has(setting.val);
  o.headless = o.headless || given.has(kIncludeTotal) || given.has(kDebug);
  // False keeps -C, -A and -X off this program's command line; the environment variables are still
  // read.
  o.settings = settingsOf(given, table, false);
  o.settings.includeTotal = given.has(kIncludeTotal);
  o.settings.debug = given.has(kDebug);
  return o;
}

// Whoever stores or prints the result has to treat it as holding the secrets;
// parameterStringWithoutSecrets is the variant for other uses.
Text parameterString(const CheckSettings& settings) { return core::formatParameters(parametersOf(settings)); }

int32_t authProtocolNumber(const CheckSettings& settings) { return protocolNumber(kAuthProtocols, settings.authProtocol); }
int32_t privAlgorithmNumber(const CheckSettings& settings) {
  return protocolNumber(kPrivProtocols, settings.privProtocol);
}

Text parameterStringWithoutSecrets(const CheckSettings& settings) {
  return core::formatParameters(parametersOf(settings), core::Secrets::LeftOut);
}

// Two calls with the same result count as the same check and so share what is remembered. Host,
// port, protocol, user, level, range, type and the other items below therefore take part, while
// the community, passwords, timeout and severities do not: changing a password keeps the memory,
// changing the range starts afresh. --state-id tells apart checks that are otherwise equal.
// Renaming, reordering or adding a line here gives existing checks a new identity.
std::string checkIdentity(const PluginOptions& o) {
  const CheckSettings& s = o.settings;
  std::string canonical = "check_quorvel state 1\nH=" + o.host + "\np=" + std::to_string(o.port) +
                                "\nP=" + s.protocol + "\nU=" + toUtf8(s.user) + "\nL=" + s.level +
                                "\na=" + s.authProtocol + "\nx=" + s.privProtocol + "\nrange=" + s.range +
                                "\ntype=" + s.type + "\nreset=" + (s.reset ? "1" : "0") +
                                "\nwarning=" + (o.warning ? "1" : "0") + "\nok-on-up=" + (o.okOnUp ? "1" : "0") +
                                "\nstate-id=" + o.stateId + "\n";
  // What the expressions choose is what is watched; without them the text is today's.
  for (const std::string& pattern : o.includes) canonical += "include=" + pattern + "\n";
  // The expressions go in as typed and in the order given, so swapping two of them makes another
  // identity.
  for (const std::string& pattern : o.excludes) canonical += "exclude=" + pattern + "\n";
  // The file's own item is compared as well, so a clash of names means nothing remembered.
  return fnv1aHex(canonical);
}

// The 64-bit FNV-1a hash as 16 lower-case hex digits. It is good for telling names apart, not for
// protecting anything, and different texts can share a value.
std::string fnv1aHex(std::string_view text) {
  uint64_t hash = 0xcbf29ce484222325ull;
  // Read as unsigned char, so that a byte above 127 is not sign-extended into the upper bits. XOR
  // comes before the multiplication, which is what makes this the 1a form, and the product is
  // meant to wrap at 64 bits.
  for (const unsigned char c : text) {
    hash ^= c;
    hash *= 0x100000001b3ull;
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex(16, '0');
  // Filled from the right, lowest four bits first, so the most significant digit ends up in front.
  // Leading zeros remain and the length is 16 for any input.
  for (int i = 15; i >= 0; --i, hash >>= 4) hex[static_cast<size_t>(i)] = kDigits[hash & 0xf];
  return hex;
}

// Carries the same settings as the parameter string, but as typed values for the SNMP side. Below
// SNMPv3 the user and passwords are still the defaults settingsOf left in place.
core::SwitchAccess accessOf(const PluginOptions& o) {
  const CheckSettings& s = o.settings;
  core::SwitchAccess a;
  a.host = fromUtf8(o.host);
  a.version = s.protocol == "1" ? snmp::SnmpVersion::V1 : s.protocol == "3" ? snmp::SnmpVersion::V3 : snmp::SnmpVersion::V2c;
  a.community = s.community;
  a.user = s.user;
  a.authPassword = s.authPassword;
  // The cast works only as long as the numbers in kAuthProtocols equal the values of the enum; the
  // same goes for kPrivProtocols below.
  a.authProtocol = static_cast<snmp::AuthenticationProtocol>(authProtocolNumber(s));
  a.privPassword = s.privPassword;
  a.privAlgorithm = static_cast<snmp::EncryptionAlgorithm>(privAlgorithmNumber(s));
  return a;
}

}  // namespace quorvel::host
