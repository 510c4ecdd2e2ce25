// The rows of a GetBulk request: the setting as it stands, or learnt from the agent's answers.
#include "snmp/netsnmp/request_size.h"

#include <algorithm>

namespace quorvel::snmp::netsnmp {
namespace {

long mostRows(size_t columns) { return std::max<long>(1, static_cast<long>(RequestSize::kMostBindings / std::max<size_t>(1, columns))); }

}  // namespace

long RequestSize::rows(size_t columns, size_t scalars) const {
  if (columns == 0) return repetitions_;
  const auto n = static_cast<long>(columns);
  const long room = cap_ > scalars ? static_cast<long>(cap_ - scalars) : 0;
  if (!learns_) return cap_ > 0 ? std::max<long>(1, std::min(repetitions_, cap_ > scalars ? room / n : 1)) : repetitions_;
  // Learnt, a request asks for a row more than the agent gives: an agent that cuts answers short
  // still fills them, and its first answer of the next check, asked for the same, comes short
  // again and shows its most at once.
  if (cap_ > 0) return room / n + 1;
  return std::clamp(repetitions_, 1L, mostRows(columns));
}

void RequestSize::answered(size_t columns, size_t scalars, long rows, size_t bindings, bool endOfView, bool more) {
  if (columns == 0) return;
  const size_t asked = scalars + columns * static_cast<size_t>(rows);
  if (!learns_) {
    if (bindings < asked) cap_ = bindings;
    return;
  }
  if (bindings < asked) {
    if (!endOfView) cap_ = bindings;
    return;
  }
  if (more && cap_ == 0 && grows_) repetitions_ = std::min(2 * rows, mostRows(columns));
}

void RequestSize::tooBig(long rows) {
  repetitions_ = std::max<long>(1, rows / 2);
  if (!learns_) return;
  cap_ = 0;
  grows_ = false;
}

long RequestSize::answeredRows(size_t columns, long rows) const {
  if (cap_ == 0 || columns == 0) return rows;
  return std::min<long>(rows, static_cast<long>(cap_ / columns));
}

}  // namespace quorvel::snmp::netsnmp
