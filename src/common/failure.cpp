// Failure: number and description, with the platform run-time failures the behaviour names.
#include "common/failure.h"

#include <utility>

namespace quorvel {

// Builds a failure from its number and UTF-16 description, and makes the UTF-8 copy up front so
// that what() converts nothing. what_ reads the member, the parameter being moved from by then, so
// description_ must stay declared before what_.
Failure::Failure(int32_t number, Text description)
    : number_(number), description_(std::move(description)), what_(toUtf8(description_)) {}

Failure Failure::invalidArgument() { return {failure_number::InvalidArgument, u"Invalid procedure call or argument"}; }
Failure Failure::overflow() { return {failure_number::Overflow, u"Overflow"}; }
Failure Failure::outOfMemory() { return {failure_number::OutOfMemory, u"Out of memory"}; }
Failure Failure::subscript() { return {failure_number::SubscriptOutOfRange, u"Subscript out of range"}; }
Failure Failure::typeMismatch() { return {failure_number::TypeMismatch, u"Type mismatch"}; }
Failure Failure::internalError(Text description) { return {failure_number::InternalError, std::move(description)}; }
Failure Failure::objectNotSet() {
  return {failure_number::ObjectNotSet, u"Object variable or With block variable not set"};
}
Failure Failure::invalidNull() { return {failure_number::InvalidUseOfNull, u"Invalid use of Null"}; }
Failure Failure::objectRequired() { return {failure_number::ObjectRequired, u"Object required"}; }

}  // namespace quorvel
