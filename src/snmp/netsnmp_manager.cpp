// NetSnmpManager: the SnmpManager surface over net-snmp's single-session API.
#include "snmp/netsnmp_manager.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// clang-format off
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/library/snmpusm.h>
#include <net-snmp/library/keytools.h>
#include <net-snmp/library/large_fd_set.h>
#include <net-snmp/library/transform_oids.h>
// clang-format on

#include "common/files.h"
#include "common/process_locale.h"
#include "common/settings.h"
#include "snmp/if_mib.h"
#include "snmp/internal/conversions.h"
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
    // net-snmp sets LC_CTYPE from the environment as it starts (every conversion here is
    // net-snmp-free, so nothing needs it).
    const ProcessLocaleRestore hostCtype(LC_CTYPE);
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

using SendFunction = int (*)(netsnmp_transport*, const void*, int, void**, int*);
using ReceiveFunction = int (*)(netsnmp_transport*, void*, int, void**, int*);

// One session's transport: its own send and receive, the endpoint answers must come from, the
// datagrams sent (first sends and repeats) and the datagrams that came from the agent.
struct Wire {
  SendFunction realSend = nullptr;
  ReceiveFunction realRecv = nullptr;
  sockaddr_storage agent{};
  uint64_t datagrams = 0;
  uint64_t fromAgent = 0;
};

// net-snmp calls a transport's hooks with the transport alone, and leaves no room in it for a
// caller's state (its `data` belongs to the UDP transport): the hooks find their session's wire
// in this table. Sessions are opened, used and closed under the engine lock, which guards it.
std::map<const netsnmp_transport*, Wire*>& wires() {
  static std::map<const netsnmp_transport*, Wire*> table;
  return table;
}

Wire& wireOf(const netsnmp_transport* transport) { return *wires().at(transport); }

int countingSend(netsnmp_transport* transport, const void* buffer, int size, void** opaque, int* olength) {
  Wire& wire = wireOf(transport);
  ++wire.datagrams;
  return wire.realSend(transport, buffer, size, opaque, olength);
}

// net-snmp's client socket is not connected and matches answers by request id alone, so a
// datagram from any other address or port would be taken as the agent's answer: it is dropped
// here, as if it had never arrived.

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
  Wire& wire = wireOf(transport);
  const int length = wire.realRecv(transport, buffer, size, opaque, olength);
  if (length < 0 || opaque == nullptr || olength == nullptr) return length;
  if (auto source = sourceOf(*opaque, *olength); source && sameEndpoint(*source, wire.agent)) {
    ++wire.fromAgent;
    return length;
  }
  std::free(*opaque);
  *opaque = nullptr;
  *olength = 0;
  return -1;  // a read that found nothing: the wait for the answer goes on
}

