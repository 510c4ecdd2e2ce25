// GetParamValue/SetParamValue(After): never crash; a value without "#" stored under a key reads
// back; index runs expand to at most their list's length, and back to the same runs.
#include <cstdlib>

#include "fuzz_input.h"
#include "params/interface_indexes.h"
#include "params/params.h"

using namespace quorvel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  FuzzedDataProvider data(bytes, size);
  const Text parameter = consumeParameterText(data);
  const Text key = consumeParameterText(data, 12);
  const Text value = consumeParameterText(data, 24);

  const Text before = GetParamValue(parameter, key);
  if (before.find(u'#') != Text::npos) std::abort();  // a value always ends at its first "#"

  const Text updated = SetParamValue(parameter, key, value);
  const bool plainKey = key.find_first_of(u"#=") == Text::npos;
  if (plainKey && value.find(u'#') == Text::npos) {
    if (GetParamValue(updated, key) != value) std::abort();
    // Putting the old value back restores the original string.
    if (!before.empty() && SetParamValue(updated, key, before) != parameter) std::abort();
    if (GetParamValue(SetParamValueAfter(parameter, key, value, u"@@PSTAT"), key) != value) std::abort();
  }

  // Runs of what an item may hold, and now and then anything.
  Text runs;
  const size_t units = data.ConsumeIntegralInRange<size_t>(0, 48);
  for (size_t k = 0; k < units && data.remaining_bytes() > 0; ++k) {
    const uint8_t pick = data.ConsumeIntegral<uint8_t>();
    runs.push_back(pick < 240 ? u"0123456789-,.1-9,"[pick % 17] : char16_t(pick));
  }
  const size_t positions = data.ConsumeIntegralInRange<size_t>(0, 64);
  if (const auto instances = ExpandIndexRuns(runs, positions)) {
    if (instances->size() != positions) std::abort();
    const Text runs = IndexRuns(*instances);
    if (ExpandIndexRuns(runs, positions) != instances) std::abort();
  }
  return 0;
}
