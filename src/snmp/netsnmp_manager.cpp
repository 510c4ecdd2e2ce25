// NetSnmpManager: the SnmpManager surface over net-snmp's single-session API.
#include "snmp/netsnmp_manager.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// clang-format off
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/library/snmpusm.h>
#include <net-snmp/library/keytools.h>
#include <net-snmp/library/large_fd_set.h>
#include <net-snmp/library/transform_oids.h>
// clang-format on

#include "snmp/manager_failures.h"

namespace quorvel::snmp {
namespace {

namespace mf = manager_failure;
using Clock = std::chrono::steady_clock;

// --- net-snmp set-up -------------------------------------------------------------------------

// net-snmp keeps process-wide state (the USM user list, engine time cache, log handlers): it is
// initialised once and every operation on it runs under this lock, one at a time.
std::mutex& engineMutex() {
  static std::mutex mutex;
  return mutex;
}

// Marks, inside net-snmp, that this library has set it up in this process.
constexpr const char* kLogHandlerToken = "quorvel";

// net-snmp's initialisation allocates for the life of its library and has no way back: were it
// unloaded with this library and loaded again with the next load, each load would initialise it
// anew and lose the last one's memory. So it stays loaded once this library has used it, and is
// set up once per process, whatever number of times this library is loaded.
void keepNetSnmpLoaded() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&init_snmp), &info) != 0 && info.dli_fname != nullptr)
    (void)::dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

void initialiseNetSnmp() {
  static std::once_flag once;
  std::call_once(once, [] {
    keepNetSnmpLoaded();
    if (netsnmp_find_loghandler(kLogHandlerToken) != nullptr) return;  // set up by an earlier load
    // The host's snmp.conf, persistent files and MIB files have no say in what a check sends,
    // and net-snmp's log lines (which would otherwise land on the host's stderr) go nowhere.
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_READ_CONFIGS, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_LOAD, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_SAVE, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_QUICK_PRINT, 1);
    // Numeric OIDs only: no MIB directory is read (no module is found, and none is needed).
    netsnmp_ds_set_string(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_MIBDIRS, "/dev/null/quorvel");
    // A manager keeps nothing on disk; a directory that cannot be made (even by root) keeps
    // net-snmp from creating its certificate index under the host's /var/lib/snmp.
    netsnmp_ds_set_string(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_PERSISTENT_DIR, "/dev/null/quorvel");
    snmp_disable_log();
    if (netsnmp_log_handler* handler = netsnmp_register_loghandler(NETSNMP_LOGHANDLER_NONE, LOG_DEBUG))
      handler->token = ::strdup(kLogHandlerToken);  // net-snmp's to free, and it outlives this library
    init_snmp("quorvel");
  });
}

// --- RAII for net-snmp handles ---------------------------------------------------------------

struct PduDeleter {
  void operator()(netsnmp_pdu* pdu) const noexcept {
    if (pdu) snmp_free_pdu(pdu);
  }
};
using Pdu = std::unique_ptr<netsnmp_pdu, PduDeleter>;

struct SessionDeleter {
  void operator()(void* session) const noexcept {
    if (session) snmp_sess_close(session);
  }
};
using Session = std::unique_ptr<void, SessionDeleter>;

class LargeFdSet {
 public:
  explicit LargeFdSet(int fd) {
    netsnmp_large_fd_set_init(&set_, std::max(fd + 1, FD_SETSIZE));
    NETSNMP_LARGE_FD_ZERO(&set_);
  }
  ~LargeFdSet() { netsnmp_large_fd_set_cleanup(&set_); }
  LargeFdSet(const LargeFdSet&) = delete;
  LargeFdSet& operator=(const LargeFdSet&) = delete;
  netsnmp_large_fd_set* get() { return &set_; }

 private:
  netsnmp_large_fd_set set_{};
};

// --- Datagrams on the wire -------------------------------------------------------------------

// Sends of the transport in use are counted here, and the datagrams that came from the agent;
// only one operation runs at a time.
using SendFunction = int (*)(netsnmp_transport*, const void*, int, void**, int*);
SendFunction g_realSend = nullptr;
uint64_t g_datagrams = 0;
uint64_t g_fromAgent = 0;

int countingSend(netsnmp_transport* transport, const void* buffer, int size, void** opaque, int* olength) {
  ++g_datagrams;
  return g_realSend(transport, buffer, size, opaque, olength);
}

// net-snmp's client socket is not connected and matches answers by request id alone, so a
// datagram from any other address or port would be taken as the agent's answer: it is dropped
// here, as if it had never arrived.
using ReceiveFunction = int (*)(netsnmp_transport*, void*, int, void**, int*);
ReceiveFunction g_realRecv = nullptr;
sockaddr_storage g_agent{};

bool sameEndpoint(const sockaddr_storage& source, const sockaddr_storage& agent) {
  if (source.ss_family != agent.ss_family) return false;
  if (source.ss_family == AF_INET) {
    const auto* a = reinterpret_cast<const sockaddr_in*>(&source);
    const auto* b = reinterpret_cast<const sockaddr_in*>(&agent);
    return a->sin_port == b->sin_port && a->sin_addr.s_addr == b->sin_addr.s_addr;
  }
  if (source.ss_family == AF_INET6) {
    const auto* a = reinterpret_cast<const sockaddr_in6*>(&source);
    const auto* b = reinterpret_cast<const sockaddr_in6*>(&agent);
    return a->sin6_port == b->sin6_port && std::memcmp(&a->sin6_addr, &b->sin6_addr, sizeof a->sin6_addr) == 0;
  }
  return false;
}

