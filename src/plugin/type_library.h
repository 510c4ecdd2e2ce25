// The library's type library: the one table behind dispatch and registration.
#pragma once

#include "com/type_library.h"

namespace quorvel {

extern const com::InterfaceInfo kDuvozevizInterface;
extern const com::TypeLibraryInfo kQuorvelTypeLibrary;

}  // namespace quorvel
