// Storage of the library-wide values.
#include "common/library_values.h"

namespace quorvel {

Text CurrentParameter;
int32_t nrInterfaces = -1;
int32_t nrPortsInRange = 0;
int32_t nrPortsSelected = 0;

void setCurrentParameter(const Text& value) { CurrentParameter = value; }

}  // namespace quorvel
