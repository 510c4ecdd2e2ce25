// The IF-MIB interface table's columns (ifTable and ifXTable) and the system group's uptime: one
// OID, one name and one syntax each.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "common/text.h"

namespace quorvel::snmp {

// What a column's values are, as IF-MIB defines them.
enum class Syntax : uint8_t {
  Integer,      // INTEGER, Integer32, InterfaceIndex, an enumeration, TruthValue
  Text,         // DisplayString, OCTET STRING
  PhysAddress,  // bytes, shown as text
  Gauge,        // Gauge32
  Counter32,
  Counter64,
  TimeTicks,
  ObjectId,
};

struct IfColumn {
  TextView oid;   // dotted, under ifEntry (1.3.6.1.2.1.2.2.1) or ifXEntry (1.3.6.1.2.1.31.1.1.1)
  TextView name;  // as IF-MIB names it
  Syntax syntax;
};

inline constexpr IfColumn kIfIndex{u"1.3.6.1.2.1.2.2.1.1", u"ifIndex", Syntax::Integer};
inline constexpr IfColumn kIfDescr{u"1.3.6.1.2.1.2.2.1.2", u"ifDescr", Syntax::Text};
inline constexpr IfColumn kIfType{u"1.3.6.1.2.1.2.2.1.3", u"ifType", Syntax::Integer};
inline constexpr IfColumn kIfMtu{u"1.3.6.1.2.1.2.2.1.4", u"ifMtu", Syntax::Integer};
inline constexpr IfColumn kIfSpeed{u"1.3.6.1.2.1.2.2.1.5", u"ifSpeed", Syntax::Gauge};
inline constexpr IfColumn kIfPhysAddress{u"1.3.6.1.2.1.2.2.1.6", u"ifPhysAddress", Syntax::PhysAddress};
inline constexpr IfColumn kIfAdminStatus{u"1.3.6.1.2.1.2.2.1.7", u"ifAdminStatus", Syntax::Integer};
inline constexpr IfColumn kIfOperStatus{u"1.3.6.1.2.1.2.2.1.8", u"ifOperStatus", Syntax::Integer};
inline constexpr IfColumn kIfLastChange{u"1.3.6.1.2.1.2.2.1.9", u"ifLastChange", Syntax::TimeTicks};
inline constexpr IfColumn kIfInOctets{u"1.3.6.1.2.1.2.2.1.10", u"ifInOctets", Syntax::Counter32};
inline constexpr IfColumn kIfInUcastPkts{u"1.3.6.1.2.1.2.2.1.11", u"ifInUcastPkts", Syntax::Counter32};
inline constexpr IfColumn kIfInNUcastPkts{u"1.3.6.1.2.1.2.2.1.12", u"ifInNUcastPkts", Syntax::Counter32};
inline constexpr IfColumn kIfInDiscards{u"1.3.6.1.2.1.2.2.1.13", u"ifInDiscards", Syntax::Counter32};
inline constexpr IfColumn kIfInErrors{u"1.3.6.1.2.1.2.2.1.14", u"ifInErrors", Syntax::Counter32};
inline constexpr IfColumn kIfInUnknownProtos{u"1.3.6.1.2.1.2.2.1.15", u"ifInUnknownProtos", Syntax::Counter32};
inline constexpr IfColumn kIfOutOctets{u"1.3.6.1.2.1.2.2.1.16", u"ifOutOctets", Syntax::Counter32};
inline constexpr IfColumn kIfOutUcastPkts{u"1.3.6.1.2.1.2.2.1.17", u"ifOutUcastPkts", Syntax::Counter32};
inline constexpr IfColumn kIfOutNUcastPkts{u"1.3.6.1.2.1.2.2.1.18", u"ifOutNUcastPkts", Syntax::Counter32};
inline constexpr IfColumn kIfOutDiscards{u"1.3.6.1.2.1.2.2.1.19", u"ifOutDiscards", Syntax::Counter32};
inline constexpr IfColumn kIfOutErrors{u"1.3.6.1.2.1.2.2.1.20", u"ifOutErrors", Syntax::Counter32};
inline constexpr IfColumn kIfOutQLen{u"1.3.6.1.2.1.2.2.1.21", u"ifOutQLen", Syntax::Gauge};
inline constexpr IfColumn kIfSpecific{u"1.3.6.1.2.1.2.2.1.22", u"ifSpecific", Syntax::ObjectId};

inline constexpr IfColumn kIfName{u"1.3.6.1.2.1.31.1.1.1.1", u"ifName", Syntax::Text};
inline constexpr IfColumn kIfInMulticastPkts{u"1.3.6.1.2.1.31.1.1.1.2", u"ifInMulticastPkts", Syntax::Counter32};
inline constexpr IfColumn kIfInBroadcastPkts{u"1.3.6.1.2.1.31.1.1.1.3", u"ifInBroadcastPkts", Syntax::Counter32};
inline constexpr IfColumn kIfOutMulticastPkts{u"1.3.6.1.2.1.31.1.1.1.4", u"ifOutMulticastPkts", Syntax::Counter32};
inline constexpr IfColumn kIfOutBroadcastPkts{u"1.3.6.1.2.1.31.1.1.1.5", u"ifOutBroadcastPkts", Syntax::Counter32};
inline constexpr IfColumn kIfHCInOctets{u"1.3.6.1.2.1.31.1.1.1.6", u"ifHCInOctets", Syntax::Counter64};
inline constexpr IfColumn kIfHCInUcastPkts{u"1.3.6.1.2.1.31.1.1.1.7", u"ifHCInUcastPkts", Syntax::Counter64};
inline constexpr IfColumn kIfHCInMulticastPkts{u"1.3.6.1.2.1.31.1.1.1.8", u"ifHCInMulticastPkts", Syntax::Counter64};
inline constexpr IfColumn kIfHCInBroadcastPkts{u"1.3.6.1.2.1.31.1.1.1.9", u"ifHCInBroadcastPkts", Syntax::Counter64};
inline constexpr IfColumn kIfHCOutOctets{u"1.3.6.1.2.1.31.1.1.1.10", u"ifHCOutOctets", Syntax::Counter64};
inline constexpr IfColumn kIfHCOutUcastPkts{u"1.3.6.1.2.1.31.1.1.1.11", u"ifHCOutUcastPkts", Syntax::Counter64};
inline constexpr IfColumn kIfHCOutMulticastPkts{u"1.3.6.1.2.1.31.1.1.1.12", u"ifHCOutMulticastPkts",
                                                Syntax::Counter64};
inline constexpr IfColumn kIfHCOutBroadcastPkts{u"1.3.6.1.2.1.31.1.1.1.13", u"ifHCOutBroadcastPkts",
                                                Syntax::Counter64};
inline constexpr IfColumn kIfLinkUpDownTrapEnable{u"1.3.6.1.2.1.31.1.1.1.14", u"ifLinkUpDownTrapEnable",
                                                  Syntax::Integer};
inline constexpr IfColumn kIfHighSpeed{u"1.3.6.1.2.1.31.1.1.1.15", u"ifHighSpeed", Syntax::Gauge};
inline constexpr IfColumn kIfPromiscuousMode{u"1.3.6.1.2.1.31.1.1.1.16", u"ifPromiscuousMode", Syntax::Integer};
inline constexpr IfColumn kIfConnectorPresent{u"1.3.6.1.2.1.31.1.1.1.17", u"ifConnectorPresent", Syntax::Integer};
inline constexpr IfColumn kIfAlias{u"1.3.6.1.2.1.31.1.1.1.18", u"ifAlias", Syntax::Text};
inline constexpr IfColumn kIfCounterDiscontinuityTime{u"1.3.6.1.2.1.31.1.1.1.19", u"ifCounterDiscontinuityTime",
                                                      Syntax::TimeTicks};

// Every column, ifTable's in order, then ifXTable's.
inline constexpr std::array kIfColumns{
    &kIfIndex,           &kIfDescr,           &kIfType,
    &kIfMtu,             &kIfSpeed,           &kIfPhysAddress,
    &kIfAdminStatus,     &kIfOperStatus,      &kIfLastChange,
    &kIfInOctets,        &kIfInUcastPkts,     &kIfInNUcastPkts,
    &kIfInDiscards,      &kIfInErrors,        &kIfInUnknownProtos,
    &kIfOutOctets,       &kIfOutUcastPkts,    &kIfOutNUcastPkts,
    &kIfOutDiscards,     &kIfOutErrors,       &kIfOutQLen,
    &kIfSpecific,        &kIfName,            &kIfInMulticastPkts,
    &kIfInBroadcastPkts, &kIfOutMulticastPkts, &kIfOutBroadcastPkts,
    &kIfHCInOctets,      &kIfHCInUcastPkts,   &kIfHCInMulticastPkts,
    &kIfHCInBroadcastPkts, &kIfHCOutOctets,   &kIfHCOutUcastPkts,
    &kIfHCOutMulticastPkts, &kIfHCOutBroadcastPkts, &kIfLinkUpDownTrapEnable,
    &kIfHighSpeed,       &kIfPromiscuousMode, &kIfConnectorPresent,
    &kIfAlias,           &kIfCounterDiscontinuityTime,
};

// The column of that dotted OID, or nullptr.
inline const IfColumn* ifColumnOf(TextView oid) {
  for (const IfColumn* column : kIfColumns)
    if (column->oid == oid) return column;
  return nullptr;
}

// sysUpTime: asked as the object that follows it, whose answer must be its instance sysUpTime.0.
inline constexpr TextView kSysUpTime = u"1.3.6.1.2.1.1.3";
inline constexpr TextView kSysUpTimeInstance = u"1.3.6.1.2.1.1.3.0";
// ifNumber, asked the same way: the number of rows of the interface table.
inline constexpr TextView kIfNumber = u"1.3.6.1.2.1.2.1";

// A column's OID in UTF-8, as scripts, records and tools write it.
inline std::string oidOf(const IfColumn& column) { return toUtf8(column.oid); }

}  // namespace quorvel::snmp
