// The net-snmp manager's pure conversions: OID text, value text, the transport specifier.
#include "snmp/internal/conversions.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>

#include "snmp/manager_failures.h"

namespace quorvel::snmp::internal {

namespace mf = manager_failure;

// Turns what net-snmp hands over into text, and the caller's text into what net-snmp takes.
// Outbound, valueText picks a rendering by the variable's type tag and leans on dotted, u64 and
// octets. Inbound, transportSpecifier and parseOid either return a complete result or throw a
// manager failure carrying the offending input. The functions share no state and need no call
// order, but the host lookup may leave the process and block.
std::string dotted(const oid* name, size_t length) {
  std::string out;
  for (size_t i = 0; i < length; ++i) {
    if (i) out.push_back('.');
    out += std::to_string(name[i]);
  }
  return out;
}

namespace {

// The low half is masked because its field can be wider than 32 bits, and stray upper bits would
// corrupt the high half. High 1 and low 5 give 4294967301.
std::string u64(const counter64* c) { return std::to_string((uint64_t{c->high} << 32) | (c->low & 0xFFFFFFFFu)); }

// The bytes carry no terminator, so the length alone bounds them. Bytes that are not valid UTF-8
// are read as ANSI instead of being refused; null or zero length gives empty text.
Text octets(const u_char* bytes, size_t length) {
  if (!bytes || length == 0) return {};
  const std::string_view text(reinterpret_cast<const char*>(bytes), length);
  return isValidUtf8(text) ? fromUtf8(text) : fromAnsi(text);
}

}  // namespace

Text valueText(const netsnmp_variable_list& vb) {
  switch (vb.type) {
    case ASN_INTEGER:
      return fromUtf8(std::to_string(*vb.val.integer));
    case ASN_COUNTER:
    case ASN_GAUGE:
    case ASN_TIMETICKS:
    case ASN_UINTEGER:
      // These types are unsigned 32-bit but arrive in a signed long, so a stored -1 must print as
      // 4294967295.
      return fromUtf8(std::to_string(static_cast<unsigned long>(*vb.val.integer) & 0xFFFFFFFFul));
    case ASN_COUNTER64:
#ifdef NETSNMP_WITH_OPAQUE_SPECIAL_TYPES
    case ASN_OPAQUE_COUNTER64:
    case ASN_OPAQUE_U64:
#endif
      return fromUtf8(u64(vb.val.counter64));
#ifdef NETSNMP_WITH_OPAQUE_SPECIAL_TYPES
    case ASN_OPAQUE_I64: {
      // The halves are joined unsigned and cast last, so two halves of all one bits come out as
      // -1.
      auto v = static_cast<int64_t>((uint64_t{vb.val.counter64->high} << 32) | (vb.val.counter64->low & 0xFFFFFFFFu));
      return fromUtf8(std::to_string(v));
    }
    case ASN_OPAQUE_FLOAT:
      return fromUtf8(std::to_string(*vb.val.floatVal));
    case ASN_OPAQUE_DOUBLE:
      return fromUtf8(std::to_string(*vb.val.doubleVal));
#endif
    case ASN_OBJECT_ID:
      // val_len counts bytes, while dotted wants sub-identifiers.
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
      // The longest result, such as "type 0xFF", takes ten characters with its terminator.
      char hex[16];
      std::snprintf(hex, sizeof hex, "type 0x%02X", static_cast<unsigned>(type));
      return hex;
    }
  }
}

// net-snmp's transport specifier for the host and port; numeric, so net-snmp resolves nothing.
// `agent`, when given, receives the address and port answers must come from.
std::string transportSpecifier(const std::string& host, int32_t port, sockaddr_storage* agent) {
  // Captures the host as given, brackets included, so the failure shows the caller's own text.
  auto unknown = [&host] { return managerFailure(mf::UnknownHost, host); };
  if (host.empty()) throw unknown();
  std::string name = host;
  // The length test keeps a lone "[" from counting as both brackets and making the substr length
  // wrap.
  bool bracketed = name.size() >= 2 && name.front() == '[' && name.back() == ']';
  if (bracketed) name = name.substr(1, name.size() - 2);

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  // Brackets promise a literal address, so a name inside them fails without a lookup.
  hints.ai_flags = bracketed ? AI_NUMERICHOST : 0;
  addrinfo* found = nullptr;
  if (::getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || !found) throw unknown();
  // Frees the list on every exit, throws included; chosen points into it and must not outlive it.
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
  // A bracketed IPv4 literal passes the lookup and is refused here.
  if (!chosen || (bracketed && chosen->ai_family != AF_INET6)) throw unknown();
  if (agent) {
    std::memcpy(agent, chosen->ai_addr, std::min<size_t>(chosen->ai_addrlen, sizeof *agent));
    // The lookup was given no service, so the copied address has no port until this one is stored
    // in network byte order.
    const uint16_t networkPort = htons(static_cast<uint16_t>(port));
    if (chosen->ai_family == AF_INET) reinterpret_cast<sockaddr_in*>(agent)->sin_port = networkPort;
    else reinterpret_cast<sockaddr_in6*>(agent)->sin6_port = networkPort;
  }
  char numeric[NI_MAXHOST];
  if (::getnameinfo(chosen->ai_addr, chosen->ai_addrlen, numeric, sizeof numeric, nullptr, 0, NI_NUMERICHOST) != 0)
    throw unknown();
  if (chosen->ai_family == AF_INET) return "udp:" + std::string(numeric) + ":" + std::to_string(port);
  // The brackets keep the address's own colons apart from the one before the port.
  return "udp6:[" + std::string(numeric) + "]:" + std::to_string(port);
}

std::vector<oid> parseOid(const Text& text) {
  std::string s = toUtf8(text);
  std::vector<oid> out;
  // One leading dot is optional: ".1.3" and "1.3" parse alike.
  size_t pos = (!s.empty() && s.front() == '.') ? 1 : 0;
  if (pos >= s.size()) throw managerFailure(mf::InvalidOid, s);
  // The bound includes the end so that a trailing dot is caught: "1.3." leaves pos at 4, the size,
  // and the empty last part is refused.
  while (pos <= s.size()) {
    size_t end = s.find('.', pos);
    if (end == std::string::npos) end = s.size();
    unsigned long long v = 0;
    auto [ptr, ec] = std::from_chars(s.data() + pos, s.data() + end, v);
    // Parsing must stop exactly at the dot or the end, which refuses "3a", signs and blanks. The
    // size is tested before the push, so the result never exceeds MAX_OID_LEN.
    if (end == pos || ec != std::errc() || ptr != s.data() + end || v > 0xFFFFFFFFull || out.size() >= MAX_OID_LEN)
      throw managerFailure(mf::InvalidOid, s);
    out.push_back(static_cast<oid>(v));
    pos = end + 1;
  }
  // BER packs the first two sub-identifiers together, so a single one is no usable OID.
  if (out.size() < 2) throw managerFailure(mf::InvalidOid, s);
  return out;
}

}  // namespace quorvel::snmp::internal
