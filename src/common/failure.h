// The one failure type: a run-time failure's number and description.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "common/text.h"

namespace quorvel {

class Failure : public std::exception {
 public:
  Failure(int32_t number, Text description);

  int32_t number() const noexcept { return number_; }
  const Text& description() const noexcept { return description_; }
  const char* what() const noexcept override { return what_.c_str(); }

  // The platform run-time failures the behaviour names.
  static Failure invalidArgument();  // 5
  static Failure overflow();         // 6
  static Failure outOfMemory();      // 7
  static Failure subscript();        // 9
  static Failure typeMismatch();     // 13
  // 51: what a handler reports for anything that is no Failure; `description` is the
  // exception's own text where it has one.
  static Failure internalError(Text description = u"Internal error");
  static Failure objectNotSet();     // 91
  static Failure invalidNull();      // 94
  static Failure objectRequired();   // 424

 private:
  int32_t number_;
  Text description_;
  std::string what_;
};

namespace failure_number {
inline constexpr int32_t InvalidArgument = 5;
inline constexpr int32_t Overflow = 6;
inline constexpr int32_t OutOfMemory = 7;
inline constexpr int32_t SubscriptOutOfRange = 9;
inline constexpr int32_t TypeMismatch = 13;
inline constexpr int32_t InternalError = 51;
inline constexpr int32_t ObjectNotSet = 91;
inline constexpr int32_t InvalidUseOfNull = 94;
inline constexpr int32_t ObjectRequired = 424;
}  // namespace failure_number

}  // namespace quorvel
