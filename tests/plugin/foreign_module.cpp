// A dialog module that does not fit the library, built four ways (another version, a later or
// an earlier internal interface, no entry point). Its dialog aborts: the library must never
// call it.
#include <cstdlib>

#include "dialog/module_interface.h"

namespace {
namespace module = quorvel::dialog::module;

int32_t showGUI(const module::LibraryLink*, const module::GuiRequest*, module::TextOut) noexcept { std::abort(); }

constexpr module::Descriptor kDescriptor{module::kInterfaceVersion + QUORVEL_TEST_MODULE_INTERFACE_AHEAD,
                                         QUORVEL_TEST_MODULE_VERSION, &showGUI};

}  // namespace

#ifndef QUORVEL_TEST_MODULE_WITHOUT_ENTRY
extern "C" __attribute__((visibility("default"))) const module::Descriptor* quorvel_dialog_module() {
  return &kDescriptor;
}
#else
extern "C" __attribute__((visibility("default"))) const module::Descriptor* quorvel_dialog_entry() {
  return &kDescriptor;
}
#endif
