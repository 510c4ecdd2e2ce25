// The rows one GetBulk request of a stream asks for (max-repetitions), and what each answer teaches.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quorvel::snmp::netsnmp {

// A request carries one binding per unfinished column and asks `rows` of each (after the
// scalars, answered once each). Fixed, the size is the setting as it always was: halved on
// tooBig, and never more rows than an answer that came short held. Learnt, it starts where the
// caller says (the last check's size), doubles after each whole answer while the stream goes on,
// and comes down to the rows of the most bindings the agent answers once an answer comes short
// of what was asked, or to half on tooBig, after which it grows no more.
class RequestSize {
 public:
  // The most bindings a learnt size asks for in one request: about 20 to 40 KB of answer.
  static constexpr size_t kMostBindings = 1000;

  static RequestSize fixed(long repetitions) { return RequestSize(false, repetitions); }
  static RequestSize learnt(long start) { return RequestSize(true, start); }

  bool learns() const { return learns_; }
  // max-repetitions for a request of `columns` repeaters after `scalars` non-repeaters.
  long rows(size_t columns, size_t scalars) const;
  // An answer without error to such a request that asked `rows`: `bindings` came, and whether its
  // last binding was endOfMibView (an answer cut short by the end of the agent's objects, which
  // says nothing of its limit), and whether the stream goes on after it.
  void answered(size_t columns, size_t scalars, long rows, size_t bindings, bool endOfView, bool more);
  // tooBig to a request of `rows`.
  void tooBig(long rows);
  // The rows an answer of the agent holds for such a request, as far as this size knows the agent
  // (one that cuts answers short answers whole rows within its most bindings): for planning.
  long answeredRows(size_t columns, long rows) const;

 private:
  RequestSize(bool learns, long repetitions) : learns_(learns), repetitions_(repetitions) {}

  bool learns_;
  long repetitions_;
  size_t cap_ = 0;     // the most bindings the agent has answered with, when it cut an answer short
  bool grows_ = true;  // no more growing once the agent said tooBig
};

}  // namespace quorvel::snmp::netsnmp