// A net-snmp session and the wire its transport counts on; closing it forgets the wire.
class Session {
 public:
  Session(void* session, std::unique_ptr<Wire> wire) : session_(session), wire_(std::move(wire)) {}
  ~Session() { close(); }
  Session(Session&& other) noexcept
      : session_(std::exchange(other.session_, nullptr)), wire_(std::move(other.wire_)) {}
  Session& operator=(Session&& other) noexcept {
    if (this != &other) {
      close();
      session_ = std::exchange(other.session_, nullptr);
      wire_ = std::move(other.wire_);
    }
    return *this;
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  void* get() const noexcept { return session_; }

 private:
  void close() noexcept {
    if (session_ == nullptr) return;
    const netsnmp_transport* transport = snmp_sess_transport(session_);
    snmp_sess_close(session_);
    wires().erase(transport);
    session_ = nullptr;
  }

  void* session_;
  std::unique_ptr<Wire> wire_;
};

// The wire of an open session.
Wire& wireOf(void* session) { return wireOf(snmp_sess_transport(session)); }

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
int32_t settingNumber(Setting setting, int32_t stored, long lowest, long highest, const char* expected) {
  const std::optional<std::string> text = settingValue(setting);
  if (!text) return stored;
  long value = 0;
  const char* end = text->data() + text->size();
  auto [ptr, ec] = std::from_chars(text->data(), end, value);
  if (ec != std::errc() || ptr != end || value < lowest || value > highest)
    throw malformedSetting(settingName(setting), *text, expected);
  return static_cast<int32_t>(value);
}

bool aesKeyExtensionIsReeder() {
  const std::string k = settingOrDefault(Setting::SnmpAesKeyExtension);
  if (k != "reeder" && k != "blumenthal")
    throw malformedSetting(settingName(Setting::SnmpAesKeyExtension), k, "reeder or blumenthal");
  return k == "reeder";
}

// --- Values ----------------------------------------------------------------------------------

using internal::dotted;
using internal::parseOid;
using internal::transportSpecifier;
using internal::typeName;
using internal::valueText;

// The name of the walked column when it is an IF-MIB column whose values are integers.
const char* integerColumn(const std::vector<oid>& root) {
  static const auto columns = [] {
    std::vector<std::pair<std::vector<oid>, std::string>> parsed;
    for (const IfColumn& column : {kIfIndex, kIfType, kIfOperStatus})
      parsed.emplace_back(parseOid(Text(column.oid)), toUtf8(column.name));
    return parsed;
  }();
  for (const auto& [name, text] : columns)
    if (name == root) return text.c_str();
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

// --- SNMPv3 protocol numbers ----------------------------------------------------------------

// One of net-snmp's protocol OIDs.
struct ProtocolOid {
  oid* name;  // net-snmp's session takes it as non-const, and copies it
  size_t length;
};
#define QUORVEL_PROTOCOL_OID(name) ProtocolOid{name, OID_LENGTH(name)}

// The hash behind each AuthenticationProtocol number: 1 and 2 are RFC 3414's, 3 to 6 RFC 7860's.
struct AuthenticationProtocol {
  int32_t number;
  ProtocolOid hash;
};
const AuthenticationProtocol kAuthenticationProtocols[] = {
    {1, QUORVEL_PROTOCOL_OID(usmHMACMD5AuthProtocol)},        {2, QUORVEL_PROTOCOL_OID(usmHMACSHA1AuthProtocol)},
    {3, QUORVEL_PROTOCOL_OID(usmHMAC128SHA224AuthProtocol)},  {4, QUORVEL_PROTOCOL_OID(usmHMAC192SHA256AuthProtocol)},
    {5, QUORVEL_PROTOCOL_OID(usmHMAC256SHA384AuthProtocol)},  {6, QUORVEL_PROTOCOL_OID(usmHMAC384SHA512AuthProtocol)},
};

// Where the hash is shorter than an AES192/AES256 key, the two drafts extend it differently and
// switches follow one or the other; net-snmp names Reeder's extension AES192C/AES256C (Cisco's).
enum class KeyExtension {
  NotNeeded,  // DES and AES-128: no hash is shorter than their keys
  Setting,    // QUORVEL_SNMP_AES_KEY_EXTENSION, for the whole process
  Blumenthal,
  Reeder,
};

// The privacy protocol behind each EncryptionAlgorithm number. 3 (3DES) is missing on purpose:
// Debian's net-snmp has none, and checkSecurity says so.
struct PrivacyProtocol {
  int32_t number;
  KeyExtension extension;
  ProtocolOid blumenthal;  // the protocol with Blumenthal's extension, or the only one
  ProtocolOid reeder;      // the protocol with Reeder's extension, or the only one
};
const PrivacyProtocol kPrivacyProtocols[] = {
    {1, KeyExtension::NotNeeded, QUORVEL_PROTOCOL_OID(usmDESPrivProtocol), QUORVEL_PROTOCOL_OID(usmDESPrivProtocol)},
    {2, KeyExtension::NotNeeded, QUORVEL_PROTOCOL_OID(usmAESPrivProtocol), QUORVEL_PROTOCOL_OID(usmAESPrivProtocol)},
    {4, KeyExtension::Setting, QUORVEL_PROTOCOL_OID(usmAES192PrivProtocol),
     QUORVEL_PROTOCOL_OID(usmAES192CiscoPrivProtocol)},
    {5, KeyExtension::Setting, QUORVEL_PROTOCOL_OID(usmAES256PrivProtocol),
     QUORVEL_PROTOCOL_OID(usmAES256CiscoPrivProtocol)},
    {6, KeyExtension::Blumenthal, QUORVEL_PROTOCOL_OID(usmAES192PrivProtocol),
     QUORVEL_PROTOCOL_OID(usmAES192CiscoPrivProtocol)},
    {7, KeyExtension::Blumenthal, QUORVEL_PROTOCOL_OID(usmAES256PrivProtocol),
     QUORVEL_PROTOCOL_OID(usmAES256CiscoPrivProtocol)},
    {8, KeyExtension::Reeder, QUORVEL_PROTOCOL_OID(usmAES192PrivProtocol),
     QUORVEL_PROTOCOL_OID(usmAES192CiscoPrivProtocol)},
    {9, KeyExtension::Reeder, QUORVEL_PROTOCOL_OID(usmAES256PrivProtocol),
     QUORVEL_PROTOCOL_OID(usmAES256CiscoPrivProtocol)},
};
#undef QUORVEL_PROTOCOL_OID

const AuthenticationProtocol* authenticationProtocol(int32_t number) {
  for (const auto& protocol : kAuthenticationProtocols)
    if (protocol.number == number) return &protocol;
  return nullptr;
}

const PrivacyProtocol* privacyProtocol(int32_t number) {
  for (const auto& protocol : kPrivacyProtocols)
    if (protocol.number == number) return &protocol;
  return nullptr;
}

// The protocol OID a privacy number selects, with the process's key extension for 4 and 5.
ProtocolOid privacyOid(const PrivacyProtocol& protocol, bool reederSetting) {
  switch (protocol.extension) {
    case KeyExtension::Setting:
      return reederSetting ? protocol.reeder : protocol.blumenthal;
    case KeyExtension::Reeder:
      return protocol.reeder;
    case KeyExtension::NotNeeded:
    case KeyExtension::Blumenthal:
      break;
  }
  return protocol.blumenthal;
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
  explicit NetSnmpManager(NetSnmpOptions options) : options_(options) {
    initialiseNetSnmp();
    // A malformed value is refused, never replaced by the default: the manager is not made, so
    // every use of it fails with the setting's name and value.
    remotePort_ = settingNumber(Setting::SnmpPort, remotePort_, 1, 65535, "a UDP port, 1 to 65535");
    timeout_ = settingNumber(Setting::SnmpTimeout, timeout_, 1, 86400, "whole seconds, 1 to 86400");
    maxRepetitions_ =
        settingNumber(Setting::SnmpMaxRepetitions, maxRepetitions_, 0, 10000, "a whole number, 0 to 10000");
    reeder_ = aesKeyExtensionIsReeder();
    // The stored default community is the same setting as the dialog's default.
    community_ = defaultCommunity();
  }

  // A stream fetched under other settings is not this agent's answer: every put forgets it.
  void setRemoteHost(const Text& host) override {
    forgetPlan();
    if (host != remoteHost_) engineId_.clear();
    remoteHost_ = host;
  }
  void setCommunity(const Text& community) override {
    forgetPlan();
    community_ = community;
  }
  void setSNMPVersion(int32_t version) override {
    forgetPlan();
    if (version != 1 && version != 2 && version != 3) throw managerFailure(mf::UnknownVersion, std::to_string(version));
    version_ = version;
  }
  void setUser(const Text& user) override {
    forgetPlan();
    user_ = user;
  }
  void setAuthenticationPassword(const Text& password) override {
    forgetPlan();
    authPassword_ = password;
  }
  void setEncryptionPassword(const Text& password) override {
    forgetPlan();
    privPassword_ = password;
  }
  void setAuthenticationProtocol(int32_t protocol) override {
    forgetPlan();
    authProtocol_ = protocol;
  }
  void setEncryptionAlgorithm(int32_t algorithm) override {
    forgetPlan();
    privAlgorithm_ = algorithm;
  }
  void setStoreWalkObjects(bool store) override { storeWalkObjects_ = store; }

  void Discover() override;
  void planWalks(const std::vector<Text>& columns) override;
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

  // One operation (a Discover, or the walk of one or more columns): its name for failure texts
  // and what the agent sent.
  struct Operation {
    const char* name;
    std::optional<Clock::time_point> deadline = {};  // the bound, after the operation's first send
    bool heardFromAgent = false;
    bool authenticationFailed = false;
    int ignoredReport = 0;
    int32_t columns = 1;  // each column's walk had a Timeout of its own: the bound is their sum
    std::optional<Clock::time_point> silence = {};  // one Timeout: an agent that never answered fails here
  };

  // One column of a walk: where it stands and what it found.
  struct Column {
    std::vector<oid> root;
    const char* integers = nullptr;  // the column's name when its values are integers
    std::vector<oid> last;
    std::vector<WalkObject> found;
    bool done = false;
    std::optional<Failure> failure;
  };
  // A planned column: its OID as given, and once fetched its objects or its failure.
  struct Planned {
    std::vector<oid> root;
    std::optional<Column> result;
  };

  void forgetPlan() { plan_.clear(); }
  void walkColumns(std::vector<Column>& columns);
  void stream(void* session, std::vector<Column>& columns, Operation& operation);
  // What the binding does to its column: the column's next object, its end or its failure.
  void take(Column& column, const netsnmp_variable_list& vb) const;
  Clock::time_point bound(const Operation& operation) const {
    return operation.heardFromAgent ? *operation.deadline : std::min(*operation.deadline, *operation.silence);
  }

  void checkSecurity() const;
  void useCommunity(netsnmp_session& settings, std::string& community) const;
  static void useDiscovery(netsnmp_session& settings);
  void useUserSecurity(netsnmp_session& settings, std::string& user);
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
      try {
        const std::string line = std::string(operation) + " requests " +
                                 std::to_string(manager.counter_.requests - before.requests) + " retransmissions " +
                                 std::to_string(manager.counter_.retransmissions - before.retransmissions) + "\n";
        const UniqueFd file(::open(manager.reportFile_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
        if (file) writeAll(file.get(), line);
      } catch (...) {
      }
    }
  };
  // A copy: the environment may change after the manager is made.
  const std::string reportFile_ = settingOrDefault(Setting::SnmpRequestReport);

  const NetSnmpOptions options_;
  std::vector<Planned> plan_;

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
  return operationTimeout(operation.name, timeout_ * operation.columns, cause);
}

// Every number is checked before anything is sent: an unusable protocol or password never
// reaches the agent, not even as a discovery.
void NetSnmpManager::checkSecurity() const {
  const bool auth = !authPassword_.empty();
  const bool priv = !privPassword_.empty();
  if (priv && !auth) throw managerFailure(mf::PrivacyWithoutAuthentication);
  if (auth && !authenticationProtocol(authProtocol_))
    throw managerFailure(mf::UnknownAuthenticationProtocol, std::to_string(authProtocol_));
  if (auth && toUtf8(authPassword_).size() < 8) throw managerFailure(mf::PasswordTooShort);
  if (priv) {
    if (privAlgorithm_ == 3) throw managerFailure(mf::TripleDesUnsupported);
    if (!privacyProtocol(privAlgorithm_))
      throw managerFailure(mf::UnknownEncryptionAlgorithm, std::to_string(privAlgorithm_));
    if (toUtf8(privPassword_).size() < 8) throw managerFailure(mf::PasswordTooShort);
  }
}

// SNMPv1 and SNMPv2c: the community. `community` must outlive the session's making.
void NetSnmpManager::useCommunity(netsnmp_session& settings, std::string& community) const {
  settings.version = version_ == 1 ? SNMP_VERSION_1 : SNMP_VERSION_2c;
  settings.community = reinterpret_cast<u_char*>(community.data());
  settings.community_len = community.size();
}

// The discovery: SNMPv3 without user, level noAuthNoPriv.
void NetSnmpManager::useDiscovery(netsnmp_session& settings) {
  static char noUser[] = "";
  settings.version = SNMP_VERSION_3;
  settings.securityModel = USM_SEC_MODEL_NUMBER;
  settings.securityName = noUser;
  settings.securityNameLen = 0;
  settings.securityLevel = SNMP_SEC_LEVEL_NOAUTH;
}

// SNMPv3 with the user's keys, at the level the passwords make; checkSecurity has refused
// unusable numbers already. `user` must outlive the session's making.
void NetSnmpManager::useUserSecurity(netsnmp_session& settings, std::string& user) {
  settings.version = SNMP_VERSION_3;
  settings.securityModel = USM_SEC_MODEL_NUMBER;
  settings.securityName = user.data();
  settings.securityNameLen = user.size();
  const bool auth = !authPassword_.empty();
  const bool priv = !privPassword_.empty();
  settings.securityLevel = priv ? SNMP_SEC_LEVEL_AUTHPRIV : auth ? SNMP_SEC_LEVEL_AUTHNOPRIV : SNMP_SEC_LEVEL_NOAUTH;
  if (auth) {
    const AuthenticationProtocol* protocol = authenticationProtocol(authProtocol_);
    if (!protocol) throw managerFailure(mf::UnknownAuthenticationProtocol, std::to_string(authProtocol_));
    const ProtocolOid hash = protocol->hash;
    settings.securityAuthProto = hash.name;
    settings.securityAuthProtoLen = hash.length;
    authKey_.derive(hash.name, hash.length, toUtf8(authPassword_), settings.securityAuthKey,
                    &settings.securityAuthKeyLen, "cannot derive the authentication key");
  }
  if (priv) {
    const PrivacyProtocol* protocol = privacyProtocol(privAlgorithm_);
    if (!protocol) throw managerFailure(mf::UnknownEncryptionAlgorithm, std::to_string(privAlgorithm_));
    const ProtocolOid privacy = privacyOid(*protocol, reeder_);
    settings.securityPrivProto = privacy.name;
    settings.securityPrivProtoLen = privacy.length;
    // The privacy key comes from the password by the authentication protocol's hash.
    privKey_.derive(settings.securityAuthProto, settings.securityAuthProtoLen, toUtf8(privPassword_),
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
  // The key buffers are copied into the session; no secret stays in this frame, also when the
  // session is not made.
  struct WipeKeys {
    netsnmp_session& settings;
    ~WipeKeys() {
      std::memset(settings.securityAuthKey, 0, sizeof settings.securityAuthKey);
      std::memset(settings.securityPrivKey, 0, sizeof settings.securityPrivKey);
    }
  } wipeKeys{settings};
  // snmp_sess_add copies what these point to.
  std::string community = toUtf8(community_);
  std::string user = toUtf8(user_);
  if (!v3) useCommunity(settings, community);
  else if (probe) useDiscovery(settings);
  else useUserSecurity(settings, user);

  netsnmp_transport* transport = netsnmp_transport_open_client("snmp", specifier.c_str());
  if (!transport) throw managerFailure(mf::UnknownHost, host);
  auto wire = std::make_unique<Wire>();
  wire->realSend = transport->f_send;
  wire->realRecv = transport->f_recv;
  wire->agent = agent;
  transport->f_send = countingSend;
  transport->f_recv = agentOnlyRecv;
  wires()[transport] = wire.get();
  // snmp_sess_add owns the transport from here on, also when it fails.
  void* session = snmp_sess_add(&settings, transport, nullptr, nullptr);
  if (!session) {
    wires().erase(transport);
    throw sessionFailure(settings.s_snmp_errno ? settings.s_snmp_errno : snmp_errno);
  }
  Session opened(session, std::move(wire));
  // Set again on the session itself: snmp_sess_add clears it after its own (skipped) probe.
  snmp_sess_session(session)->flags |= SNMP_FLAGS_DONT_PROBE;
  return opened;
}

// Sends a copy of `request` (net-snmp frees what it sends); the first send starts the bound.
void NetSnmpManager::send(void* session, const netsnmp_pdu& request, Operation& operation) {
  Pdu copy(snmp_clone_pdu(const_cast<netsnmp_pdu*>(&request)));
  if (!copy) throw managerFailure(mf::EngineFailure, "out of memory");
  if (!operation.deadline) {
    const auto now = Clock::now();
    operation.deadline = now + std::chrono::seconds(static_cast<int64_t>(timeout_) * operation.columns);
    operation.silence = now + std::chrono::seconds(timeout_);
  }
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
  const Wire& wire = wireOf(session);
  const uint64_t fromAgent = wire.fromAgent;
  const uint32_t wrongDigests = snmp_get_statistic(STAT_USMSTATSWRONGDIGESTS);
  LargeFdSet readable(socket);
  NETSNMP_LARGE_FD_SET(socket, readable.get());
  snmp_sess_read2(session, readable.get());
  if (wire.fromAgent != fromAgent) operation.heardFromAgent = true;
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
  const Wire& wire = wireOf(session);
  const uint64_t before = wire.datagrams;
  struct Retransmissions {
    RequestCounter& counter;
    const Wire& wire;
    uint64_t before;
    ~Retransmissions() {
      if (wire.datagrams - before > 1) counter.retransmissions += wire.datagrams - before - 1;
    }
  } retransmissions{counter_, wire, before};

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
    const uint64_t follows = (wire.datagrams - before - sends) + engineResyncs;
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
    const auto limit = bound(operation);
    if (now >= limit) throw boundFailure(operation);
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
    if (now >= retransmission && limit - now > kBoundMargin) {
      sendCopy();
      retransmission = now + interval;
      continue;
    }
    waitForDatagram(session, operation, retransmission < limit - kBoundMargin ? retransmission : limit);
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
  forgetPlan();
  RequestReport report{*this, "Discover"};
  std::lock_guard lock(engineMutex());
  engineId_.clear();
  Operation operation{"the discovery"};
  engineId_ = discoverEngine(operation);
}

// Only OIDs that parse are planned; any other is walked, and refused, as it comes.
void NetSnmpManager::planWalks(const std::vector<Text>& columns) {
  forgetPlan();
  if (!options_.streams) return;
  for (const Text& column : columns) {
    try {
      plan_.push_back({parseOid(column), std::nullopt});
    } catch (const Failure&) {
    }
  }
}

void NetSnmpManager::Walk(const Text& oidText) {
  RequestReport report{*this, "Walk"};
  objects_.clear();
  const std::vector<oid> root = parseOid(oidText);
  const auto planned = std::find_if(plan_.begin(), plan_.end(), [&](const Planned& p) { return p.root == root; });
  Column result;
  if (planned == plan_.end()) {
    forgetPlan();
    std::vector<Column> alone(1);
    alone[0].root = root;
    walkColumns(alone);
    result = std::move(alone[0]);
  } else {
    if (!planned->result) {
      // The first Walk of the plan fetches every planned column that is still to come.
      std::vector<Column> columns;
      for (const Planned& p : plan_) {
        columns.emplace_back();
        columns.back().root = p.root;
      }
      walkColumns(columns);
      for (size_t k = 0; k < plan_.size(); ++k) plan_[k].result = std::move(columns[k]);
    }
    result = std::move(*planned->result);
    plan_.erase(planned);
  }
  if (result.failure) throw *result.failure;
  if (storeWalkObjects_) objects_ = std::move(result.found);
}

// Walks the columns together; each ends with its objects or its failure. A failure of the whole
// operation (time-out, error status, an answer that fits no column) is every unfinished column's.
void NetSnmpManager::walkColumns(std::vector<Column>& columns) {
  for (Column& column : columns) {
    column.integers = integerColumn(column.root);
    column.last = column.root;
  }
  std::lock_guard lock(engineMutex());
  Operation operation{"the walk"};
  operation.columns = static_cast<int32_t>(columns.size());
  try {
    // Without an earlier Discover the engine is found first, within the walk's own bound.
    if (version_ == 3 && engineId_.empty()) {
      checkSecurity();
      engineId_ = discoverEngine(operation);
    }
    Session session = open(false);
    stream(session.get(), columns, operation);
  } catch (const Failure& failure) {
    for (Column& column : columns)
      if (!column.done) {
        column.done = true;
        column.failure = failure;
      }
  }
}

void NetSnmpManager::take(Column& column, const netsnmp_variable_list& vb) const {
  const auto fail = [&column](Failure failure) {
    column.failure = std::move(failure);
    column.done = true;
  };
  if (vb.type == SNMP_ENDOFMIBVIEW) {
    column.done = true;
    return;
  }
  const std::vector<oid>& root = column.root;
  const std::vector<oid>& last = column.last;
  const bool inColumn =
      vb.name_length > root.size() && snmp_oidtree_compare(root.data(), root.size(), vb.name, vb.name_length) == 0;
  const bool forward = snmp_oid_compare(vb.name, vb.name_length, last.data(), last.size()) > 0;
  if (vb.type == SNMP_NOSUCHOBJECT || vb.type == SNMP_NOSUCHINSTANCE) {
    if (inColumn || !forward)
      return fail(managerFailure(mf::ExceptionInColumn, typeName(vb.type) + " at " + dotted(vb.name, vb.name_length)));
    column.done = true;  // beyond the column: its end
    return;
  }
  if (!forward)
    return fail(managerFailure(mf::OidNotIncreasing,
                               dotted(vb.name, vb.name_length) + " after " + dotted(last.data(), last.size())));
  if (!inColumn) {
    column.done = true;  // the first object of what follows the column
    return;
  }
  if (column.integers) {
    try {
      checkIntegerValue(vb, column.integers);
    } catch (const Failure& failure) {
      return fail(failure);
    }
  }
  if (column.found.size() >= 32767) return fail(managerFailure(mf::TooManyObjects));
  column.found.push_back({fromUtf8(dotted(vb.name, vb.name_length)), valueText(vb)});
  column.last.assign(vb.name, vb.name + vb.name_length);
  if (walkLimit_ > 0 && column.found.size() >= static_cast<size_t>(walkLimit_)) column.done = true;
}

// One binding per unfinished column in each request: GetBulk answers row after row of them,
// GetNext one object each. A column that ends, or fails on a binding of its own, drops out of
// the requests that follow; the others go on to their ends.
void NetSnmpManager::stream(void* session, std::vector<Column>& columns, Operation& operation) {
  const bool bulk = version_ != 1 && maxRepetitions_ > 0;
  long repetitions = maxRepetitions_;
  size_t bindingCap = 0;                   // the most bindings the agent has answered with, when it cut an answer short
  size_t width = columns.size();           // the most columns a request carries
  for (;;) {
    std::vector<Column*> active;
    for (Column& column : columns)
      if (!column.done && active.size() < width) active.push_back(&column);
    if (active.empty()) return;
    const size_t n = active.size();
    long rows = repetitions;
    if (bindingCap > 0) rows = std::max<long>(1, std::min<long>(rows, static_cast<long>(bindingCap / n)));

    Pdu pdu(snmp_pdu_create(bulk ? SNMP_MSG_GETBULK : SNMP_MSG_GETNEXT));
    if (!pdu) throw managerFailure(mf::EngineFailure, "out of memory");
    if (bulk) {
      pdu->non_repeaters = 0;
      pdu->max_repetitions = rows;
    }
    for (const Column* column : active) snmp_add_null_var(pdu.get(), column->last.data(), column->last.size());
    Pdu answer = exchange(session, *pdu, operation);

    if (answer->errstat != SNMP_ERR_NOERROR) {
      const long index = answer->errindex;
      const bool tied = index >= 1 && static_cast<size_t>(index) <= n;
      if (answer->errstat == SNMP_ERR_NOSUCHNAME && version_ == 1) {  // v1's end of the MIB
        if (tied) active[static_cast<size_t>(index - 1)]->done = true;
        else if (n == 1) active[0]->done = true;
        else width = 1;  // which column ended is not said: each goes on alone
        continue;
      }
      if (answer->errstat == SNMP_ERR_TOOBIG) {
        if (bulk && rows > 1) {
          repetitions = rows / 2;
          continue;
        }
        if (n > 1) {
          width = n / 2;
          continue;
        }
      }
      Failure failure = managerFailure(mf::ErrorStatus, errorStatusName(answer->errstat) + " (" +
                                                            std::to_string(answer->errstat) + ")");
      if (!tied || answer->errstat == SNMP_ERR_TOOBIG) throw failure;
      // The agent names the binding: that column fails, the others go on.
      Column& column = *active[static_cast<size_t>(index - 1)];
      column.failure = std::move(failure);
      column.done = true;
      continue;
    }
    // An answer that cannot move the walk on is a failure, never the end of the columns.
    size_t bindings = 0;
    for (netsnmp_variable_list* vb = answer->variables; vb; vb = vb->next_variable) ++bindings;
    if (bindings == 0) throw managerFailure(mf::EmptyBindingList);
    if (!bulk && bindings != n)
      throw managerFailure(mf::BindingsMismatch,
                           std::to_string(bindings) + " bindings for the request's " + std::to_string(n));

    // Row after row, one binding per column in the request's order; once a column has ended,
    // the rest of its bindings lie beyond it.
    size_t b = 0;
    for (netsnmp_variable_list* vb = answer->variables; vb; vb = vb->next_variable, ++b) {
      Column& column = *active[b % n];
      if (!column.done) take(column, *vb);
    }
    // An agent that answers with fewer bindings than asked is asked for no more than it gives.
    if (bulk && bindings < n * static_cast<size_t>(rows)) bindingCap = bindings;
  }
}

}  // namespace

void setUpNetSnmp() { initialiseNetSnmp(); }

std::unique_ptr<SnmpManager> makeNetSnmpManager(NetSnmpOptions options) {
  return std::make_unique<NetSnmpManager>(options);
}

}  // namespace quorvel::snmp
