// One stream of requests over some columns: what its next request asks, and what an answer does.
#pragma once

#include <optional>
#include <vector>

#include "snmp/netsnmp/manager.h"

namespace quorvel::snmp::netsnmp {

// Whether a stream's answers so far keep to a layout: the caller's, or the one the row count
// (ifNumber) counts out at the steps of the first column's instances. Checked as they come.
class LayoutWatch {
 public:
  using Column = NetSnmpManager::Column;
  using Scalar = NetSnmpManager::Scalar;
  enum class Verdict { Shown, NotYet, Never };

  explicit LayoutWatch(const NetSnmpManager::StreamOptions& options)
      : layout_(options.layout), rowCount_(options.rowCount) {}
  // After an answer: shown (every column still open holds the layout's first instances and
  // nothing else), not yet (too few rows to count one out), or never.
  Verdict update(const std::vector<Column>& columns, const std::vector<Scalar>& scalars);
  const std::vector<uint32_t>& layout() const { return layout_; }

 private:
  std::vector<uint32_t> layout_;
  std::optional<size_t> rowCount_;
  std::vector<size_t> checked_;  // each column's objects found in the layout so far
};

// What the binding does to its column: the column's next object, its end (or the end of its
// range) or its failure. `walkLimit`: the stored WalkLimit, 0 for none.
void takeBinding(NetSnmpManager::Column& column, const netsnmp_variable_list& vb, int32_t walkLimit);

// One binding per unfinished column in each request: GetBulk answers row after row of them,
// GetNext one object each. A column that ends, or fails on a binding of its own, drops out of
// the requests that follow; the others go on to their ends. Scalars ride in the first request
// that is answered without an error (as GetBulk's non-repeaters): an error tied to one of them
// drops them all, for they are asked as a favour.
class ColumnStream {
 public:
  using Column = NetSnmpManager::Column;
  using Scalar = NetSnmpManager::Scalar;

  ColumnStream(std::vector<Column>& columns, std::vector<Scalar>* scalars, RequestSize size, bool bulk, bool v1,
               int32_t walkLimit)
      : columns_(columns), scalars_(scalars), size_(size), bulk_(bulk), v1_(v1), walkLimit_(walkLimit),
        width_(columns.size()), scalarsPending_(scalars != nullptr && !scalars->empty()) {}

  // The next request, or none when every column is done and no scalar is pending.
  Pdu request();
  // What the answer to the last request does to the columns; a failure of the whole stream is
  // thrown (the caller fails every unfinished column with it).
  void take(const netsnmp_pdu& answer);

  const RequestSize& size() const { return size_; }
  // Rows of the last request, the size a stream of the same columns starts the next time with.
  long lastRows() const { return rows_; }
  bool bulk() const { return bulk_; }
  // Every column in each request, as the stream began: what a plan of its rest can foresee.
  bool wide() const { return width_ == columns_.size(); }
  std::vector<Column>& columns() { return columns_; }

 private:
  std::vector<Column>& columns_;
  std::vector<Scalar>* scalars_;
  RequestSize size_;
  bool bulk_;
  bool v1_;
  int32_t walkLimit_;
  size_t width_;  // the most columns a request carries
  bool scalarsPending_;
  // The last request's.
  std::vector<Column*> active_;
  size_t s_ = 0;
  long rows_ = 0;
};

}  // namespace quorvel::snmp::netsnmp
