// The file this library was loaded from, as the loader found it.
#pragma once

#include <string>

namespace quorvel::plugin {

// The real path of libquorvel.so (of the program itself when the plug-in is linked into it),
// or empty when the loader cannot tell.
std::string ownFile();

}  // namespace quorvel::plugin