// The source of a received datagram. Each transport leaves it at the start of its opaque data:
// IPv4 as the remote half of an address pair, IPv6 as a bare sockaddr_in6. Anything shorter than
// its family's address is no source at all.
std::optional<sockaddr_storage> sourceOf(const void* opaque, int olength) {
  if (opaque == nullptr || olength < static_cast<int>(sizeof(sa_family_t))) return std::nullopt;
  sockaddr_storage source{};
  const auto family = reinterpret_cast<const sockaddr*>(opaque)->sa_family;
  const size_t need = family == AF_INET ? sizeof(sockaddr_in) : family == AF_INET6 ? sizeof(sockaddr_in6) : 0;
  if (need == 0 || static_cast<size_t>(olength) < need) return std::nullopt;
  std::memcpy(&source, opaque, need);
  return source;
}

int agentOnlyRecv(netsnmp_transport* transport, void* buffer, int size, void** opaque, int* olength) {
  const int length = g_realRecv(transport, buffer, size, opaque, olength);
  if (length < 0 || opaque == nullptr || olength == nullptr) return length;
  if (auto source = sourceOf(*opaque, *olength); source && sameEndpoint(*source, g_agent)) {
    ++g_fromAgent;
    return length;
  }
  std::free(*opaque);
  *opaque = nullptr;
  *olength = 0;
  return -1;  // a read that found nothing: the wait for the answer goes on
}

// --- Settings --------------------------------------------------------------------------------

Failure malformedSetting(const char* name, std::string_view value, const char* expected) {
  // The value lands in result texts: no control characters, and not without end.
  std::string shown;
  for (const char c : value.substr(0, 64)) shown.push_back(static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? '?' : c);
  if (value.size() > 64) shown += "...";
  return managerFailure(manager_failure::MalformedSetting,
                        std::string(name) + "='" + shown + "' (expected " + expected + ")");
}

// An unset or empty variable keeps the stored value; anything but a whole number in range fails.
int32_t settingNumber(const char* name, int32_t stored, long lowest, long highest, const char* expected) {
  const char* text = std::getenv(name);
  if (!text || !*text) return stored;
  long value = 0;
  auto end = text + std::strlen(text);
  auto [ptr, ec] = std::from_chars(text, end, value);
  if (ec != std::errc() || ptr != end || value < lowest || value > highest) throw malformedSetting(name, text, expected);
  return static_cast<int32_t>(value);
}

// --- Values as text --------------------------------------------------------------------------

