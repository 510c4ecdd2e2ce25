// The net-snmp manager's pure conversions, apart from its I/O: OID text, value text, the
// transport specifier. Only the net-snmp manager and its tests include this.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <string>
#include <vector>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include "common/text.h"

namespace quorvel::snmp::internal {

// "1.3.6.1" from net-snmp's numbers.
std::string dotted(const oid* name, size_t length);

// A dotted OID of at least two numbers, each below 2^32 (a leading "." allowed); anything else
// fails with InvalidOid naming the text.
std::vector<oid> parseOid(const Text& text);

// A binding's value as the check reads it: numbers in decimal, an OID dotted, an IpAddress in
// dotted quads, NULL empty, and the bytes of an OCTET STRING (and the like) as UTF-8 when they
// are UTF-8, else as Windows-1252.
Text valueText(const netsnmp_variable_list& vb);

// The SMI name of a value's type, for failures that name it ("Gauge32", "type 0x4F").
std::string typeName(u_char type);

// net-snmp's transport specifier for the host and port; numeric, so net-snmp resolves nothing.
// `agent`, when given, receives the address and port answers must come from. A host that does
// not resolve, and an IPv4 address in brackets, fail with UnknownHost.
std::string transportSpecifier(const std::string& host, int32_t port, sockaddr_storage* agent = nullptr);

}  // namespace quorvel::snmp::internal
