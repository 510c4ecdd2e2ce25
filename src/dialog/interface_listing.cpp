// snmp_DebugData: walks the switch's interface table and lists it in frmInterfaces.
#include "dialog/interface_listing.h"

#include <QListWidget>
#include <QString>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "common/failure.h"
#include "common/numbers.h"
#include "common/step_label.h"
#include "common/trace.h"
#include "dialog/frm_interfaces.h"
#include "dialog/set_top_most.h"
#include "core/port_table.h"
#include "snmp/if_mib.h"
#include "snmp/snmp_manager.h"

namespace quorvel::dialog {
namespace {

using snmp::IfColumn;
using snmp::kIfDescr;
using snmp::kIfIndex;
using snmp::kIfOperStatus;
using snmp::kIfType;

Text walkPlace(const IfColumn& column) {
  return Text(u"walk ") + Text(column.oid) + u" (" + Text(column.name) + u")";
}

// The columns of one listing: entry r belongs to the r-th object of the ifIndex walk, and the
// objects of the other walks join it by instance (the core's reader joins them). One spare entry
// past the ifIndex count, as the poll's table has; no walk may reach it.
struct Columns {
  explicit Columns(int16_t n)
      : count(n < 0 ? 0 : n), ifIndex(count + 1, 0), ifType(count + 1, 0),
        ifOperStatus(count + 1, 0), ifDescr(count + 1) {}
  size_t count;
  std::vector<int32_t> ifIndex;
  std::vector<int16_t> ifType;
  std::vector<int16_t> ifOperStatus;
  std::vector<Text> ifDescr;
};

class Listing {
 public:
  explicit Listing(QListWidget& list) : list_(list) {}

  // The listing's steps from the set-up to the last row; a failure names `where_`.
  Text run(poll::frmmain& form, const Text& strRemoteHost, const Text& strSNMPVersion,
           const Text& strCommunityString, const Text& snmpUsername, const Text& snmpPassword,
           int16_t snmpAuthentication, int16_t snmpEncryption, const Text& snmpPrivPassword) {
    try {
      where_.at(u"set-up, SNMPMgr1");
      snmp::SnmpManager& m = form.SNMPMgr1();
      where_.at(u"set-up, RemoteHost");
      m.setRemoteHost(strRemoteHost);
      where_.at(u"set-up, Community");
      m.setCommunity(strCommunityString);
      where_.at(u"set-up, SNMPVersion");
      const bool v3 = strSNMPVersion == u"v3";
      m.setSNMPVersion(strSNMPVersion == u"v1" ? snmp::SnmpVersion::V1 : v3 ? snmp::SnmpVersion::V3 : snmp::SnmpVersion::V2c);
      if (v3) {
        where_.at(u"set-up, User");
        m.setUser(snmpUsername);
        where_.at(u"set-up, AuthenticationPassword");
        m.setAuthenticationPassword(snmpPassword);
        where_.at(u"set-up, EncryptionPassword");
        m.setEncryptionPassword(snmpPrivPassword);
        where_.at(u"set-up, AuthenticationProtocol");
        m.setAuthenticationProtocol(static_cast<snmp::AuthenticationProtocol>(snmpAuthentication));
        where_.at(u"set-up, EncryptionAlgorithm");
        m.setEncryptionAlgorithm(static_cast<snmp::EncryptionAlgorithm>(snmpEncryption));
        try {
          m.Discover();
        } catch (const Failure& failure) {
          const Text text = u"ERR: " + failure.description();
          DebugTrace(u"SwitchPort:" + text);
          addRow(text);
          return text;
        }
      }
      where_.at(u"set-up, StoreWalkObjects");
      m.setStoreWalkObjects(true);
      // The four columns in the order they are walked, in one stream of requests.
      core::PortTable read;
      core::TableReader reader(m, {{&kIfIndex, &kIfType, &kIfOperStatus, &kIfDescr}, false, snmp::kObjCountLimit},
                               read);

      const core::TableColumn& indexes = walk(reader, kIfIndex);
      const auto n = static_cast<int16_t>(indexes.objects.size());
      Columns columns(n);
      DebugTrace(u"Interfaces based on walk: " + trimmedNumber(n));
      store(indexes, columns.count, [&](size_t i, const Text& v) { columns.ifIndex[i] = roundToInt32(leadingNumber(v)); });
      DebugTrace(u"SNMP nr of interfaces : " + signedNumber(n));

      storeJoined(walk(reader, kIfType), columns.count,
                  [&](size_t r, const Text& v) { columns.ifType[r] = roundToInt16(leadingNumber(v)); });
      storeJoined(walk(reader, kIfOperStatus), columns.count,
                  [&](size_t r, const Text& v) { columns.ifOperStatus[r] = roundToInt16(leadingNumber(v)); });
      storeJoined(walk(reader, kIfDescr), columns.count,
                  [&](size_t r, const Text& v) { columns.ifDescr[r] = withoutControlCharacters(v); });

      // One line per interface of the ifIndex walk.
      where_.at(u"rows");
      for (int32_t i = 0; i < static_cast<int32_t>(columns.count); ++i) {
        const auto k = static_cast<size_t>(i);
        addRow(u"Interface " + trimmedNumber(i + 1) + u":" + columns.ifDescr[k] + u" - type=" +
               trimmedNumber(columns.ifType[k]) + u" - status=" + trimmedNumber(columns.ifOperStatus[k]) +
               u" - idx=" + trimmedNumber(columns.ifIndex[k]));
      }
    } catch (const Failure& failure) {
      // Rows already listed stay; the failure follows them as the last line.
      const Text line = u"ERR " + trimmedNumber(failure.number()) + u" (" + failure.description() +
                        u") at " + where_.label();
      DebugTrace(line);
      addRow(line);
    }
    return {};
  }

