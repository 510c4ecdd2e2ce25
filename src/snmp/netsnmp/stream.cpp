// Columns walked together in one stream of requests: the plan, and the Walks that hand them out.
#include <fcntl.h>

#include <algorithm>
#include <string>
#include <utility>

#include "common/files.h"
#include "snmp/if_mib.h"
#include "snmp/internal/conversions.h"
#include "snmp/manager_failures.h"
#include "snmp/netsnmp/column_stream.h"
#include "snmp/netsnmp/manager.h"

namespace quorvel::snmp::netsnmp {
namespace {

namespace mf = manager_failure;
using internal::dotted;
using internal::parseOid;
using internal::typeName;
using internal::valueText;

// The name of the walked column when it is one whose values the poll reads as integers.
const char* integerColumn(const std::vector<oid>& root) {
  static const auto columns = [] {
    std::vector<std::pair<std::vector<oid>, std::string>> parsed;
    for (const IfColumn& column : {kIfIndex, kIfType, kIfOperStatus})
      parsed.emplace_back(parseOid(Text(column.oid)), toUtf8(column.name));
    return parsed;
  }();
  for (const auto& [name, text] : columns)
    if (name == root) return text.c_str();
  return nullptr;
}

// INTEGER, and Gauge32/Unsigned32 (and the obsolete UInteger32) that fit an Integer32, as the
// columns are defined; anything else fails the walk rather than yield a number read from its text.
void checkIntegerValue(const netsnmp_variable_list& vb, const char* column) {
  if (vb.type == ASN_INTEGER) return;
  std::string what = typeName(vb.type);
  if (vb.type == ASN_GAUGE || vb.type == ASN_UINTEGER) {
    const unsigned long value = static_cast<unsigned long>(*vb.val.integer) & 0xFFFFFFFFul;
    if (value <= 2147483647ul) return;
    what += " " + std::to_string(value);
  }
  throw managerFailure(mf::WrongValueType, what + " in the integer column " + column + " at " +
                                               dotted(vb.name, vb.name_length));
}

ValueType typeOf(u_char type) {
  switch (type) {
    case ASN_INTEGER: return ValueType::Integer;
    case ASN_GAUGE:
    case ASN_UINTEGER: return ValueType::Gauge;
    case ASN_COUNTER: return ValueType::Counter32;
    case ASN_COUNTER64: return ValueType::Counter64;
    case ASN_TIMETICKS: return ValueType::TimeTicks;
    case ASN_OCTET_STR: return ValueType::OctetString;
    case ASN_OBJECT_ID: return ValueType::ObjectId;
    case ASN_IPADDRESS: return ValueType::IpAddress;
    case ASN_NULL: return ValueType::Null;
    default: return ValueType::Other;
  }
}

WalkObject objectOf(const netsnmp_variable_list& vb) {
  return {fromUtf8(dotted(vb.name, vb.name_length)), valueText(vb), typeOf(vb.type)};
}

}  // namespace

// With QUORVEL_SNMP_REQUEST_REPORT naming a file, each Discover and Walk appends one line, "<operation> requests N retransmissions M", so that a benchmark can
// count the requests of a check.
void NetSnmpManager::reportRequests(const char* operation, const RequestCounter& before) const {
  if (settings_.requestReport.empty()) return;
  try {
    const std::string line = std::string(operation) + " requests " + std::to_string(counter_.requests - before.requests) +
                             " retransmissions " +
                             std::to_string(counter_.retransmissions - before.retransmissions) + "\n";
    const UniqueFd file(::open(settings_.requestReport.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
    if (file) writeAll(file.get(), line);
  } catch (...) {
  }
}

// Only OIDs that parse are planned; any other is walked, and refused, as it comes.
void NetSnmpManager::planWalks(const std::vector<Text>& columns) { planStream({columns, {}, kObjCountLimit}); }

void NetSnmpManager::planStream(const StreamPlan& plan) {
  forgetPlan();
  if (!options_.streams) return;
  for (const Text& column : plan.columns) {
    try {
      plan_.push_back({parseOid(column), plan.objectLimit, std::nullopt});
    } catch (const Failure&) {
    }
  }
  for (const Text& scalar : plan.scalars) {
    try {
      scalars_.push_back({parseOid(scalar), std::nullopt});
    } catch (const Failure&) {
    }
  }
  planOptions_ = {plan.learnFrom, plan.layout, plan.rowCount};
}

std::optional<WalkObject> NetSnmpManager::plannedScalar(size_t k) const {
  return k < scalars_.size() ? scalars_[k].answer : std::nullopt;
}

NetSnmpManager::Column NetSnmpManager::columnFor(const std::vector<oid>& root, size_t limit) const {
  Column column;
  column.root = root;
  column.integers = integerColumn(root);
  column.limit = limit;
  column.last = root;
  return column;
}

void NetSnmpManager::Walk(const Text& oidText) {
  const RequestReport report{*this, "Walk"};
  objects_.clear();
  const std::vector<oid> root = parseOid(oidText);
  const auto planned = std::find_if(plan_.begin(), plan_.end(), [&](const Planned& p) { return p.root == root; });
  Column result;
  if (planned == plan_.end()) {
    forgetPlan();
    std::vector<Column> alone{columnFor(root, kObjCountLimit)};
    std::vector<Scalar> noScalars;
    walkColumns(alone, noScalars, {});
    result = std::move(alone[0]);
  } else {
    if (!planned->result) {
      // The first Walk of the plan fetches every planned column that is still to come.
      std::vector<Column> columns;
      for (const Planned& p : plan_) columns.push_back(columnFor(p.root, p.limit));
      learntSize_.reset();
      walkColumns(columns, scalars_, planOptions_);
      for (size_t k = 0; k < plan_.size(); ++k) plan_[k].result = std::move(columns[k]);
    }
    result = std::move(*planned->result);
    plan_.erase(planned);
  }
  if (result.failure) throw *result.failure;
  if (storeWalkObjects_) objects_ = std::move(result.found);
}

// Walks the columns together; each ends with its objects or its failure. A failure of the whole
// operation (time-out, error status, an answer that fits no column) is every unfinished column's.
void NetSnmpManager::walkColumns(std::vector<Column>& columns, std::vector<Scalar>& scalars,
                                 const StreamOptions& options) {
  std::lock_guard lock(engineMutex());
  Operation operation{"the walk"};
  operation.columns = std::max<int32_t>(1, static_cast<int32_t>(columns.size()));
  try {
    // Without an earlier Discover the engine is found first, within the walk's own bound.
    if (version_ == SnmpVersion::V3 && engineId_.empty()) {
      checkSecurity();
      engineId_ = discoverEngine(operation);
    }
    Session session = open(false);
    stream(session.get(), columns, scalars, operation, options);
  } catch (const Failure& failure) {
    for (Column& column : columns)
      if (!column.done) {
        column.done = true;
        column.failure = failure;
      }
  }
}

void takeBinding(NetSnmpManager::Column& column, const netsnmp_variable_list& vb, int32_t walkLimit) {
  const auto fail = [&column](Failure failure) {
    column.failure = std::move(failure);
    column.done = true;
  };
  if (vb.type == SNMP_ENDOFMIBVIEW) {
    column.done = true;
    return;
  }
  // Beyond this stream's range: the next stream's to take, whatever it is.
  if (column.end && snmp_oid_compare(vb.name, vb.name_length, column.end->data(), column.end->size()) > 0) {
    column.done = true;
    column.atEnd = true;
    return;
  }
  const std::vector<oid>& root = column.root;
  const std::vector<oid>& last = column.last;
  const bool inColumn =
      vb.name_length > root.size() && snmp_oidtree_compare(root.data(), root.size(), vb.name, vb.name_length) == 0;
  const bool forward = snmp_oid_compare(vb.name, vb.name_length, last.data(), last.size()) > 0;
  if (vb.type == SNMP_NOSUCHOBJECT || vb.type == SNMP_NOSUCHINSTANCE) {
    if (inColumn || !forward)
      return fail(managerFailure(mf::ExceptionInColumn, typeName(vb.type) + " at " + dotted(vb.name, vb.name_length)));
    column.done = true;  // beyond the column: its end
    return;
  }
  if (!forward)
    return fail(managerFailure(mf::OidNotIncreasing,
                               dotted(vb.name, vb.name_length) + " after " + dotted(last.data(), last.size())));
  if (!inColumn) {
    column.done = true;  // the first object of what follows the column
    return;
  }
  if (column.integers) {
    try {
      checkIntegerValue(vb, column.integers);
    } catch (const Failure& failure) {
      return fail(failure);
    }
  }
  if (column.limit > 0 && column.found.size() >= column.limit)
    return fail(managerFailure(mf::TooManyObjects, std::to_string(column.limit)));
  if (column.noting) {
    const bool row = vb.name_length == root.size() + 1 && vb.name[root.size()] <= UINT32_MAX;
    column.offRow = column.offRow || !row;
    column.seen.push_back(row ? static_cast<uint32_t>(vb.name[root.size()]) : 0);
  }
  column.found.push_back(objectOf(vb));
  column.last.assign(vb.name, vb.name + vb.name_length);
  if (walkLimit > 0 && column.found.size() >= static_cast<size_t>(walkLimit)) column.done = true;
  if (column.end && column.last == *column.end) {
    column.done = true;
    column.atEnd = true;
  }
}

Pdu ColumnStream::request() {
  active_.clear();
  for (Column& column : columns_)
    if (!column.done && active_.size() < width_) active_.push_back(&column);
  s_ = scalarsPending_ ? scalars_->size() : 0;
  if (active_.empty() && s_ == 0) return nullptr;
  const size_t n = active_.size();
  rows_ = size_.rows(n, s_);

  Pdu pdu(snmp_pdu_create(bulk_ ? SNMP_MSG_GETBULK : SNMP_MSG_GETNEXT));
  if (!pdu) throw managerFailure(mf::EngineFailure, "out of memory");
  if (bulk_) {
    pdu->non_repeaters = static_cast<long>(s_);
    pdu->max_repetitions = n > 0 ? rows_ : 0;
  }
  for (size_t k = 0; k < s_; ++k) snmp_add_null_var(pdu.get(), (*scalars_)[k].root.data(), (*scalars_)[k].root.size());
  for (const Column* column : active_) snmp_add_null_var(pdu.get(), column->last.data(), column->last.size());
  return pdu;
}

void ColumnStream::take(const netsnmp_pdu& answer) {
  const size_t n = active_.size();
  const size_t s = s_;
  if (answer.errstat != SNMP_ERR_NOERROR) {
    const long index = answer.errindex;
    if (s > 0 && index >= 1 && static_cast<size_t>(index) <= s) {
      scalarsPending_ = false;  // a scalar the agent will not give: asked no more
      return;
    }
    const long columnIndex = index - static_cast<long>(s);
    const bool tied = columnIndex >= 1 && static_cast<size_t>(columnIndex) <= n;
    if (answer.errstat == SNMP_ERR_NOSUCHNAME && v1_) {  // v1's end of the MIB
      if (tied) active_[static_cast<size_t>(columnIndex - 1)]->done = true;
      else if (s > 0) scalarsPending_ = false;
      else if (n == 1) active_[0]->done = true;
      else width_ = 1;  // which column ended is not said: each goes on alone
      return;
    }
    if (answer.errstat == SNMP_ERR_TOOBIG) {
      if (bulk_ && rows_ > 1 && n > 0) {
        size_.tooBig(rows_);
        return;
      }
      if (n > 1) {
        width_ = n / 2;
        return;
      }
      if (s > 0) {
        scalarsPending_ = false;
        return;
      }
    }
    Failure failure = managerFailure(mf::ErrorStatus, errorStatusName(answer.errstat) + " (" +
                                                          std::to_string(answer.errstat) + ")");
    if (!tied || answer.errstat == SNMP_ERR_TOOBIG) throw failure;
    // The agent names the binding: that column fails, the others go on.
    Column& column = *active_[static_cast<size_t>(columnIndex - 1)];
    column.failure = std::move(failure);
    column.done = true;
    return;
  }
  // An answer that cannot move the walk on is a failure, never the end of the columns.
  size_t bindings = 0;
  const netsnmp_variable_list* lastBinding = nullptr;
  for (const netsnmp_variable_list* vb = answer.variables; vb; vb = vb->next_variable, ++bindings) lastBinding = vb;
  if (bindings == 0) throw managerFailure(mf::EmptyBindingList);
  if (!bulk_ && bindings != n + s)
    throw managerFailure(mf::BindingsMismatch,
                         std::to_string(bindings) + " bindings for the request's " + std::to_string(n + s));

  // The scalars first, then row after row, one binding per column in the request's order; once
  // a column has ended, the rest of its bindings lie beyond it.
  const netsnmp_variable_list* vb = answer.variables;
  for (size_t k = 0; k < s && vb; ++k, vb = vb->next_variable) (*scalars_)[k].answer = objectOf(*vb);
  scalarsPending_ = false;
  size_t b = 0;
  for (; vb && n > 0; vb = vb->next_variable, ++b) {
    Column& column = *active_[b % n];
    if (!column.done) takeBinding(column, *vb, walkLimit_);
  }
  if (bulk_) {
    const bool more = std::any_of(columns_.begin(), columns_.end(), [](const Column& c) { return !c.done; });
    size_.answered(n, s, rows_, bindings, lastBinding->type == SNMP_ENDOFMIBVIEW, more);
  }
}

// One stream of every column, or, where a layout the first answer shows makes it worth it (one
// stream would take more than its share of the time left), several over ranges of it.
void NetSnmpManager::stream(void* session, std::vector<Column>& columns, std::vector<Scalar>& scalars,
                            Operation& operation, const StreamOptions& options) {
  const bool bulk = version_ != SnmpVersion::V1 && settings_.maxRepetitions > 0;
  const bool learns = bulk && options.learnFrom && !settings_.repetitionsFixed;
  ColumnStream first(columns, &scalars,
                     learns ? RequestSize::learnt(*options.learnFrom) : RequestSize::fixed(settings_.maxRepetitions),
                     bulk, version_ == SnmpVersion::V1, walkLimit_);
  // Split only where a lost answer is resent as a request of its own (SNMPv2c): SNMPv3's reports
  // and their follows belong to one request at a time.
  // Until the split is made, or the answers leave the layout, each answer asks again whether it is
  // worth making: the first ones may not yet show the agent's most bindings.
  bool undecided = learns && version_ == SnmpVersion::V2c && walkLimit_ == 0 &&
                   (!options.layout.empty() || options.rowCount);
  LayoutWatch watch(options);
  const auto noting = [&columns](bool on) {
    for (Column& column : columns) {
      column.noting = on;
      if (!on) column.seen = {};
    }
  };
  noting(undecided);
  for (;;) {
    Pdu request = first.request();
    if (!request) break;
    const Clock::time_point sent = Clock::now();
    Pdu answer = exchange(session, *request, operation);
    operation.lastExchange = Clock::now() - sent;
    first.take(*answer);
    if (learns) learntSize_ = static_cast<uint32_t>(first.lastRows());
    const bool moved = std::any_of(columns.begin(), columns.end(),
                                   [](const Column& c) { return c.done || !c.found.empty(); });
    if (undecided && moved) {
      const LayoutWatch::Verdict verdict = watch.update(columns, scalars);
      if (verdict == LayoutWatch::Verdict::Never) {
        undecided = false;
        noting(false);
      } else if (verdict == LayoutWatch::Verdict::Shown) {
        if (splitStream(session, columns, first, operation, watch.layout())) break;
      }
    }
  }
  noting(false);
}

}  // namespace quorvel::snmp::netsnmp
