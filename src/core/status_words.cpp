// The status words.
#include "core/status_words.h"

#include "common/numbers.h"

namespace quorvel::core {
namespace {

// Maps status numbers to words by a linear search of two small tables, where a number without an
// entry gives nullptr. The two word functions build on the operational table and supply "unknown
// (N)" themselves.
struct Word {
  int64_t status;
  const char* name;
};
constexpr Word kOperStatus[] = {{1, "up"},      {2, "down"},       {3, "testing"},        {4, "unknown"},
                                {5, "dormant"}, {6, "notPresent"}, {7, "lowerLayerDown"}, {0, "missing"}};
constexpr Word kAdminStatus[] = {{1, "up"}, {2, "down"}, {3, "testing"}};

template <size_t N>
const char* nameIn(const Word (&table)[N], int64_t status) {
  for (const Word& word : table)
    if (word.status == status) return word.name;
  return nullptr;
}

}  // namespace

const char* operStatusName(int64_t status) { return nameIn(kOperStatus, status); }

const char* adminStatusName(int64_t status) { return nameIn(kAdminStatus, status); }

Text reportStatusWord(int16_t status) {
  // Stops at 3 although the table goes on, so 7 gives "unknown (7)" here and "lowerLayerDown" from
  // statusWord.
  if (status >= 1 && status <= 3) return fromUtf8(operStatusName(status));
  return u"unknown (" + trimmedNumber(status) + u")";
}

std::string statusWord(int64_t status) {
  // The table's "missing" is passed over: 0 gives "unknown (0)".
  if (const char* name = operStatusName(status); name != nullptr && status != 0) return name;
  return "unknown (" + std::to_string(status) + ")";
}

}  // namespace quorvel::core