bool validUtf8(const unsigned char* s, size_t n) {
  size_t i = 0;
  while (i < n) {
    unsigned char c = s[i];
    size_t extra;
    uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (n - i <= extra) return false;
    for (size_t k = 1; k <= extra; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += extra + 1;
  }
  return true;
}

std::string dotted(const oid* name, size_t length) {
  std::string out;
  for (size_t i = 0; i < length; ++i) {
    if (i) out.push_back('.');
    out += std::to_string(name[i]);
  }
  return out;
}

std::string u64(const counter64* c) { return std::to_string((uint64_t{c->high} << 32) | (c->low & 0xFFFFFFFFu)); }

Text octets(const u_char* bytes, size_t length) {
  if (!bytes || length == 0) return {};
  if (validUtf8(bytes, length)) return fromUtf8(std::string_view(reinterpret_cast<const char*>(bytes), length));
  return fromAnsi(std::string_view(reinterpret_cast<const char*>(bytes), length));
}

Text valueText(const netsnmp_variable_list& vb) {
  switch (vb.type) {
    case ASN_INTEGER:
      return fromUtf8(std::to_string(*vb.val.integer));
    case ASN_COUNTER:
    case ASN_GAUGE:
    case ASN_TIMETICKS:
    case ASN_UINTEGER:
      return fromUtf8(std::to_string(static_cast<unsigned long>(*vb.val.integer) & 0xFFFFFFFFul));
    case ASN_COUNTER64:
#ifdef NETSNMP_WITH_OPAQUE_SPECIAL_TYPES
    case ASN_OPAQUE_COUNTER64:
    case ASN_OPAQUE_U64:
#endif
      return fromUtf8(u64(vb.val.counter64));
#ifdef NETSNMP_WITH_OPAQUE_SPECIAL_TYPES
    case ASN_OPAQUE_I64: {
      auto v = static_cast<int64_t>((uint64_t{vb.val.counter64->high} << 32) | (vb.val.counter64->low & 0xFFFFFFFFu));
      return fromUtf8(std::to_string(v));
    }
    case ASN_OPAQUE_FLOAT:
      return fromUtf8(std::to_string(*vb.val.floatVal));
    case ASN_OPAQUE_DOUBLE:
      return fromUtf8(std::to_string(*vb.val.doubleVal));
#endif
    case ASN_OBJECT_ID:
      return fromUtf8(dotted(vb.val.objid, vb.val_len / sizeof(oid)));
    case ASN_IPADDRESS: {
      std::string out;
      for (size_t i = 0; i < vb.val_len; ++i) {
        if (i) out.push_back('.');
        out += std::to_string(vb.val.string[i]);
      }
      return fromUtf8(out);
    }
    case ASN_NULL:
      return {};
    default:  // OCTET STRING, Opaque, BITS, NsapAddress: their bytes as text
      return octets(vb.val.string, vb.val_len);
  }
}

// The SMI name of a value's type, for failures that name it.
std::string typeName(u_char type) {
  switch (type) {
    case ASN_INTEGER: return "INTEGER";
    case ASN_BIT_STR: return "BIT STRING";
    case ASN_OCTET_STR: return "OCTET STRING";
    case ASN_NULL: return "NULL";
    case ASN_OBJECT_ID: return "OBJECT IDENTIFIER";
    case ASN_IPADDRESS: return "IpAddress";
    case ASN_COUNTER: return "Counter32";
    case ASN_GAUGE: return "Gauge32";
    case ASN_TIMETICKS: return "TimeTicks";
    case ASN_OPAQUE: return "Opaque";
    case ASN_NSAP: return "NsapAddress";
    case ASN_COUNTER64: return "Counter64";
    case ASN_UINTEGER: return "UInteger32";
    case SNMP_NOSUCHOBJECT: return "noSuchObject";
    case SNMP_NOSUCHINSTANCE: return "noSuchInstance";
    case SNMP_ENDOFMIBVIEW: return "endOfMibView";
    default: {
      char hex[16];
      std::snprintf(hex, sizeof hex, "type 0x%02X", static_cast<unsigned>(type));
      return hex;
    }
  }
}

// The IF-MIB columns whose values are integers, by column number under ifEntry.
constexpr oid kIfEntry[] = {1, 3, 6, 1, 2, 1, 2, 2, 1};
struct IntegerColumn {
  oid number;
  const char* name;
};
constexpr IntegerColumn kIntegerColumns[] = {{1, "ifIndex"}, {3, "ifType"}, {8, "ifOperStatus"}};

const char* integerColumn(const std::vector<oid>& root) {
  if (root.size() != std::size(kIfEntry) + 1 || !std::equal(std::begin(kIfEntry), std::end(kIfEntry), root.begin()))
    return nullptr;
  for (const auto& column : kIntegerColumns)
    if (column.number == root.back()) return column.name;
  return nullptr;
}

// INTEGER, and Gauge32/Unsigned32 (and the obsolete UInteger32) that fit an Integer32, as the
// columns are defined; anything else fails the walk rather than yield a number read from its text.
void checkIntegerValue(const netsnmp_variable_list& vb, const char* column) {
  if (vb.type == ASN_INTEGER) return;
  std::string what = typeName(vb.type);
  if (vb.type == ASN_GAUGE || vb.type == ASN_UINTEGER) {
    const unsigned long value = static_cast<unsigned long>(*vb.val.integer) & 0xFFFFFFFFul;
    if (value <= 2147483647ul) return;
    what += " " + std::to_string(value);
  }
  throw managerFailure(mf::WrongValueType, what + " in the integer column " + column + " at " +
                                               dotted(vb.name, vb.name_length));
}

// --- Addresses -------------------------------------------------------------------------------

// net-snmp's transport specifier for the host and port; numeric, so net-snmp resolves nothing.
// `agent`, when given, receives the address and port answers must come from.
std::string transportSpecifier(const std::string& host, int32_t port, sockaddr_storage* agent = nullptr) {
  auto unknown = [&host] { return managerFailure(mf::UnknownHost, host); };
  if (host.empty()) throw unknown();
  std::string name = host;
  bool bracketed = name.size() >= 2 && name.front() == '[' && name.back() == ']';
  if (bracketed) name = name.substr(1, name.size() - 2);

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_flags = bracketed ? AI_NUMERICHOST : 0;
  addrinfo* found = nullptr;
  if (::getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || !found) throw unknown();
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> results(found, &::freeaddrinfo);
  // A name with both kinds of address is asked over IPv4 first, as net-snmp's tools do.
  const addrinfo* chosen = nullptr;
  for (auto* ai = found; ai; ai = ai->ai_next)
    if (ai->ai_family == AF_INET) {
      chosen = ai;
      break;
    }
  if (!chosen)
    for (auto* ai = found; ai; ai = ai->ai_next)
      if (ai->ai_family == AF_INET6) {
        chosen = ai;
        break;
      }
  if (!chosen || (bracketed && chosen->ai_family != AF_INET6)) throw unknown();
  if (agent) {
    std::memcpy(agent, chosen->ai_addr, std::min<size_t>(chosen->ai_addrlen, sizeof *agent));
    const uint16_t networkPort = htons(static_cast<uint16_t>(port));
    if (chosen->ai_family == AF_INET) reinterpret_cast<sockaddr_in*>(agent)->sin_port = networkPort;
    else reinterpret_cast<sockaddr_in6*>(agent)->sin6_port = networkPort;
  }
  char numeric[NI_MAXHOST];
  if (::getnameinfo(chosen->ai_addr, chosen->ai_addrlen, numeric, sizeof numeric, nullptr, 0, NI_NUMERICHOST) != 0)
    throw unknown();
  if (chosen->ai_family == AF_INET) return "udp:" + std::string(numeric) + ":" + std::to_string(port);
  return "udp6:[" + std::string(numeric) + "]:" + std::to_string(port);
}

std::vector<oid> parseOid(const Text& text) {
  std::string s = toUtf8(text);
  std::vector<oid> out;
  size_t pos = (!s.empty() && s.front() == '.') ? 1 : 0;
  if (pos >= s.size()) throw managerFailure(mf::InvalidOid, s);
  while (pos <= s.size()) {
    size_t end = s.find('.', pos);
    if (end == std::string::npos) end = s.size();
    unsigned long long v = 0;
    auto [ptr, ec] = std::from_chars(s.data() + pos, s.data() + end, v);
    if (end == pos || ec != std::errc() || ptr != s.data() + end || v > 0xFFFFFFFFull || out.size() >= MAX_OID_LEN)
      throw managerFailure(mf::InvalidOid, s);
    out.push_back(static_cast<oid>(v));
    pos = end + 1;
  }
  if (out.size() < 2) throw managerFailure(mf::InvalidOid, s);
  return out;
}

// --- The bounded exchange's view of net-snmp's callbacks -------------------------------------

// Reports that net-snmp answers by resynchronising are followed this many times per request,
// then ignored until the operation's bound: an agent that sends them in a loop cannot hold a
// check longer than its Timeout.
constexpr int kResyncsPerRequest = 2;

// What the session's callback learns while an exchange waits for its answer.
struct Waiting {
  // First, where net-snmp writes after some reports, taking the callback's data for the state of
  // its own synchronous calls.
  synch_state netsnmpState{};
  long requestId = 0;   // of the request in flight; 0 when none is
  bool probe = false;   // an engine discovery: the agent's report is the answer
  Pdu answer;           // the matching answer, once it came
  bool engineResync = false;  // an unknownEngineID report asks for the request once more
  int endingReport = 0;       // a report that ends the operation (SNMPERR_...)
  int ignoredReport = 0;      // the last resynchronising report ignored
};

std::string reportName(int report) {
  switch (report) {
    case SNMPERR_NOT_IN_TIME_WINDOW: return "notInTimeWindow";
    case SNMPERR_UNKNOWN_ENG_ID: return "unknownEngineID";
    default: return snmp_api_errstring(report);
  }
}

// An error of the user-based security model: net-snmp hands the callback a message that failed
// its checks (a wrong digest, an undecryptable part) with one of these in the session's error.
bool securityModelError(int error) { return error <= SNMPERR_USM_GENERICERROR && error >= SNMPERR_USM_DECRYPTIONERROR; }

// The session's callback for every request (net-snmp calls it from inside snmp_sess_read2).
// Returning 0 leaves the request waiting, as if the datagram had not come.
int onSessionEvent(int operation, netsnmp_session* session, int, netsnmp_pdu* pdu, void* magic) {
  auto& w = *static_cast<Waiting*>(magic);
  if (operation != NETSNMP_CALLBACK_OP_RECEIVED_MESSAGE || pdu == nullptr || w.requestId == 0 || w.answer) return 1;
  // A message that failed the security checks is no answer, whatever it holds.
  if (session != nullptr && securityModelError(session->s_snmp_errno)) return 1;
  if (pdu->command == SNMP_MSG_REPORT && pdu->version == SNMP_VERSION_3) {
    if (w.probe) {
      w.answer.reset(snmp_clone_pdu(pdu));
      return 1;
    }
    // net-snmp follows notInTimeWindow itself, as often as the session's retries allow; what
    // reaches here is past that.
    const int report = snmpv3_get_report_type(pdu);
    if (report == SNMPERR_NOT_IN_TIME_WINDOW) {
      w.ignoredReport = report;
      return 0;
    }
    if (report == SNMPERR_UNKNOWN_ENG_ID) {
      w.engineResync = true;
      return 0;
    }
    w.endingReport = report;
    return 1;
  }
  // Anything but the agent's response to the request in flight is a stray and is dropped:
  // another PDU type (a report outside SNMPv3 included) or another request id.
  if (pdu->command != SNMP_MSG_RESPONSE || pdu->reqid != w.requestId) return 0;
  w.answer.reset(snmp_clone_pdu(pdu));
  return 1;
}

// --- The manager -----------------------------------------------------------------------------

class NetSnmpManager final : public SnmpManager {
 public:
  NetSnmpManager() {
    initialiseNetSnmp();
    // A malformed value is refused, never replaced by the default: the manager is not made, so
    // every use of it fails with the setting's name and value.
    remotePort_ = settingNumber("QUORVEL_SNMP_PORT", remotePort_, 1, 65535, "a UDP port, 1 to 65535");
    timeout_ = settingNumber("QUORVEL_SNMP_TIMEOUT", timeout_, 1, 86400, "whole seconds, 1 to 86400");
    maxRepetitions_ =
        settingNumber("QUORVEL_SNMP_MAX_REPETITIONS", maxRepetitions_, 0, 10000, "a whole number, 0 to 10000");
    if (const char* k = std::getenv("QUORVEL_SNMP_AES_KEY_EXTENSION"); k && *k) {
      if (std::string(k) != "reeder" && std::string(k) != "blumenthal")
        throw malformedSetting("QUORVEL_SNMP_AES_KEY_EXTENSION", k, "reeder or blumenthal");
      reeder_ = std::string(k) == "reeder";
    }
    // The stored default community is the same setting as the dialog's default.
    if (const char* c = std::getenv("QUORVEL_DEFAULT_COMMUNITY"); c && *c) community_ = fromUtf8(c);
  }

  void setRemoteHost(const Text& host) override {
    if (host != remoteHost_) engineId_.clear();
    remoteHost_ = host;
  }
  void setCommunity(const Text& community) override { community_ = community; }
  void setSNMPVersion(int32_t version) override {
    if (version != 1 && version != 2 && version != 3) throw managerFailure(mf::UnknownVersion, std::to_string(version));
    version_ = version;
  }
  void setUser(const Text& user) override { user_ = user; }
  void setAuthenticationPassword(const Text& password) override { authPassword_ = password; }
  void setEncryptionPassword(const Text& password) override { privPassword_ = password; }
  void setAuthenticationProtocol(int32_t protocol) override { authProtocol_ = protocol; }
  void setEncryptionAlgorithm(int32_t algorithm) override { privAlgorithm_ = algorithm; }
  void setStoreWalkObjects(bool store) override { storeWalkObjects_ = store; }

  void Discover() override;
  void Walk(const Text& oidText) override;
  int16_t ObjCount() const override { return static_cast<int16_t>(objects_.size()); }
  Text ObjValue(int32_t index) const override { return object(index).value; }
  Text ObjId(int32_t index) const override { return object(index).id; }

  int32_t RemotePort() const override { return remotePort_; }
  int32_t Timeout() const override { return timeout_; }
  int32_t WalkLimit() const override { return walkLimit_; }
  int32_t LocalPort() const override { return localPort_; }
  RequestCounter requestCounter() const override { return counter_; }

 private:
  struct WalkObject {
    Text id;
    Text value;
  };
  const WalkObject& object(int32_t index) const {
    if (index < 0 || static_cast<size_t>(index) >= objects_.size())
      throw managerFailure(mf::IndexOutOfRange, std::to_string(index));
    return objects_[static_cast<size_t>(index)];
  }

  // One operation (a Discover or a Walk): its name for failure texts and what the agent sent.
  struct Operation {
    const char* name;
    std::optional<Clock::time_point> deadline;  // Timeout after the operation's first send
    bool heardFromAgent = false;
    bool authenticationFailed = false;
    int ignoredReport = 0;
  };

  void checkSecurity() const;
  Session open(bool probe);
  std::vector<u_char> discoverEngine(Operation& operation);
  Pdu exchange(void* session, const netsnmp_pdu& request, Operation& operation, bool probe = false);
  void send(void* session, const netsnmp_pdu& request, Operation& operation);
  void waitForDatagram(void* session, Operation& operation, Clock::time_point until);
  Failure boundFailure(const Operation& operation) const;
  Failure sessionFailure(int snmpErrno) const;
  Failure sendFailure(void* session) const;

  // With QUORVEL_SNMP_REQUEST_REPORT naming a file, each Discover and Walk appends one line,
  // "<operation> requests N retransmissions M", so a benchmark can count requests per check.
  struct RequestReport {
    const NetSnmpManager& manager;
    const char* operation;
    RequestCounter before = manager.counter_;
    ~RequestReport() {
      if (manager.reportFile_.empty()) return;
      if (std::FILE* f = std::fopen(manager.reportFile_.c_str(), "a")) {
        std::fprintf(f, "%s requests %llu retransmissions %llu\n", operation,
                     static_cast<unsigned long long>(manager.counter_.requests - before.requests),
                     static_cast<unsigned long long>(manager.counter_.retransmissions - before.retransmissions));
        std::fclose(f);
      }
    }
  };
  // A copy: the environment may change after the manager is made.
  const std::string reportFile_ = [] {
    const char* file = std::getenv("QUORVEL_SNMP_REQUEST_REPORT");
    return std::string(file ? file : "");
  }();

  // Stored settings.
  int32_t remotePort_ = 161;
  int32_t timeout_ = 60;
  int32_t walkLimit_ = 0;
  int32_t localPort_ = 0;
  int32_t maxRepetitions_ = 25;
  bool reeder_ = true;

  Text remoteHost_;
  Text community_ = u"public";
  int32_t version_ = 2;
  Text user_;
  Text authPassword_;
  Text privPassword_;
  int32_t authProtocol_ = 1;
  int32_t privAlgorithm_ = 1;
  bool storeWalkObjects_ = true;

  // Turning a password into a key hashes a megabyte; a check opens a session for its discovery
  // and for every walk, so the last key of each kind is kept for the same password and hash.
  class DerivedKey {
   public:
    ~DerivedKey() { wipe(); }
    void derive(const oid* hash, size_t hashLength, const std::string& password, u_char* key, size_t* keyLength,
                const char* failure) {
      const bool same = length_ > 0 && password == password_ &&
                        std::equal(hash, hash + hashLength, hash_.begin(), hash_.end());
      if (!same) {
        wipe();
        size_t length = sizeof key_;
        if (generate_Ku(hash, static_cast<u_int>(hashLength), reinterpret_cast<const u_char*>(password.data()),
                        password.size(), key_, &length) != SNMPERR_SUCCESS)
          throw managerFailure(mf::EngineFailure, failure);
        hash_.assign(hash, hash + hashLength);
        password_ = password;
        length_ = length;
      }
      std::memcpy(key, key_, length_);
      *keyLength = length_;
    }

   private:
    void wipe() {
      std::fill(password_.begin(), password_.end(), '\0');
      password_.clear();
      std::memset(key_, 0, sizeof key_);
      length_ = 0;
    }
    std::vector<oid> hash_;
    std::string password_;
    u_char key_[USM_AUTH_KU_LEN] = {};
    size_t length_ = 0;
  };
  static_assert(USM_AUTH_KU_LEN == USM_PRIV_KU_LEN);
  DerivedKey authKey_;
  DerivedKey privKey_;

  std::vector<u_char> engineId_;  // learnt by Discover for this RemoteHost
  std::vector<WalkObject> objects_;
  RequestCounter counter_;
  Waiting waiting_;  // the sessions' callback writes here
};

// Ten sends share one Timeout: with a fifth of the datagrams lost, a request then fails about
// once in ten million times (with four sends it was once in 625, about one check of the
// 52-interface switch in a hundred).
constexpr int kSendsPerTimeout = 10;
// A retransmission due this close to the bound is not sent: its answer could not count.
constexpr auto kBoundMargin = std::chrono::milliseconds(2);

Failure NetSnmpManager::sessionFailure(int snmpErrno) const {
  switch (snmpErrno) {
    case SNMPERR_TIMEOUT:
      return managerFailure(mf::Timeout, std::to_string(timeout_));
    case SNMPERR_AUTHENTICATION_FAILURE:
    case SNMPERR_USM_AUTHENTICATIONFAILURE:
      return managerFailure(mf::AuthenticationFailure);
    case SNMPERR_UNKNOWN_USER_NAME:
    case SNMPERR_USM_UNKNOWNSECURITYNAME:
      return managerFailure(mf::UnknownUser);
    case SNMPERR_UNSUPPORTED_SEC_LEVEL:
    case SNMPERR_USM_UNSUPPORTEDSECURITYLEVEL:
      return managerFailure(mf::UnsupportedSecurityLevel);
    case SNMPERR_DECRYPTION_ERR:
    case SNMPERR_USM_DECRYPTIONERROR:
      return managerFailure(mf::DecryptionError);
    case SNMPERR_NOT_IN_TIME_WINDOW:
      return managerFailure(mf::NotInTimeWindow);
    case SNMPERR_UNKNOWN_ENG_ID:
      return managerFailure(mf::UnknownEngineId);
    case SNMPERR_BAD_ADDRESS:
      return managerFailure(mf::UnknownHost, toUtf8(remoteHost_));
    default:
      return managerFailure(mf::EngineFailure, snmp_api_errstring(snmpErrno));
  }
}

Failure NetSnmpManager::sendFailure(void* session) const {
  int libError = 0, sysError = 0;
  char* text = nullptr;
  snmp_sess_error(session, &sysError, &libError, &text);
  std::free(text);
  return sessionFailure(libError ? libError : SNMPERR_GENERR);
}

// The failure at the operation's bound. An agent that answered, but not to the end, is not an
// agent that never answered; and a datagram of the agent's that failed authentication tells a
// wrong password or protocol, whichever agent sent it.
Failure NetSnmpManager::boundFailure(const Operation& operation) const {
  if (operation.authenticationFailed) return managerFailure(mf::AuthenticationFailure);
  if (!operation.heardFromAgent) return managerFailure(mf::Timeout, std::to_string(timeout_));
  const std::string cause =
      operation.ignoredReport ? "the agent kept answering with " + reportName(operation.ignoredReport) + " reports" : "";
  return operationTimeout(operation.name, timeout_, cause);
}

// Every number is checked before anything is sent: an unusable protocol or password never
// reaches the agent, not even as a discovery.
void NetSnmpManager::checkSecurity() const {
  const bool auth = !authPassword_.empty();
  const bool priv = !privPassword_.empty();
  if (priv && !auth) throw managerFailure(mf::PrivacyWithoutAuthentication);
  if (auth && authProtocol_ != 1 && authProtocol_ != 2)
    throw managerFailure(mf::UnknownAuthenticationProtocol, std::to_string(authProtocol_));
  if (auth && toUtf8(authPassword_).size() < 8) throw managerFailure(mf::PasswordTooShort);
  if (priv) {
    if (privAlgorithm_ == 3) throw managerFailure(mf::TripleDesUnsupported);
    if (privAlgorithm_ < 1 || privAlgorithm_ > 5)
      throw managerFailure(mf::UnknownEncryptionAlgorithm, std::to_string(privAlgorithm_));
    if (toUtf8(privPassword_).size() < 8) throw managerFailure(mf::PasswordTooShort);
  }
}

// A session to the agent. `probe`: an SNMPv3 session without user or engine, for the discovery;
// otherwise the configured version, with the engine Discover learnt.
Session NetSnmpManager::open(bool probe) {
  const bool v3 = probe || version_ == 3;
  const std::string host = toUtf8(remoteHost_);
  sockaddr_storage agent{};
  std::string specifier = transportSpecifier(host, remotePort_, &agent);
  if (v3) checkSecurity();

  netsnmp_session settings;
  snmp_sess_init(&settings);
  // The exchange retransmits by itself; net-snmp's own timers never run out within the bound.
  settings.retries = 0;
  settings.timeout = (static_cast<long>(timeout_) + 1) * 1000000L;
  settings.callback = onSessionEvent;
  settings.callback_magic = &waiting_;
  // net-snmp would otherwise discover the engine inside snmp_sess_add and the first send, where
  // nothing bounds the wait; the discovery is made here, by the bounded exchange.
  settings.flags |= SNMP_FLAGS_DONT_PROBE;
  std::string community = toUtf8(community_);
  std::string user = toUtf8(user_);
  std::string authPassword = toUtf8(authPassword_);
  std::string privPassword = toUtf8(privPassword_);
  char noUser[] = "";

  if (!v3) {
    settings.version = version_ == 1 ? SNMP_VERSION_1 : SNMP_VERSION_2c;
    settings.community = reinterpret_cast<u_char*>(community.data());
    settings.community_len = community.size();
  } else if (probe) {
    settings.version = SNMP_VERSION_3;
    settings.securityModel = USM_SEC_MODEL_NUMBER;
    settings.securityName = noUser;
    settings.securityNameLen = 0;
    settings.securityLevel = SNMP_SEC_LEVEL_NOAUTH;
  } else {
    settings.version = SNMP_VERSION_3;
    settings.securityModel = USM_SEC_MODEL_NUMBER;
    settings.securityName = user.data();
    settings.securityNameLen = user.size();
    const bool auth = !authPassword.empty();
    const bool priv = !privPassword.empty();
    settings.securityLevel = priv ? SNMP_SEC_LEVEL_AUTHPRIV : auth ? SNMP_SEC_LEVEL_AUTHNOPRIV : SNMP_SEC_LEVEL_NOAUTH;
    if (auth) {
      if (authProtocol_ == 1) {
        settings.securityAuthProto = usmHMACMD5AuthProtocol;
        settings.securityAuthProtoLen = OID_LENGTH(usmHMACMD5AuthProtocol);
      } else {
        settings.securityAuthProto = usmHMACSHA1AuthProtocol;
        settings.securityAuthProtoLen = OID_LENGTH(usmHMACSHA1AuthProtocol);
      }
      authKey_.derive(settings.securityAuthProto, settings.securityAuthProtoLen, authPassword,
                      settings.securityAuthKey, &settings.securityAuthKeyLen, "cannot derive the authentication key");
    }
    if (priv) {
      switch (privAlgorithm_) {
        case 1:
          settings.securityPrivProto = usmDESPrivProtocol;
          settings.securityPrivProtoLen = OID_LENGTH(usmDESPrivProtocol);
          break;
        case 2:
          settings.securityPrivProto = usmAESPrivProtocol;
          settings.securityPrivProtoLen = OID_LENGTH(usmAESPrivProtocol);
          break;
        case 4:
          settings.securityPrivProto = reeder_ ? usmAES192CiscoPrivProtocol : usmAES192PrivProtocol;
          settings.securityPrivProtoLen =
              reeder_ ? OID_LENGTH(usmAES192CiscoPrivProtocol) : OID_LENGTH(usmAES192PrivProtocol);
          break;
        default:
          settings.securityPrivProto = reeder_ ? usmAES256CiscoPrivProtocol : usmAES256PrivProtocol;
          settings.securityPrivProtoLen =
              reeder_ ? OID_LENGTH(usmAES256CiscoPrivProtocol) : OID_LENGTH(usmAES256PrivProtocol);
          break;
      }
      privKey_.derive(settings.securityAuthProto, settings.securityAuthProtoLen, privPassword,
                      settings.securityPrivKey, &settings.securityPrivKeyLen, "cannot derive the privacy key");
    }
    settings.securityEngineID = engineId_.data();
    settings.securityEngineIDLen = engineId_.size();
    settings.contextEngineID = engineId_.data();
    settings.contextEngineIDLen = engineId_.size();
    // net-snmp keeps a user's keys per process and would reuse an earlier session's keys for
    // the same name: the user is made anew from this session's passwords.
    for (usmUser* u = usm_get_userList(); u;) {
      usmUser* next = u->next;
      if (u->name && user == u->name) {
        usm_remove_user(u);
        usm_free_user(u);
      }
      u = next;
    }
  }

  netsnmp_transport* transport = netsnmp_transport_open_client("snmp", specifier.c_str());
  if (!transport) throw managerFailure(mf::UnknownHost, host);
  g_realSend = transport->f_send;
  transport->f_send = countingSend;
  g_agent = agent;
  g_realRecv = transport->f_recv;
  transport->f_recv = agentOnlyRecv;
  // snmp_sess_add owns the transport from here on, also when it fails.
  void* session = snmp_sess_add(&settings, transport, nullptr, nullptr);
  // The key buffers are copied into the session; no secret stays in this frame's locals.
  std::memset(settings.securityAuthKey, 0, sizeof settings.securityAuthKey);
  std::memset(settings.securityPrivKey, 0, sizeof settings.securityPrivKey);
  if (!session) throw sessionFailure(settings.s_snmp_errno ? settings.s_snmp_errno : snmp_errno);
  // Set again on the session itself: snmp_sess_add clears it after its own (skipped) probe.
  snmp_sess_session(session)->flags |= SNMP_FLAGS_DONT_PROBE;
  return Session(session);
}

// Sends a copy of `request` (net-snmp frees what it sends); the first send starts the bound.
void NetSnmpManager::send(void* session, const netsnmp_pdu& request, Operation& operation) {
  Pdu copy(snmp_clone_pdu(const_cast<netsnmp_pdu*>(&request)));
  if (!copy) throw managerFailure(mf::EngineFailure, "out of memory");
  if (!operation.deadline) operation.deadline = Clock::now() + std::chrono::seconds(timeout_);
  const int id = snmp_sess_async_send(session, copy.get(), nullptr, nullptr);
  if (id == 0) throw sendFailure(session);
  copy.release();
  waiting_.requestId = id;
}

// Waits until a datagram comes or `until`, and lets net-snmp take in what came. A datagram of the
// agent's that failed authentication is remembered: at the bound it tells a wrong password or
// protocol, whichever agent sent it.
void NetSnmpManager::waitForDatagram(void* session, Operation& operation, Clock::time_point until) {
  const netsnmp_transport* transport = snmp_sess_transport(session);
  if (transport == nullptr || transport->sock < 0) throw managerFailure(mf::EngineFailure, "no socket");
  const int socket = transport->sock;
  auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(until - Clock::now());
  if (wait.count() < 0) wait = {};
  const timespec limit{static_cast<time_t>(wait.count() / 1000000000), static_cast<long>(wait.count() % 1000000000)};
  pollfd descriptor{socket, POLLIN, 0};
  const int ready = ::ppoll(&descriptor, 1, &limit, nullptr);
  if (ready < 0 && errno != EINTR) throw managerFailure(mf::EngineFailure, std::strerror(errno));
  if (ready <= 0) return;
  const uint64_t fromAgent = g_fromAgent;
  const uint32_t wrongDigests = snmp_get_statistic(STAT_USMSTATSWRONGDIGESTS);
  LargeFdSet readable(socket);
  NETSNMP_LARGE_FD_SET(socket, readable.get());
  snmp_sess_read2(session, readable.get());
  if (g_fromAgent != fromAgent) operation.heardFromAgent = true;
  if (snmp_get_statistic(STAT_USMSTATSWRONGDIGESTS) != wrongDigests) operation.authenticationFailed = true;
}

// The bounded exchange: sends `request` (one PDU, any number of bindings) and returns the
// matching, authenticated answer from the agent's own address and port: a response, or for a
// probe the agent's report. Stray, forged and corrupted datagrams are dropped and the wait goes
// on, with a retransmission every tenth of the Timeout; resynchronising reports are followed at
// most twice per request; any other report ends the operation with its failure. Nothing waits
// past the operation's deadline, which its first send set: there the operation fails.
Pdu NetSnmpManager::exchange(void* session, const netsnmp_pdu& request, Operation& operation, bool probe) {
  ++counter_.requests;
  const uint64_t before = g_datagrams;
  struct Retransmissions {
    RequestCounter& counter;
    uint64_t before;
    ~Retransmissions() {
      if (g_datagrams - before > 1) counter.retransmissions += g_datagrams - before - 1;
    }
  } retransmissions{counter_, before};

  waiting_ = Waiting{};
  waiting_.probe = probe;
  // The callback may run until the session is closed; nothing it writes outlives the exchange.
  struct Done {
    Waiting& waiting;
    ~Done() { waiting.requestId = 0; }
  } done{waiting_};

  // net-snmp answers a notInTimeWindow report by sending the request again at once, while the
  // request's retries allow it: the retries left are the follows left to this request.
  netsnmp_session* settings = snmp_sess_session(session);
  uint64_t sends = 0;
  uint64_t engineResyncs = 0;
  const auto followsLeft = [&] {
    const uint64_t follows = (g_datagrams - before - sends) + engineResyncs;
    return probe ? 0 : std::max<int64_t>(0, kResyncsPerRequest - static_cast<int64_t>(follows));
  };
  const auto sendCopy = [&] {
    settings->retries = static_cast<int>(followsLeft()) - 1;
    send(session, request, operation);
    ++sends;
  };

  const auto interval = std::chrono::microseconds(static_cast<int64_t>(timeout_) * 1000000 / kSendsPerTimeout);
  sendCopy();
  auto retransmission = Clock::now() + interval;
  for (;;) {
    settings->retries = static_cast<int>(followsLeft()) - 1;
    if (waiting_.ignoredReport) operation.ignoredReport = waiting_.ignoredReport;
    if (waiting_.answer) {
      operation.heardFromAgent = true;
      return std::move(waiting_.answer);
    }
    if (waiting_.endingReport) throw sessionFailure(waiting_.endingReport);
    const auto now = Clock::now();
    if (now >= *operation.deadline) throw boundFailure(operation);
    if (waiting_.engineResync) {
      waiting_.engineResync = false;
      if (followsLeft() > 0) {
        ++engineResyncs;
        sendCopy();
      } else {
        operation.ignoredReport = SNMPERR_UNKNOWN_ENG_ID;
      }
      continue;
    }
    if (now >= retransmission && *operation.deadline - now > kBoundMargin) {
      sendCopy();
      retransmission = now + interval;
      continue;
    }
    waitForDatagram(session, operation,
                    retransmission < *operation.deadline - kBoundMargin ? retransmission : *operation.deadline);
  }
}

// RFC 3414's discovery: an unauthenticated, empty request, answered with a report that names
// the agent's engine.
std::vector<u_char> NetSnmpManager::discoverEngine(Operation& operation) {
  Session session = open(true);
  Pdu probe(snmp_pdu_create(SNMP_MSG_GET));
  if (!probe) throw managerFailure(mf::EngineFailure, "out of memory");
  probe->version = SNMP_VERSION_3;
  probe->securityModel = USM_SEC_MODEL_NUMBER;
  probe->securityLevel = SNMP_SEC_LEVEL_NOAUTH;
  probe->securityName = ::strdup("");
  probe->securityNameLen = 0;
  Pdu answer = exchange(session.get(), *probe, operation, true);
  if (answer->securityEngineID == nullptr || answer->securityEngineIDLen == 0)
    throw managerFailure(mf::EmptyEngineId);
  return {answer->securityEngineID, answer->securityEngineID + answer->securityEngineIDLen};
}

void NetSnmpManager::Discover() {
  RequestReport report{*this, "Discover"};
  std::lock_guard lock(engineMutex());
  engineId_.clear();
  Operation operation{"the discovery", std::nullopt};
  engineId_ = discoverEngine(operation);
}

void NetSnmpManager::Walk(const Text& oidText) {
  RequestReport report{*this, "Walk"};
  objects_.clear();
  const std::vector<oid> root = parseOid(oidText);
  const char* integers = integerColumn(root);
  std::lock_guard lock(engineMutex());
  Operation operation{"the walk", std::nullopt};
  // Without an earlier Discover the engine is found first, within the walk's own bound.
  if (version_ == 3 && engineId_.empty()) {
    checkSecurity();
    engineId_ = discoverEngine(operation);
  }
  Session session = open(false);

  std::vector<WalkObject> found;
  std::vector<oid> last = root;
  long repetitions = maxRepetitions_;
  const bool bulk = version_ != 1 && repetitions > 0;
  for (bool done = false; !done;) {
    Pdu pdu(snmp_pdu_create(bulk ? SNMP_MSG_GETBULK : SNMP_MSG_GETNEXT));
    if (!pdu) throw managerFailure(mf::EngineFailure, "out of memory");
    if (bulk) {
      pdu->non_repeaters = 0;
      pdu->max_repetitions = repetitions;
    }
    snmp_add_null_var(pdu.get(), last.data(), last.size());
    Pdu answer = exchange(session.get(), *pdu, operation);

    if (answer->errstat != SNMP_ERR_NOERROR) {
      if (answer->errstat == SNMP_ERR_NOSUCHNAME && version_ == 1) break;  // v1's end of the MIB
      if (answer->errstat == SNMP_ERR_TOOBIG && bulk && repetitions > 1) {
        repetitions /= 2;
        continue;
      }
      throw managerFailure(mf::ErrorStatus, errorStatusName(answer->errstat) + " (" +
                                                std::to_string(answer->errstat) + ")");
    }
    // An answer that cannot move the walk on is a failure, never the end of the column.
    size_t bindings = 0;
    for (netsnmp_variable_list* vb = answer->variables; vb; vb = vb->next_variable) ++bindings;
    if (bindings == 0) throw managerFailure(mf::EmptyBindingList);
    if (!bulk && bindings != 1)
      throw managerFailure(mf::BindingsMismatch, std::to_string(bindings) + " bindings for the request's 1");

    for (netsnmp_variable_list* vb = answer->variables; vb && !done; vb = vb->next_variable) {
      if (vb->type == SNMP_ENDOFMIBVIEW) {
        done = true;
        break;
      }
      const bool inColumn = vb->name_length > root.size() &&
                            snmp_oidtree_compare(root.data(), root.size(), vb->name, vb->name_length) == 0;
      const bool forward = snmp_oid_compare(vb->name, vb->name_length, last.data(), last.size()) > 0;
      if (vb->type == SNMP_NOSUCHOBJECT || vb->type == SNMP_NOSUCHINSTANCE) {
        if (inColumn || !forward)
          throw managerFailure(mf::ExceptionInColumn, typeName(vb->type) + " at " + dotted(vb->name, vb->name_length));
        done = true;  // beyond the column: its end
        break;
      }
      if (!forward)
        throw managerFailure(mf::OidNotIncreasing,
                             dotted(vb->name, vb->name_length) + " after " + dotted(last.data(), last.size()));
      if (!inColumn) {
        done = true;  // the first object of what follows the column
        break;
      }
      if (integers) checkIntegerValue(*vb, integers);
      if (found.size() >= 32767) throw managerFailure(mf::TooManyObjects);
      found.push_back({fromUtf8(dotted(vb->name, vb->name_length)), valueText(*vb)});
      last.assign(vb->name, vb->name + vb->name_length);
      if (walkLimit_ > 0 && found.size() >= static_cast<size_t>(walkLimit_)) done = true;
    }
  }
  if (storeWalkObjects_) objects_ = std::move(found);
}

}  // namespace

std::unique_ptr<SnmpManager> makeNetSnmpManager() { return std::make_unique<NetSnmpManager>(); }

}  // namespace quorvel::snmp