 private:
  // The reader's next column, walked at its own place: its walk's failure, or an object that is
  // no interface row, fails there.
  const core::TableColumn& walk(core::TableReader& reader, const IfColumn& column) {
    column_ = walkPlace(column);
    where_.at(column_);
    return reader.nextByPosition();
  }

  // Stores entries 0 to objects - 1 of the walk just made; an entry past the ifIndex count
  // has no interface to belong to.
  template <typename Store>
  void store(const core::TableColumn& column, size_t interfaces, Store&& put) {
    for (size_t i = 0; i < column.objects.size(); ++i) {
      where_.at(column_ + u", position " + trimmedNumber(static_cast<int64_t>(i) + 1));
      if (i >= interfaces) throw Failure::subscript();
      put(i, column.value(i));
    }
  }

  // As store, for a column joined to the rows by instance: an object whose instance has no row
  // is passed over.
  template <typename Store>
  void storeJoined(const core::TableColumn& column, size_t count, Store&& put) {
    store(column, count, [&](size_t i, const Text& v) {
      if (column.rowOf[i]) put(*column.rowOf[i], v);
    });
  }

  void addRow(const Text& row) { list_.addItem(QString::fromStdU16String(row)); }

  QListWidget& list_;
  StepPlace where_;
  Text column_;
};

}  // namespace

Text snmp_DebugData(poll::frmmain& form, const Text& strRemoteHost, const Text& strSNMPVersion,
                    const Text& strCommunityString, const Text& snmpUsername,
                    const Text& snmpPassword, int16_t snmpAuthentication,
                    int16_t snmpEncryption, const Text& snmpPrivPassword, const FormTurn& withForm) {
  // A fresh window for every listing; it is unloaded, rows and all, when the user closes it.
  auto window = std::make_unique<frmInterfaces>();
  Listing listing(window->ListInterfaces());
  Text result;
  const auto walk = [&] {
    result = listing.run(form, strRemoteHost, strSNMPVersion, strCommunityString, snmpUsername,
                         snmpPassword, snmpAuthentication, snmpEncryption, snmpPrivPassword);
  };
  if (withForm) withForm(walk);
  else walk();
  SetTopMost(*window, true);
  window->exec();
  return result;
}

}  // namespace quorvel::dialog
