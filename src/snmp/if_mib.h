// The IF-MIB interface table's columns the poll and the listings walk: one OID and one name each.
#pragma once

#include <string>

#include "common/text.h"

namespace quorvel::snmp {

struct IfColumn {
  TextView oid;   // dotted, under ifEntry (1.3.6.1.2.1.2.2.1)
  TextView name;  // as IF-MIB names it
};

inline constexpr IfColumn kIfIndex{u"1.3.6.1.2.1.2.2.1.1", u"ifIndex"};
inline constexpr IfColumn kIfDescr{u"1.3.6.1.2.1.2.2.1.2", u"ifDescr"};
inline constexpr IfColumn kIfType{u"1.3.6.1.2.1.2.2.1.3", u"ifType"};
inline constexpr IfColumn kIfOperStatus{u"1.3.6.1.2.1.2.2.1.8", u"ifOperStatus"};

// A column's OID in UTF-8, as scripts, records and tools write it.
inline std::string oidOf(const IfColumn& column) { return toUtf8(column.oid); }

}  // namespace quorvel::snmp
