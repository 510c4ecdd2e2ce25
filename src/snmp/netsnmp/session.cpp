// The manager's settings and puts, its failures, SNMPv3 security, and the sessions it opens.
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "common/settings.h"
#include "snmp/internal/conversions.h"
#include "snmp/manager_failures.h"
#include "snmp/netsnmp/manager.h"

namespace quorvel::snmp {
namespace {

namespace mf = manager_failure;

Failure malformedSetting(const char* name, std::string_view value, const char* expected) {
  // The value lands in result texts: no control characters, and not without end.
  std::string shown;
  for (const char c : value.substr(0, 64)) shown.push_back(static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? '?' : c);
  if (value.size() > 64) shown += "...";
  return managerFailure(mf::MalformedSetting, std::string(name) + "='" + shown + "' (expected " + expected + ")");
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

}  // namespace

ManagerSettings managerSettingsFromEnvironment(bool portAndTimeout) {
  ManagerSettings s;
  if (portAndTimeout) {
    s.port = settingNumber(Setting::SnmpPort, s.port, 1, 65535, "a UDP port, 1 to 65535");
    s.timeout = settingNumber(Setting::SnmpTimeout, s.timeout, 1, 86400, "whole seconds, 1 to 86400");
  }
  s.maxRepetitions = settingNumber(Setting::SnmpMaxRepetitions, s.maxRepetitions, 0, 10000, "a whole number, 0 to 10000");
  const std::optional<std::string> repetitions = settingValue(Setting::SnmpMaxRepetitions);
  s.repetitionsFixed = repetitions && !repetitions->empty();
  const std::string extension = settingOrDefault(Setting::SnmpAesKeyExtension);
  if (extension != "reeder" && extension != "blumenthal")
    throw malformedSetting(settingName(Setting::SnmpAesKeyExtension), extension, "reeder or blumenthal");
  s.reederKeyExtension = extension == "reeder";
  s.defaultCommunity = defaultCommunity();
  s.requestReport = settingOrDefault(Setting::SnmpRequestReport);
  return s;
}

void setUpNetSnmp() { netsnmp::initialiseNetSnmp(); }

std::unique_ptr<SnmpManager> makeNetSnmpManager(NetSnmpOptions options) {
  return std::make_unique<netsnmp::NetSnmpManager>(std::move(options));
}

namespace netsnmp {

using internal::transportSpecifier;

// A malformed setting is refused, never replaced by the default: the manager is not made, so
// every use of it fails with the setting's name and value.
NetSnmpManager::NetSnmpManager(NetSnmpOptions options)
    : options_(options),
      settings_(options.settings ? *options.settings : managerSettingsFromEnvironment()),
      community_(settings_.defaultCommunity) {
  initialiseNetSnmp();
}

void NetSnmpManager::setRemoteHost(const Text& host) {
  forgetPlan();
  if (host != remoteHost_) engineId_.clear();
  remoteHost_ = host;
}

void NetSnmpManager::setCommunity(const Text& community) {
  forgetPlan();
  community_ = community;
}

void NetSnmpManager::setSNMPVersion(SnmpVersion version) {
  forgetPlan();
  if (version != SnmpVersion::V1 && version != SnmpVersion::V2c && version != SnmpVersion::V3)
    throw managerFailure(mf::UnknownVersion, std::to_string(static_cast<int32_t>(version)));
  version_ = version;
}

void NetSnmpManager::setUser(const Text& user) {
  forgetPlan();
  user_ = user;
}

void NetSnmpManager::setAuthenticationPassword(const Text& password) {
  forgetPlan();
  authPassword_ = password;
}

void NetSnmpManager::setEncryptionPassword(const Text& password) {
  forgetPlan();
  privPassword_ = password;
}

void NetSnmpManager::setAuthenticationProtocol(AuthenticationProtocol protocol) {
  forgetPlan();
  authProtocol_ = protocol;
}

void NetSnmpManager::setEncryptionAlgorithm(EncryptionAlgorithm algorithm) {
  forgetPlan();
  privAlgorithm_ = algorithm;
}

const WalkObject& NetSnmpManager::object(int32_t index) const {
  if (index < 0 || static_cast<size_t>(index) >= objects_.size())
    throw managerFailure(mf::IndexOutOfRange, std::to_string(index));
  return objects_[static_cast<size_t>(index)];
}

Failure NetSnmpManager::sessionFailure(int snmpErrno) const {
  switch (snmpErrno) {
    case SNMPERR_TIMEOUT:
      return managerFailure(mf::Timeout, std::to_string(settings_.timeout));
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

// Every number is checked before anything is sent: an unusable protocol or password never
// reaches the agent, not even as a discovery.
void NetSnmpManager::checkSecurity() const {
  const bool auth = !authPassword_.empty();
  const bool priv = !privPassword_.empty();
  if (priv && !auth) throw managerFailure(mf::PrivacyWithoutAuthentication);
  if (auth && !authenticationHash(authProtocol_))
    throw managerFailure(mf::UnknownAuthenticationProtocol, std::to_string(static_cast<int32_t>(authProtocol_)));
  if (auth && toUtf8(authPassword_).size() < 8) throw managerFailure(mf::PasswordTooShort);
  if (priv) {
    if (privAlgorithm_ == EncryptionAlgorithm::TripleDes) throw managerFailure(mf::TripleDesUnsupported);
    if (!knownPrivacy(privAlgorithm_))
      throw managerFailure(mf::UnknownEncryptionAlgorithm, std::to_string(static_cast<int32_t>(privAlgorithm_)));
    if (toUtf8(privPassword_).size() < 8) throw managerFailure(mf::PasswordTooShort);
  }
}

// SNMPv1 and SNMPv2c: the community. `community` must outlive the session's making.
void NetSnmpManager::useCommunity(netsnmp_session& settings, std::string& community) const {
  settings.version = version_ == SnmpVersion::V1 ? SNMP_VERSION_1 : SNMP_VERSION_2c;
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
    const ProtocolOid* hash = authenticationHash(authProtocol_);
    if (!hash)
      throw managerFailure(mf::UnknownAuthenticationProtocol, std::to_string(static_cast<int32_t>(authProtocol_)));
    settings.securityAuthProto = hash->name;
    settings.securityAuthProtoLen = hash->length;
    authKey_.derive(hash->name, hash->length, toUtf8(authPassword_), settings.securityAuthKey,
                    &settings.securityAuthKeyLen, "cannot derive the authentication key");
  }
  if (priv) {
    if (!knownPrivacy(privAlgorithm_))
      throw managerFailure(mf::UnknownEncryptionAlgorithm, std::to_string(static_cast<int32_t>(privAlgorithm_)));
    const ProtocolOid privacy = privacyProtocol(privAlgorithm_, settings_.reederKeyExtension);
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
  const bool v3 = probe || version_ == SnmpVersion::V3;
  const std::string host = toUtf8(remoteHost_);
  sockaddr_storage agent{};
  std::string specifier = transportSpecifier(host, settings_.port, &agent);
  if (v3) {
    checkSecurity();
    initialiseUserSecurity();
  }

  netsnmp_session settings;
  snmp_sess_init(&settings);
  // The exchange retransmits by itself; net-snmp's own timers never run out within the bound.
  settings.retries = 0;
  settings.timeout = (static_cast<long>(settings_.timeout) + 1) * 1000000L;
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
  wire->agent = agent;
  attachWire(transport, *wire);
  // snmp_sess_add owns the transport from here on, also when it fails.
  void* session = snmp_sess_add(&settings, transport, nullptr, nullptr);
  if (!session) {
    forgetWire(transport);
    throw sessionFailure(settings.s_snmp_errno ? settings.s_snmp_errno : snmp_errno);
  }
  Session opened(session, std::move(wire));
  // Set again on the session itself: snmp_sess_add clears it after its own (skipped) probe.
  snmp_sess_session(session)->flags |= SNMP_FLAGS_DONT_PROBE;
  return opened;
}

}  // namespace netsnmp
}  // namespace quorvel::snmp
