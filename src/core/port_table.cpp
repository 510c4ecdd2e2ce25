// Reading the interface table through the manager's stream and joining its columns by instance.
#include "core/port_table.h"

#include <charconv>
#include <string>
#include <utility>

#include "params/interface_indexes.h"
#include "snmp/manager_failures.h"

namespace quorvel::core {
namespace {

// Plans one stream for the wanted columns, walks them in order and joins their objects into rows
// keyed by interface instance. The TableReader constructor hands the result of streamOf to the
// manager where a plan is needed, and next() then walks one column, checks its OIDs and appends it
// to the shared PortTable. The first column read into an empty table makes the rows, so it has to
// come first: later columns only look their instances up. A failure stays with its column, and
// readColumns goes on to the end of the plan.
snmp::StreamPlan streamOf(const TablePlan& plan) {
  snmp::StreamPlan stream;
  for (const snmp::IfColumn* column : plan.columns) stream.columns.emplace_back(column->oid);
  // The order matters: next() reads sysUpTime back as planned scalar 0. ifNumber therefore gets
  // index 1 when both are asked and index 0 when it is alone.
  if (plan.sysUpTime) stream.scalars.emplace_back(snmp::kSysUpTime);
  if (plan.rowCount) {
    stream.rowCount = stream.scalars.size();
    stream.scalars.emplace_back(snmp::kIfNumber);
  }
  stream.objectLimit = plan.objectLimit;
  stream.learnFrom = plan.learnFrom;
  stream.layout = plan.layout;
  return stream;
}

// A whole decimal number as agents write integers: an optional minus, digits, nothing else.
std::optional<int64_t> wholeNumber(TextView text) {
  const std::string digits = toUtf8(text);
  int64_t value = 0;
  const char* end = digits.data() + digits.size();
  const auto [stop, error] = std::from_chars(digits.data(), end, value);
  // An overflow sets the error, and stop short of the end means trailing text, so "12 " and "12a"
  // give none, as does "+5", since from_chars takes no plus sign.
  if (digits.empty() || error != std::errc() || stop != end) return std::nullopt;
  return value;
}

Failure notAnInterfaceRow(TextView objectId) {
  return snmp::managerFailure(snmp::manager_failure::NotAnInterfaceRow, toUtf8(objectId));
}

}  // namespace

std::optional<uint32_t> rowInstance(TextView column, TextView objectId) {
  // The dot check keeps sibling columns apart: "1.3.6.1.2.1.2.2.1.10.7" starts with
  // "1.3.6.1.2.1.2.2.1.1", but the next character is "0", so it is no row of that column.
  if (objectId.size() <= column.size() + 1 || !objectId.starts_with(column) || objectId[column.size()] != u'.')
    return std::nullopt;
  return wholeInstance(objectId.substr(column.size() + 1));
}

const Text& TableColumn::value(size_t k) const {
  // With object 3 refused, values 0 to 2 are still returned and 3 onwards throw the kept failure.
  if (failure && failure->kind == ColumnFailure::Value && k >= failure->object) throw failure->failure;
  return objects.at(k).value;
}

std::optional<size_t> PortTable::rowOfInstance(uint32_t instance) const {
  const auto found = rowByInstance_.find(instance);
  if (found == rowByInstance_.end()) return std::nullopt;
  return found->second;
}

const TableColumn* PortTable::column(const snmp::IfColumn& which) const {
  for (const TableColumn& c : columns_)
    if (c.column->oid == which.oid) return &c;
  return nullptr;
}

const TableColumn* PortTable::firstFailure() const {
  for (const TableColumn& c : columns_)
    if (c.failure) return &c;
  return nullptr;
}

const snmp::WalkObject* PortTable::cell(size_t row, const snmp::IfColumn& which) const {
  const TableColumn* c = column(which);
  if (c == nullptr || row >= rows() || row >= c->objectOfRow.size() || !c->objectOfRow[row]) return nullptr;
  return &c->objects[*c->objectOfRow[row]];
}

std::optional<int64_t> PortTable::integer(size_t row, const snmp::IfColumn& which) const {
  const snmp::WalkObject* object = cell(row, which);
  if (object == nullptr) return std::nullopt;
  return wholeNumber(object->value);
}

Text PortTable::text(size_t row, const snmp::IfColumn& which) const {
  const snmp::WalkObject* object = cell(row, which);
  return object == nullptr ? Text() : object->value;
}

void PortTable::failEvery(const TablePlan& plan, const Failure& failure) {
  for (const snmp::IfColumn* c : plan.columns) {
    TableColumn column;
    column.column = c;
    column.failure = ColumnFailure{ColumnFailure::Walk, failure, 0};
    columns_.push_back(std::move(column));
  }
}

// Decided before next() appends anything: a table that already holds a column, even a failed one,
// gets no rows from this reader.
TableReader::TableReader(snmp::SnmpManager& manager, TablePlan plan, PortTable& table)
    : manager_(manager), plan_(std::move(plan)), makesRows_(table.columns().empty()), table_(table) {
  // One column needs no plan, and a caller that walks it alone makes none; one that learns the
  // request size plans even one column, the plan being what carries it.
  if (plan_.columns.size() > 1 || plan_.sysUpTime || plan_.learnFrom) manager_.planStream(streamOf(plan_));
}

const TableColumn& TableReader::next() {
  const bool first = next_ == 0;
  TableColumn column;
  column.column = plan_.columns[next_++];
  try {
    manager_.Walk(Text(column.column->oid));
    snmp::WalkedObjects walked = manager_.walkedObjects();
    column.objects = std::move(walked.objects);
    // The OIDs are read before the values, in walk order: an object that is no interface row
    // fails before an OID or a value the manager refused after it.
    for (size_t k = 0; k < column.objects.size() && !column.failure; ++k)
      if (!rowInstance(column.column->oid, column.objects[k].id))
        column.failure = ColumnFailure{ColumnFailure::Row, notAnInterfaceRow(column.objects[k].id), k};
    // A bad OID found by the loop above keeps precedence over the manager's refusal.
    if (walked.refused && !column.failure) {
      const bool row = walked.refused->what != snmp::WalkedObjects::Refusal::Value;
      column.failure = ColumnFailure{row ? ColumnFailure::Row : ColumnFailure::Value, walked.refused->failure,
                                     walked.refused->object};
    }
  } catch (const Failure& failure) {
    column.failure = ColumnFailure{ColumnFailure::Walk, failure, 0};
  }
  if (first && plan_.sysUpTime) {
    // The object after sysUpTime is its instance on every agent that has it; anything else
    // (another object, another type) means the agent has none.
    const std::optional<snmp::WalkObject> uptime = manager_.plannedScalar(0);
    if (uptime && uptime->id == snmp::kSysUpTimeInstance && uptime->type == snmp::ValueType::TimeTicks) {
      if (const std::optional<int64_t> ticks = wholeNumber(uptime->value); ticks && *ticks >= 0 && *ticks <= UINT32_MAX)
        table_.sysUpTime_ = static_cast<uint32_t>(*ticks);
    }
  }
  if (first && makesRows_) table_.requestSize_ = manager_.learntRequestSize();
  const bool givesRows = first && makesRows_;
  // A refused value leaves the OIDs usable, so the column still joins. Joinable also means that
  // every object passed rowInstance, which the dereferences below rely on.
  const bool joinable = !column.failure || column.failure->kind == ColumnFailure::Value;
  // The rows: one per object of the plan's first column.
  if (givesRows && joinable) {
    for (size_t k = 0; k < column.objects.size(); ++k) {
      const uint32_t instance = *rowInstance(column.column->oid, column.objects[k].id);
      table_.instances_.push_back(instance);
      // emplace keeps the first row of a repeated instance. Instances 1, 2, 2 make rows 0, 1, 2
      // with instance 2 mapped to row 1, so later columns join row 1 and leave row 2 a hole.
      table_.rowByInstance_.emplace(instance, k);
    }
  }
  // Sized after the rows are made and even when nothing joins, so that a failed column reads as
  // holes.
  column.rowOf.assign(column.objects.size(), std::nullopt);
  column.objectOfRow.assign(table_.rows(), std::nullopt);
  for (size_t k = 0; k < column.objects.size() && joinable; ++k) {
    column.rowOf[k] = givesRows ? std::optional<size_t>(k)
                                : table_.rowOfInstance(*rowInstance(column.column->oid, column.objects[k].id));
    if (column.rowOf[k]) column.objectOfRow[*column.rowOf[k]] = k;
  }
  table_.agentAnswered_ = table_.agentAnswered_ || manager_.requestCounter().answers > 0;
  table_.columns_.push_back(std::move(column));
  return table_.columns_.back();
}

const TableColumn& TableReader::nextByPosition() {
  const TableColumn& column = next();
  // The column is already in the table when this throws.
  if (column.failure && column.failure->kind != ColumnFailure::Value) throw column.failure->failure;
  return column;
}

PortTable readTable(snmp::SnmpManager& manager, const TablePlan& plan) {
  PortTable table;
  readColumns(manager, table, plan);
  return table;
}

void readColumns(snmp::SnmpManager& manager, PortTable& table, const TablePlan& plan) {
  // The optional lets the reader outlive the try block, which is there for a refused plan; next()
  // keeps walk failures itself.
  std::optional<TableReader> reader;
  try {
    reader.emplace(manager, plan, table);
  } catch (const Failure& failure) {
    table.failEvery(plan, failure);
    return;
  }
  while (!reader->done()) reader->next();
}

}  // namespace quorvel::core
