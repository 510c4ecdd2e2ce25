// Storage of the library-wide values and the guard every access goes through.
#include "common/library_values.h"

#include <mutex>

namespace quorvel {
namespace {

// One guard for all of them; it is held only while a value is copied in or out.
std::mutex& guard() {
  static std::mutex m;
  return m;
}

struct Values {
  Text currentParameter;
  int32_t nrInterfaces = -1;
  int32_t nrPortsInRange = 0;
  int32_t nrPortsSelected = 0;
};

Values& values() {
  static Values v;
  return v;
}

template <typename T>
T read(T Values::*member) {
  std::lock_guard held(guard());
  return values().*member;
}

template <typename T>
void write(T Values::*member, const T& value) {
  std::lock_guard held(guard());
  values().*member = value;
}

std::recursive_mutex& checkTurn() {
  static std::recursive_mutex m;
  return m;
}

}  // namespace

Text currentParameter() { return read(&Values::currentParameter); }
void setCurrentParameter(const Text& value) {
  Text copy = value;  // allocated before the guard is taken
  std::lock_guard held(guard());
  values().currentParameter.swap(copy);
}

int32_t nrInterfaces() { return read(&Values::nrInterfaces); }
int32_t nrPortsInRange() { return read(&Values::nrPortsInRange); }
int32_t nrPortsSelected() { return read(&Values::nrPortsSelected); }
void setNrInterfaces(int32_t value) { write(&Values::nrInterfaces, value); }
void setNrPortsInRange(int32_t value) { write(&Values::nrPortsInRange, value); }
void setNrPortsSelected(int32_t value) { write(&Values::nrPortsSelected, value); }

void beginCheckTurn() { checkTurn().lock(); }
void endCheckTurn() { checkTurn().unlock(); }

}  // namespace quorvel
