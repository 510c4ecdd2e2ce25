// GetParamValue/SetParamValue: never crash; a value without "#" stored under a key reads back.
#include <cstdlib>

#include "fuzz_input.h"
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
  }
  return 0;
}
