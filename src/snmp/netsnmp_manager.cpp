// NetSnmpManager: the SnmpManager surface over net-snmp's single-session API.
#include "snmp/netsnmp_manager.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <charconv>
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
#include <net-snmp/library/transform_oids.h>
// clang-format on

#include "snmp/manager_failures.h"

// net-snmp's explicit engine discovery, exported by libnetsnmp but left out of its headers; the
// single-session handle is the session_list it takes.
extern "C" int snmpv3_engineID_probe(struct session_list* slp, netsnmp_session* in_session);

namespace quorvel::snmp {
namespace {

namespace mf = manager_failure;

// --- net-snmp set-up -------------------------------------------------------------------------

// net-snmp keeps process-wide state (the USM user list, engine time cache, log handlers): it is
// initialised once and every operation on it runs under this lock, one at a time.
std::mutex& engineMutex() {
  static std::mutex mutex;
  return mutex;
}

void initialiseNetSnmp() {
  static std::once_flag once;
  std::call_once(once, [] {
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
    netsnmp_register_loghandler(NETSNMP_LOGHANDLER_NONE, LOG_DEBUG);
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

// --- Datagram counting -----------------------------------------------------------------------

// Sends of the transport in use are counted here; only one operation runs at a time.
using SendFunction = int (*)(netsnmp_transport*, const void*, int, void**, int*);
SendFunction g_realSend = nullptr;
uint64_t g_datagrams = 0;

int countingSend(netsnmp_transport* transport, const void* buffer, int size, void** opaque, int* olength) {
  ++g_datagrams;
  return g_realSend(transport, buffer, size, opaque, olength);
}

// --- Answers from the agent only -------------------------------------------------------------

// net-snmp's client socket is not connected and matches answers by request id alone, so a
// datagram from any other address or port would be taken as the agent's answer: it is dropped
// here, as if it had never arrived.
using ReceiveFunction = int (*)(netsnmp_transport*, void*, int, void**, int*);
ReceiveFunction g_realRecv = nullptr;
sockaddr_storage g_agent{};

bool fromAgent(const sockaddr* source) {
  if (source->sa_family != g_agent.ss_family) return false;
  if (source->sa_family == AF_INET) {
    const auto* a = reinterpret_cast<const sockaddr_in*>(source);
    const auto* b = reinterpret_cast<const sockaddr_in*>(&g_agent);
    return a->sin_port == b->sin_port && a->sin_addr.s_addr == b->sin_addr.s_addr;
  }
  if (source->sa_family == AF_INET6) {
    const auto* a = reinterpret_cast<const sockaddr_in6*>(source);
    const auto* b = reinterpret_cast<const sockaddr_in6*>(&g_agent);
    return a->sin6_port == b->sin6_port && std::memcmp(&a->sin6_addr, &b->sin6_addr, sizeof a->sin6_addr) == 0;
  }
  return false;
}

int agentOnlyRecv(netsnmp_transport* transport, void* buffer, int size, void** opaque, int* olength) {
  const int length = g_realRecv(transport, buffer, size, opaque, olength);
  if (length < 0 || opaque == nullptr || *opaque == nullptr || olength == nullptr ||
      *olength < static_cast<int>(sizeof(netsnmp_indexed_addr_pair)))
    return length;
  const auto* pair = static_cast<const netsnmp_indexed_addr_pair*>(*opaque);
  if (fromAgent(&pair->remote_addr.sa)) return length;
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
  int16_t ObjCount() const override { return static_cast<int16_t>(values_.size()); }
  Text ObjValue(int32_t index) const override {
    if (index < 0 || static_cast<size_t>(index) >= values_.size())
      throw managerFailure(mf::IndexOutOfRange, std::to_string(index));
    return values_[static_cast<size_t>(index)];
  }

  int32_t RemotePort() const override { return remotePort_; }
  int32_t Timeout() const override { return timeout_; }
  int32_t WalkLimit() const override { return walkLimit_; }
  int32_t LocalPort() const override { return localPort_; }
  RequestCounter requestCounter() const override { return counter_; }

 private:
  Session open(bool forceV3);
  Pdu request(void* session, Pdu pdu);
  void probe(void* session);
  Failure failureOf(void* session, int status) const;
  Failure sessionFailure(int snmpErrno) const;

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
  std::vector<Text> values_;
  RequestCounter counter_;
};

// Ten sends share one Timeout: with a fifth of the datagrams lost, a request then fails about
// once in ten million times (with four sends it was once in 625, about one check of the
// 52-interface switch in a hundred).
constexpr int kRetries = 9;

Failure NetSnmpManager::sessionFailure(int snmpErrno) const {
  switch (snmpErrno) {
    case SNMPERR_TIMEOUT:
      return managerFailure(mf::Timeout, std::to_string(timeout_));
    case SNMPERR_AUTHENTICATION_FAILURE:
      return managerFailure(mf::AuthenticationFailure);
    case SNMPERR_UNKNOWN_USER_NAME:
      return managerFailure(mf::UnknownUser);
    case SNMPERR_UNSUPPORTED_SEC_LEVEL:
      return managerFailure(mf::UnsupportedSecurityLevel);
    case SNMPERR_DECRYPTION_ERR:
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

Failure NetSnmpManager::failureOf(void* session, int status) const {
  if (status == STAT_TIMEOUT) return managerFailure(mf::Timeout, std::to_string(timeout_));
  int libError = 0, sysError = 0;
  char* text = nullptr;
  snmp_sess_error(session, &sysError, &libError, &text);
  std::free(text);
  return sessionFailure(libError);
}

Session NetSnmpManager::open(bool forceV3) {
  const bool v3 = forceV3 || version_ == 3;
  const std::string host = toUtf8(remoteHost_);
  sockaddr_storage agent{};
  std::string specifier = transportSpecifier(host, remotePort_, &agent);

  netsnmp_session settings;
  snmp_sess_init(&settings);
  settings.retries = kRetries;
  settings.timeout = static_cast<long>(timeout_) * 1000000L / (kRetries + 1);
  std::string community = toUtf8(community_);
  std::string user = toUtf8(user_);
  std::string authPassword = toUtf8(authPassword_);
  std::string privPassword = toUtf8(privPassword_);

  if (!v3) {
    settings.version = version_ == 1 ? SNMP_VERSION_1 : SNMP_VERSION_2c;
    settings.community = reinterpret_cast<u_char*>(community.data());
    settings.community_len = community.size();
  } else {
    settings.version = SNMP_VERSION_3;
    settings.securityModel = USM_SEC_MODEL_NUMBER;
    settings.securityName = user.data();
    settings.securityNameLen = user.size();
    const bool auth = !authPassword.empty();
    const bool priv = !privPassword.empty();
    if (priv && !auth) throw managerFailure(mf::PrivacyWithoutAuthentication);
    settings.securityLevel = priv ? SNMP_SEC_LEVEL_AUTHPRIV : auth ? SNMP_SEC_LEVEL_AUTHNOPRIV : SNMP_SEC_LEVEL_NOAUTH;
    if (auth) {
      switch (authProtocol_) {
        case 1:
          settings.securityAuthProto = usmHMACMD5AuthProtocol;
          settings.securityAuthProtoLen = OID_LENGTH(usmHMACMD5AuthProtocol);
          break;
        case 2:
          settings.securityAuthProto = usmHMACSHA1AuthProtocol;
          settings.securityAuthProtoLen = OID_LENGTH(usmHMACSHA1AuthProtocol);
          break;
        default:
          throw managerFailure(mf::UnknownAuthenticationProtocol, std::to_string(authProtocol_));
      }
      if (authPassword.size() < 8) throw managerFailure(mf::PasswordTooShort);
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
        case 3:
          throw managerFailure(mf::TripleDesUnsupported);
        case 4:
          settings.securityPrivProto = reeder_ ? usmAES192CiscoPrivProtocol : usmAES192PrivProtocol;
          settings.securityPrivProtoLen =
              reeder_ ? OID_LENGTH(usmAES192CiscoPrivProtocol) : OID_LENGTH(usmAES192PrivProtocol);
          break;
        case 5:
          settings.securityPrivProto = reeder_ ? usmAES256CiscoPrivProtocol : usmAES256PrivProtocol;
          settings.securityPrivProtoLen =
              reeder_ ? OID_LENGTH(usmAES256CiscoPrivProtocol) : OID_LENGTH(usmAES256PrivProtocol);
          break;
        default:
          throw managerFailure(mf::UnknownEncryptionAlgorithm, std::to_string(privAlgorithm_));
      }
      if (privPassword.size() < 8) throw managerFailure(mf::PasswordTooShort);
      privKey_.derive(settings.securityAuthProto, settings.securityAuthProtoLen, privPassword,
                      settings.securityPrivKey, &settings.securityPrivKeyLen, "cannot derive the privacy key");
    }
    if (!engineId_.empty() && !forceV3) {
      settings.securityEngineID = engineId_.data();
      settings.securityEngineIDLen = engineId_.size();
      settings.contextEngineID = engineId_.data();
      settings.contextEngineIDLen = engineId_.size();
    }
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
  return Session(session);
}

Pdu NetSnmpManager::request(void* session, Pdu pdu) {
  ++counter_.requests;
  uint64_t before = g_datagrams;
  netsnmp_pdu* response = nullptr;
  int status = snmp_sess_synch_response(session, pdu.release(), &response);
  Pdu answer(response);
  uint64_t sent = g_datagrams - before;
  if (sent > 1) counter_.retransmissions += sent - 1;
  if (status != STAT_SUCCESS) throw failureOf(session, status);
  return answer;
}

void NetSnmpManager::probe(void* session) {
  uint64_t before = g_datagrams;
  netsnmp_session* s = snmp_sess_session(session);
  ++counter_.requests;
  int found = snmpv3_engineID_probe(static_cast<session_list*>(session), s);
  uint64_t sent = g_datagrams - before;
  if (sent > 1) counter_.retransmissions += sent - 1;
  if (!found || !s || s->securityEngineIDLen == 0) {
    int libError = s ? s->s_snmp_errno : 0;
    // A probe nobody answered: the time-out, whatever net-snmp calls it.
    if (libError == 0 || libError == SNMPERR_TIMEOUT || libError == SNMPERR_UNKNOWN_ENG_ID)
      throw managerFailure(mf::Timeout, std::to_string(timeout_));
    throw sessionFailure(libError);
  }
  engineId_.assign(s->securityEngineID, s->securityEngineID + s->securityEngineIDLen);
}

void NetSnmpManager::Discover() {
  RequestReport report{*this, "Discover"};
  std::lock_guard lock(engineMutex());
  engineId_.clear();
  Session session = open(true);
  probe(session.get());
}

void NetSnmpManager::Walk(const Text& oidText) {
  RequestReport report{*this, "Walk"};
  values_.clear();
  const std::vector<oid> root = parseOid(oidText);
  std::lock_guard lock(engineMutex());
  Session session = open(false);
  // Without an earlier Discover the engine is found first, in the open; net-snmp would otherwise
  // probe inside the first request, out of sight of the request counter.
  if (version_ == 3 && engineId_.empty()) probe(session.get());

  std::vector<Text> found;
  std::vector<oid> last = root;
  long repetitions = maxRepetitions_;
  const bool bulk = version_ != 1 && repetitions > 0;
  for (;;) {
    Pdu pdu(snmp_pdu_create(bulk ? SNMP_MSG_GETBULK : SNMP_MSG_GETNEXT));
    if (!pdu) throw managerFailure(mf::EngineFailure, "out of memory");
    if (bulk) {
      pdu->non_repeaters = 0;
      pdu->max_repetitions = repetitions;
    }
    snmp_add_null_var(pdu.get(), last.data(), last.size());
    Pdu answer = request(session.get(), std::move(pdu));

    if (answer->errstat != SNMP_ERR_NOERROR) {
      if (answer->errstat == SNMP_ERR_NOSUCHNAME && version_ == 1) break;  // v1's end of the MIB
      if (answer->errstat == SNMP_ERR_TOOBIG && bulk && repetitions > 1) {
        repetitions /= 2;
        continue;
      }
      throw managerFailure(mf::ErrorStatus, errorStatusName(answer->errstat) + " (" +
                                                std::to_string(answer->errstat) + ")");
    }
    bool done = answer->variables == nullptr;  // an empty answer cannot move the walk on
    for (netsnmp_variable_list* vb = answer->variables; vb && !done; vb = vb->next_variable) {
      if (vb->type == SNMP_ENDOFMIBVIEW || vb->type == SNMP_NOSUCHOBJECT || vb->type == SNMP_NOSUCHINSTANCE ||
          vb->name_length <= root.size() ||
          snmp_oidtree_compare(root.data(), root.size(), vb->name, vb->name_length) != 0) {
        done = true;
        break;
      }
      if (snmp_oid_compare(vb->name, vb->name_length, last.data(), last.size()) <= 0)
        throw managerFailure(mf::OidNotIncreasing,
                             dotted(vb->name, vb->name_length) + " after " + dotted(last.data(), last.size()));
      if (found.size() >= 32767) throw managerFailure(mf::TooManyObjects);
      found.push_back(valueText(*vb));
      last.assign(vb->name, vb->name + vb->name_length);
      if (walkLimit_ > 0 && found.size() >= static_cast<size_t>(walkLimit_)) done = true;
    }
    if (done) break;
  }
  if (storeWalkObjects_) values_ = std::move(found);
}

}  // namespace

std::unique_ptr<SnmpManager> makeNetSnmpManager() { return std::make_unique<NetSnmpManager>(); }

}  // namespace quorvel::snmp
