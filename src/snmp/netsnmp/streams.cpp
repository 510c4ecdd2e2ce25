// One stream split into several over ranges of a layout its first answer showed, fetched at once
// and joined into what the one stream would have found.
#include <algorithm>
#include <memory>

#include "snmp/internal/conversions.h"
#include "snmp/manager_failures.h"
#include "snmp/netsnmp/column_stream.h"
#include "snmp/netsnmp/manager.h"

namespace quorvel::snmp::netsnmp {
namespace {

namespace mf = manager_failure;
using internal::parseOid;
using Column = NetSnmpManager::Column;
using Scalar = NetSnmpManager::Scalar;

// The most requests in flight to one agent.
constexpr size_t kMostInFlight = 4;
// A foresight longer than this is no layout of an interface table.
constexpr size_t kMostForeseen = 1000000;

// The one stream's requests as they would go on from here, were the layout right and the agent
// to answer as it has: where each column stands at the start of each request, and the size.
struct Step {
  std::vector<size_t> at;  // objects taken so far
  std::vector<bool> open;
  RequestSize size;
};

// How many requests the one stream would make (none when it foresees no end), and the steps at the
// ascending positions `wanted` names: only those are kept, as an agent may claim a table of a
// million rows.
struct Foresight {
  size_t requests = 0;
  std::vector<Step> kept;
};

Foresight foresee(const std::vector<Column>& columns, RequestSize size, size_t instances,
                  const std::vector<size_t>& wanted = {}) {
  Foresight sight;
  Step now{{}, {}, size};
  for (const Column& column : columns) {
    now.at.push_back(column.found.size());
    now.open.push_back(!column.done);
  }
  for (;;) {
    const size_t n = static_cast<size_t>(std::count(now.open.begin(), now.open.end(), true));
    if (n == 0) return sight;
    if (sight.requests >= kMostForeseen) return {};
    if (sight.kept.size() < wanted.size() && wanted[sight.kept.size()] == sight.requests) sight.kept.push_back(now);
    ++sight.requests;
    const long rows = now.size.rows(n, 0);
    const long given = now.size.answeredRows(n, rows);
    if (given <= 0) return {};
    const auto g = static_cast<size_t>(given);
    // A column that has every object of the layout ends at the binding after its last.
    for (size_t i = 0; i < now.at.size(); ++i) {
      if (!now.open[i]) continue;
      if (now.at[i] + g > instances) now.open[i] = false;
      now.at[i] = std::min(now.at[i] + g, instances);
    }
    const bool more = std::find(now.open.begin(), now.open.end(), true) != now.open.end();
    now.size.answered(n, 0, rows, n * g, false, more);
  }
}

// The OID of a column's object at the layout's position `at` (counted from 1).
std::vector<oid> objectAt(const Column& column, const std::vector<uint32_t>& layout, size_t at) {
  std::vector<oid> name = column.root;
  name.push_back(layout[at - 1]);
  return name;
}

// One of the streams: its columns (the first stream's are the caller's), the original column of
// each, and where it stands.
struct Part {
  std::vector<Column> own;
  std::vector<std::optional<size_t>> place;  // each original column's index in the part's columns
  std::unique_ptr<ColumnStream> owned;
  ColumnStream* stream = nullptr;
  Pdu pending;
  bool finished = false;
  std::optional<Failure> failed;

