// The IF-MIB interface table's columns (ifTable and ifXTable) and the system group's uptime: one
// OID and one name each.
#pragma once

#include <string>

#include "common/text.h"

namespace quorvel::snmp {

// Gives the SNMP code compile-time constants for the objects it asks of an agent, so no OID has to
// be spelled out or parsed from a MIB file at run time. Each column pairs a UTF-16 OID with its
// name, and oidOf turns the OID into UTF-8 where narrow text is wanted. The two scalars are plain
// OIDs without a name. All of them are inline constants, so the header can be included in many
// sources without duplicate definitions.
struct IfColumn {
  // Stops at the column, without an instance: a row's ifIndex follows as one more number, so
  // ifDescr of interface 7 is 1.3.6.1.2.1.2.2.1.2.7.
  TextView oid;   // dotted, under ifEntry (1.3.6.1.2.1.2.2.1) or ifXEntry (1.3.6.1.2.1.31.1.1.1)
  TextView name;  // as IF-MIB names it
};

// The value in this column equals the instance number that ends its own OID.
inline constexpr IfColumn kIfIndex{u"1.3.6.1.2.1.2.2.1.1", u"ifIndex"};
inline constexpr IfColumn kIfDescr{u"1.3.6.1.2.1.2.2.1.2", u"ifDescr"};
inline constexpr IfColumn kIfType{u"1.3.6.1.2.1.2.2.1.3", u"ifType"};
inline constexpr IfColumn kIfMtu{u"1.3.6.1.2.1.2.2.1.4", u"ifMtu"};
// A 32-bit gauge in bits per second, so it cannot express more than 4294967295; faster links need
// ifHighSpeed.
inline constexpr IfColumn kIfSpeed{u"1.3.6.1.2.1.2.2.1.5", u"ifSpeed"};
inline constexpr IfColumn kIfPhysAddress{u"1.3.6.1.2.1.2.2.1.6", u"ifPhysAddress"};
inline constexpr IfColumn kIfAdminStatus{u"1.3.6.1.2.1.2.2.1.7", u"ifAdminStatus"};
inline constexpr IfColumn kIfOperStatus{u"1.3.6.1.2.1.2.2.1.8", u"ifOperStatus"};
inline constexpr IfColumn kIfLastChange{u"1.3.6.1.2.1.2.2.1.9", u"ifLastChange"};
// A 32-bit counter that wraps to 0: at 1 Gbit/s, 125000000 octets a second, that takes about 34
// seconds. A difference between two polls further apart than that can be wrong.
inline constexpr IfColumn kIfInOctets{u"1.3.6.1.2.1.2.2.1.10", u"ifInOctets"};
inline constexpr IfColumn kIfInUcastPkts{u"1.3.6.1.2.1.2.2.1.11", u"ifInUcastPkts"};
inline constexpr IfColumn kIfInNUcastPkts{u"1.3.6.1.2.1.2.2.1.12", u"ifInNUcastPkts"};
inline constexpr IfColumn kIfInDiscards{u"1.3.6.1.2.1.2.2.1.13", u"ifInDiscards"};
inline constexpr IfColumn kIfInErrors{u"1.3.6.1.2.1.2.2.1.14", u"ifInErrors"};
inline constexpr IfColumn kIfInUnknownProtos{u"1.3.6.1.2.1.2.2.1.15", u"ifInUnknownProtos"};
inline constexpr IfColumn kIfOutOctets{u"1.3.6.1.2.1.2.2.1.16", u"ifOutOctets"};
inline constexpr IfColumn kIfOutUcastPkts{u"1.3.6.1.2.1.2.2.1.17", u"ifOutUcastPkts"};
inline constexpr IfColumn kIfOutNUcastPkts{u"1.3.6.1.2.1.2.2.1.18", u"ifOutNUcastPkts"};
inline constexpr IfColumn kIfOutDiscards{u"1.3.6.1.2.1.2.2.1.19", u"ifOutDiscards"};
inline constexpr IfColumn kIfOutErrors{u"1.3.6.1.2.1.2.2.1.20", u"ifOutErrors"};
inline constexpr IfColumn kIfOutQLen{u"1.3.6.1.2.1.2.2.1.21", u"ifOutQLen"};
inline constexpr IfColumn kIfSpecific{u"1.3.6.1.2.1.2.2.1.22", u"ifSpecific"};

// The ifXTable columns from here on share the ifIndex of ifTable, so instance 7 is the same
// interface in both.
inline constexpr IfColumn kIfName{u"1.3.6.1.2.1.31.1.1.1.1", u"ifName"};
inline constexpr IfColumn kIfInMulticastPkts{u"1.3.6.1.2.1.31.1.1.1.2", u"ifInMulticastPkts"};
inline constexpr IfColumn kIfInBroadcastPkts{u"1.3.6.1.2.1.31.1.1.1.3", u"ifInBroadcastPkts"};
inline constexpr IfColumn kIfOutMulticastPkts{u"1.3.6.1.2.1.31.1.1.1.4", u"ifOutMulticastPkts"};
inline constexpr IfColumn kIfOutBroadcastPkts{u"1.3.6.1.2.1.31.1.1.1.5", u"ifOutBroadcastPkts"};
// The HC columns are 64-bit counters, a type SNMPv1 cannot carry.
inline constexpr IfColumn kIfHCInOctets{u"1.3.6.1.2.1.31.1.1.1.6", u"ifHCInOctets"};
inline constexpr IfColumn kIfHCInUcastPkts{u"1.3.6.1.2.1.31.1.1.1.7", u"ifHCInUcastPkts"};
inline constexpr IfColumn kIfHCInMulticastPkts{u"1.3.6.1.2.1.31.1.1.1.8", u"ifHCInMulticastPkts"};
inline constexpr IfColumn kIfHCInBroadcastPkts{u"1.3.6.1.2.1.31.1.1.1.9", u"ifHCInBroadcastPkts"};
inline constexpr IfColumn kIfHCOutOctets{u"1.3.6.1.2.1.31.1.1.1.10", u"ifHCOutOctets"};
inline constexpr IfColumn kIfHCOutUcastPkts{u"1.3.6.1.2.1.31.1.1.1.11", u"ifHCOutUcastPkts"};
inline constexpr IfColumn kIfHCOutMulticastPkts{u"1.3.6.1.2.1.31.1.1.1.12", u"ifHCOutMulticastPkts"};
inline constexpr IfColumn kIfHCOutBroadcastPkts{u"1.3.6.1.2.1.31.1.1.1.13", u"ifHCOutBroadcastPkts"};
inline constexpr IfColumn kIfLinkUpDownTrapEnable{u"1.3.6.1.2.1.31.1.1.1.14", u"ifLinkUpDownTrapEnable"};
// Counted in units of 1000000 bits per second, unlike ifSpeed: a 10 Gbit/s link reads 10000.
inline constexpr IfColumn kIfHighSpeed{u"1.3.6.1.2.1.31.1.1.1.15", u"ifHighSpeed"};
inline constexpr IfColumn kIfPromiscuousMode{u"1.3.6.1.2.1.31.1.1.1.16", u"ifPromiscuousMode"};
inline constexpr IfColumn kIfConnectorPresent{u"1.3.6.1.2.1.31.1.1.1.17", u"ifConnectorPresent"};
inline constexpr IfColumn kIfAlias{u"1.3.6.1.2.1.31.1.1.1.18", u"ifAlias"};
inline constexpr IfColumn kIfCounterDiscontinuityTime{u"1.3.6.1.2.1.31.1.1.1.19", u"ifCounterDiscontinuityTime"};

// sysUpTime: asked as the object that follows it, whose answer must be its instance sysUpTime.0.
inline constexpr TextView kSysUpTime = u"1.3.6.1.2.1.1.3";
// The trailing .0 is the instance of a scalar object.
inline constexpr TextView kSysUpTimeInstance = u"1.3.6.1.2.1.1.3.0";
// ifNumber, asked the same way: the number of rows of the interface table.
inline constexpr TextView kIfNumber = u"1.3.6.1.2.1.2.1";

// A column's OID in UTF-8, as scripts, records and tools write it.
inline std::string oidOf(const IfColumn& column) { return toUtf8(column.oid); }

}  // namespace quorvel::snmp
