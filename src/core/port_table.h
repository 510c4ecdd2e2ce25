// The interface table as one value: the columns a caller names, read in one stream of requests,
// the rows joined by instance, typed fields, and each column's failure as a value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <unordered_map>
#include <vector>

#include "common/failure.h"
#include "common/text.h"
#include "snmp/if_mib.h"
#include "snmp/snmp_manager.h"

namespace quorvel::core {

// What to read: columns in the order of the stream, the first of which gives the rows, and
// scalars asked with the stream's first request.
struct TablePlan {
  std::vector<const snmp::IfColumn*> columns;
  bool sysUpTime = false;  // sysUpTime.0, as the first request's non-repeater
  // The most objects a column may hold; 0: no limit of the caller's. The library's walks count
  // to 32767 (ObjCount is 16 bits).
  size_t objectLimit = 0;
  // Set: the request size is learnt from the agent's answers, starting here. None: the manager's.
  std::optional<uint32_t> learnFrom = std::nullopt;
  // The instances the rows are expected to have, ascending: with a learnt size, the manager may
  // fetch the table as several streams at once where its first answer shows them.
  std::vector<uint32_t> layout = {};
  // ifNumber with the first request (after sysUpTime), from which, with no layout, the manager
  // may count out a layout whose first rows the first answer shows at even steps.
  bool rowCount = false;
};

// Why a column holds no values, or not all of them.
struct ColumnFailure {
  enum Kind {
    Walk,    // the walk failed (its own failure, or the stream's)
    Row,     // `object` (its place in the walk) is no interface row, or the manager refused its
             // OID or the count: the column cannot be joined
    Value,   // the manager refused the value of `object`: the objects before it are there
  } kind;
  Failure failure;
  size_t object = 0;
};

// One column as it was read: its objects in walk order and where each one joins.
struct TableColumn {
  const snmp::IfColumn* column = nullptr;
  std::vector<snmp::WalkObject> objects;
  std::vector<std::optional<size_t>> rowOf;  // each object's row; none when its instance has no row
  std::vector<std::optional<size_t>> objectOfRow;  // each row's object (the last one of its instance)
  std::optional<ColumnFailure> failure;

  // The value of object k as the manager handed it out; throws the failure of a value it refused.
  const Text& value(size_t k) const;
};

struct TablePlan;
class TableReader;

class PortTable {
 public:
  // Row r is the r-th object of the plan's first column; objects of the other columns join the
  // row of their instance, never by their place in their own walk, so that a hole in one column
  // cannot shift the rows after it. An empty table has no rows.
  size_t rows() const { return instances_.size(); }
  // The instance of each row: the interface's ifIndex.
  const std::vector<uint32_t>& instances() const { return instances_; }
  std::optional<size_t> rowOfInstance(uint32_t instance) const;

  // The columns in the order they were read; a column that was not read is none.
  const std::deque<TableColumn>& columns() const { return columns_; }
  const TableColumn* column(const snmp::IfColumn& which) const;
  // The first failed column in read order, or nullptr.
  const TableColumn* firstFailure() const;

  // The row's object in that column: none for a hole, a column not read or one whose walk failed
  // or cannot be joined.
  const snmp::WalkObject* cell(size_t row, const snmp::IfColumn& which) const;
  // Its value as a whole number, when it is one (a decimal integer, as numbers come).
  std::optional<int64_t> integer(size_t row, const snmp::IfColumn& which) const;
  // Its text, empty when there is none.
  Text text(size_t row, const snmp::IfColumn& which) const;

  // sysUpTime.0 in hundredths of a second, when asked and the agent gave it as TimeTicks.
  std::optional<uint32_t> sysUpTime() const { return sysUpTime_; }
  // Whether some answer of the agent's came during the reads.
  bool agentAnswered() const { return agentAnswered_; }
  // The request size the stream that made the rows ended with, when it learnt one.
  std::optional<uint32_t> requestSize() const { return requestSize_; }

 private:
  friend class TableReader;
  friend void readColumns(snmp::SnmpManager&, PortTable&, const TablePlan&);
  // Every column of the plan fails with the failure of the plan itself.
  void failEvery(const TablePlan& plan, const Failure& failure);

  std::vector<uint32_t> instances_;
  std::unordered_map<uint32_t, size_t> rowByInstance_;
  std::deque<TableColumn> columns_;  // a deque: a column handed out stays where it is
  std::optional<uint32_t> sysUpTime_;
  bool agentAnswered_ = false;
  std::optional<uint32_t> requestSize_;
};

// Reads a plan column by column, for a caller that works on each one as it comes (the poll, whose
// failure texts name the step each column is read in). The manager fetches the plan's columns in
// one stream; after each next() its ObjCount and ObjValue describe that column, as after a Walk of
// it.
class TableReader {
 public:
  // Plans the stream and reads into `table`: into an empty one the plan's first column makes the
  // rows; into one with rows further columns join them, in a stream of their own. Throws what the
  // manager's planStream throws.
  TableReader(snmp::SnmpManager& manager, TablePlan plan, PortTable& table);
  TableReader(const TableReader&) = delete;
  TableReader& operator=(const TableReader&) = delete;

  bool done() const { return next_ == plan_.columns.size(); }
  // Walks the plan's next column and joins it. A failure is the column's, never thrown. The
  // column stays where it is while the table lives.
  const TableColumn& next();
  // next() for a front end that reads the objects by position: a failure of the walk, or an
  // object that is no interface row, is thrown; a value that cannot be read stays the column's.
  const TableColumn& nextByPosition();

 private:
  snmp::SnmpManager& manager_;
  TablePlan plan_;
  size_t next_ = 0;
  bool makesRows_;
  PortTable& table_;
};

// The plan's columns read in one stream and joined. Never throws a manager's failure: each
// column keeps its own, and a plan the manager refuses is every column's failure.
PortTable readTable(snmp::SnmpManager& manager, const TablePlan& plan);

// More columns for the table's rows, in a stream of their own (the names a change line needs).
void readColumns(snmp::SnmpManager& manager, PortTable& table, const TablePlan& plan);

// The instance of a column's object: the one sub-identifier after the column's OID, or none for
// an object with any other suffix (none, more than one, or not under the column).
std::optional<uint32_t> rowInstance(TextView column, TextView objectId);

}  // namespace quorvel::core