  Column* column(std::vector<Column>& originals, size_t i) {
    if (stream == nullptr || !place[i]) return nullptr;
    return owned ? &own[*place[i]] : &originals[i];
  }
};

// The instances at even steps the first column's objects so far stand at, for `rows` rows; none
// when they are no such steps or the count cannot be theirs.
std::vector<uint32_t> stepsOut(const std::vector<uint32_t>& seen, int64_t rows) {
  constexpr int64_t kHighestIndex = 2147483647;  // InterfaceIndex: 1 to 2^31 - 1
  if (seen.size() < 2 || rows < static_cast<int64_t>(seen.size()) || seen[1] <= seen[0]) return {};
  const int64_t step = int64_t{seen[1]} - seen[0];
  for (size_t k = 2; k < seen.size(); ++k)
    if (int64_t{seen[k]} - seen[k - 1] != step) return {};
  if (rows > static_cast<int64_t>(kMostForeseen) || seen[0] + step * (rows - 1) > kHighestIndex) return {};
  std::vector<uint32_t> layout;
  for (int64_t k = 0; k < rows; ++k) layout.push_back(static_cast<uint32_t>(seen[0] + step * k));
  return layout;
}

}  // namespace

LayoutWatch::Verdict LayoutWatch::update(const std::vector<Column>& columns, const std::vector<Scalar>& scalars) {
  if (columns.empty() || columns.front().offRow) return Verdict::Never;
  if (layout_.empty()) {
    if (!rowCount_ || *rowCount_ >= scalars.size()) return Verdict::Never;
    const Scalar& counter = scalars[*rowCount_];
    std::vector<oid> instance = counter.root;
    instance.push_back(0);
    const std::optional<WalkObject>& count = counter.answer;
    if (!count || count->type != ValueType::Integer || parseOid(count->id) != instance) return Verdict::Never;
    if (columns.front().seen.size() < 2) return Verdict::NotYet;
    try {
      layout_ = stepsOut(columns.front().seen, std::stoll(toUtf8(count->value)));
    } catch (const std::exception&) {
    }
    if (layout_.empty()) return Verdict::Never;
  }
  checked_.resize(columns.size(), 0);
  for (size_t i = 0; i < columns.size(); ++i) {
    const Column& column = columns[i];
    if (column.done) continue;
    if (column.offRow || column.seen.empty() || column.seen.size() > layout_.size()) return Verdict::Never;
    for (; checked_[i] < column.seen.size(); ++checked_[i])
      if (column.seen[checked_[i]] != layout_[checked_[i]]) return Verdict::Never;
  }
  return Verdict::Shown;
}

// The rest of the stream is split where the one stream's requests would begin, so that each part
// makes the requests the one stream would have made (no more, when the layout and the agent are
// as foreseen), and only where one stream would take more than its share of the time left; never
// more than four requests in flight. A part fetches a column's
// range up to the next part's start; a column the next part does not foresee goes on to its
// end. Joined in order, each column is what the one stream would have found: the objects of one
// part after another up to the first part where the column failed or ended, a failure of a
// whole part (time-out, an answer that fits no column) being the failure of every column still
// in it then, as a failure of the one stream is; a part after a failed one is given up. A layout
// that is wrong costs requests, never objects.
bool NetSnmpManager::splitStream(void* session, std::vector<Column>& columns, ColumnStream& first,
                                 Operation& operation, const std::vector<uint32_t>& layout) {
  if (!first.wide() || !first.bulk()) return false;
  const size_t m = foresee(columns, first.size(), layout.size()).requests;
  if (m < 2) return false;
  const Clock::duration foreseen = operation.lastExchange * static_cast<int64_t>(m);
  const Clock::duration left = bound(operation) - Clock::now();
  const double share = options_.parallelShare;
  size_t k = kMostInFlight;
  if (share > 0) {
    const double budget = share * std::chrono::duration<double>(left).count();
    const double need = std::chrono::duration<double>(foreseen).count();
    if (budget <= 0 || need <= budget) return false;
    k = std::clamp<size_t>(static_cast<size_t>(need / budget) + 1, 2, kMostInFlight);
  }
  k = std::min(k, m);
  std::vector<size_t> starts;
  for (size_t j = 0; j < k; ++j) starts.push_back(j * m / k);
  const std::vector<Step> steps = foresee(columns, first.size(), layout.size(), starts).kept;
  if (steps.size() != k) return false;  // the same foresight twice: never, but nothing reads past it
  for (Column& column : columns) {
    column.noting = false;
    column.seen = {};
  }

  std::vector<Part> parts(k);
  for (size_t j = 0; j < k; ++j) {
    Part& part = parts[j];
    const Step& step = steps[j];
    part.place.assign(columns.size(), std::nullopt);
    for (size_t i = 0; i < columns.size(); ++i) {
      if (!step.open[i]) continue;
      Column* column = &columns[i];
      if (j > 0) {
        part.own.push_back(columnFor(columns[i].root, columns[i].limit));
        column = &part.own.back();
        column->last = objectAt(columns[i], layout, step.at[i]);
      }
      part.place[i] = j > 0 ? part.own.size() - 1 : i;
      if (j + 1 < k && steps[j + 1].open[i]) column->end = objectAt(columns[i], layout, steps[j + 1].at[i]);
    }
    if (j == 0) {
      part.stream = &first;
    } else {
      part.owned = std::make_unique<ColumnStream>(part.own, nullptr, step.size, true, false, walkLimit_);
      part.stream = part.owned.get();
    }
  }
  std::vector<Flight> flights;
  struct Landed {
    NetSnmpManager& manager;
    std::vector<Flight>& flights;
    ~Landed() {
      for (const Flight& flight : flights) manager.counter_.retransmissions += flight.sends - 1;
      manager.waiting_.inFlight.clear();
    }
  } landed{*this, flights};
  waiting_ = Waiting{};
  const auto fail = [&](size_t j, const Failure& failure) {
    for (size_t p = j; p < parts.size(); ++p) {
      Part& part = parts[p];
      if (part.finished && p > j) continue;
      abandon(flights, p);
      part.pending.reset();
      part.finished = true;
      if (!part.failed) part.failed = failure;
      for (Column& column : part.owned ? part.own : columns)
        if (!column.done) {
          column.done = true;
          column.failure = failure;
        }
    }
  };
  try {
    for (;;) {
      for (size_t j = 0; j < parts.size(); ++j) {
        Part& part = parts[j];
        if (part.finished || part.pending) continue;
        part.pending = part.stream->request();
        if (!part.pending) {
          part.finished = true;
          continue;
        }
        Flight flight{j, part.pending.get()};
        launch(session, flight, operation);
        flights.push_back(flight);
      }
      if (flights.empty()) break;
      for (auto& [j, answer] : land(session, flights, operation)) {
        Part& part = parts[j];
        part.pending.reset();
        if (part.finished) continue;
        try {
          part.stream->take(*answer);
        } catch (const Failure& failure) {
          fail(j, failure);
        }
      }
    }
  } catch (const Failure& failure) {
    // The bound, or a send that failed: every part still going fails with it.
    for (size_t j = 0; j < parts.size(); ++j)
      if (!parts[j].finished) {
        fail(j, failure);
        break;
      }
  }

  for (size_t i = 0; i < columns.size(); ++i) {
    Column& out = columns[i];
    bool going = !out.failure && out.atEnd;
    if (going && parts[0].failed) {
      out.failure = parts[0].failed;
      going = false;
    }
    for (size_t j = 1; going && j < parts.size(); ++j) {
      Column* part = parts[j].column(columns, i);
      if (part == nullptr) break;
      for (WalkObject& object : part->found) {
        if (out.limit > 0 && out.found.size() >= out.limit) {
          out.failure = managerFailure(mf::TooManyObjects, std::to_string(out.limit));
          going = false;
          break;
        }
        out.found.push_back(std::move(object));
      }
      if (!going) break;
      out.last = part->last;
      if (part->failure) {
        out.failure = part->failure;
        break;
      }
      if (!part->atEnd) break;
      if (parts[j].failed) {
        out.failure = parts[j].failed;
        break;
      }
    }
    out.done = true;
    out.end.reset();
    out.atEnd = false;
  }
  for (auto part = parts.rbegin(); part != parts.rend(); ++part)
    if (part->stream->lastRows() > 0) {
      learntSize_ = static_cast<uint32_t>(part->stream->lastRows());
      break;
    }
  return true;
}

}  // namespace quorvel::snmp::netsnmp
