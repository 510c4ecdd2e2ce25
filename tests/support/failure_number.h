// The number of the quorvel::Failure a call throws (0 when it throws none), and its description.
#pragma once

#include <functional>
#include <string>

#include "common/failure.h"

namespace quorvel::test {

inline int failureNumber(const std::function<void()>& call, std::string* description = nullptr) {
  try {
    call();
  } catch (const Failure& failure) {
    if (description) *description = toUtf8(failure.description());
    return failure.number();
  }
  return 0;
}

}  // namespace quorvel::test
