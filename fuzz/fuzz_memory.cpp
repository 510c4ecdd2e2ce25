// The memory line check_quorvel finds in the previous output: never a crash, and a memory found is
// exactly the one a check of that identity writes, whatever came before it.
#include <cstdlib>
#include <string>

#include "common/numbers.h"

#include "fuzz_input.h"
#include "host/status_memory.h"

using namespace quorvel;
using namespace quorvel::host;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  FuzzedDataProvider data(bytes, size);
  const std::string identity = "0123456789abcdef";
  std::string previous = data.ConsumeRandomLengthString(2048);
  // Now and then a real memory line, cut or changed by what follows.
  if (data.ConsumeBool()) {
    const Text status = consumeText(data, 40);
    Text clean;
    for (const char16_t c : status) clean.push_back(u"0123456789 -"[c % 12]);
    const Text indexes = data.ConsumeBool() ? u"1-" + trimmedNumber(int64_t(clean.size() + 1)) : Text();
    const std::string line = encodeMemory(identity, {clean, indexes});
    const size_t kept = data.ConsumeIntegralInRange<size_t>(0, line.size() + 2);
    previous += (data.ConsumeBool() ? "\n" : "\\n") + line.substr(0, kept);
    previous += data.ConsumeRandomLengthString(8);
  }
  const DecodedMemory decoded = decodeMemory(previous, identity);
  if (decoded.remembered.has_value() == decoded.line.empty()) std::abort();
  if (decoded.remembered.has_value() != decoded.lost.empty()) std::abort();
  if (decoded.remembered && encodeMemory(identity, *decoded.remembered) != decoded.line) std::abort();
  return 0;
}
