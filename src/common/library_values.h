// The library-wide values every check object shares, each read and written under one guard.
#pragma once

#include <cstdint>

#include "common/text.h"

namespace quorvel {

// The dialog's result returns through it; every check leaves its parameter string in it.
// Plain functions, so that a module of the library's own can be handed them as pointers.
Text currentParameter();
void setCurrentParameter(const Text& value);

// Counters of the last poll: interfaces found by the ifIndex walk (-1 before it),
// positions visited by the range, and visited positions that passed the port-type filter.
int32_t nrInterfaces();
int32_t nrPortsInRange();
int32_t nrPortsSelected();
void setNrInterfaces(int32_t value);
void setNrPortsInRange(int32_t value);
void setNrPortsSelected(int32_t value);

// Checks of one process take turns: a check reads the counters right after its own poll wrote
// them. The turn is recursive, so that a check started on the same thread from inside a check
// (a host object read by the first one) runs inside it instead of waiting for it for ever.
void beginCheckTurn();
void endCheckTurn();

class CheckTurn {
 public:
  CheckTurn() { beginCheckTurn(); }
  ~CheckTurn() { endCheckTurn(); }
  CheckTurn(const CheckTurn&) = delete;
  CheckTurn& operator=(const CheckTurn&) = delete;
};

}  // namespace quorvel
