// The codec: decoding never fails but with 5, and code-page text survives encode then decode.
#include <cstdlib>

#include "common/failure.h"
#include "fuzz_input.h"
#include "params/base64.h"

using namespace quorvel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  FuzzedDataProvider data(bytes, size);
  const Text text = consumeText(data);

  const Text encoded = Base64Encode(text);
  if (encoded.size() != (text.size() + 2) / 3 * 4) std::abort();
  if (Base64Decode(encoded) != fromAnsi(toAnsi(text))) std::abort();

  try {
    const Text decoded = Base64Decode(text);
    if (decoded.size() > text.size()) std::abort();
  } catch (const Failure& f) {
    if (f.number() != 5) std::abort();
  }
  return 0;
}
