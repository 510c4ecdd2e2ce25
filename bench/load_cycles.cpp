// quorvel-bench-load-cycles: loads the library, runs one check and unloads it, many times over,
// and reports the process's resident memory, so that what a cycle leaves behind shows.
//
//   quorvel-bench-load-cycles --library FILE --address HOST --parameter-file FILE
//                             [--cycles N] [--every N]
//
// Prints "cycle 0 rss_kib K" before the first load, "cycle N rss_kib K" after every N-th cycle
// (default every 100), "failed_checks F" and "rss_growth_kib_per_cycle G" at the end (the growth
// from the end of the first tenth of the cycles to the last, so that first-use allocations of the
// process's own libraries do not count), and whether the library and net-snmp's are still mapped
// after the last unload. The check's environment (QUORVEL_SNMP_PORT, ...) applies.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "com/activation.h"
#include "com/com.h"
#include "com/variant.h"
#include "common/text.h"
#include "parameter_file.h"
#include "plugin/duvozeviz_interface.h"

namespace {

using quorvel::Text;
using quorvel::com::ComPtr;
using quorvel::com::Variant;

long residentKib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmRSS:")) return std::atol(line.c_str() + 6);
  return -1;
}

using quorvel::bench::readFile;
using quorvel::bench::widen;

// One check object and one check on a thread of its own, as a host's worker runs a check. The
// thread has ended before the library is unloaded, so its thread-local values are gone and
// nothing of the check keeps the library mapped: every unload is a real one.
bool checkOnWorker(void* handle, const Text& address, const Text& parameter) {
  auto getClassObject = reinterpret_cast<DllGetClassObjectFn>(::dlsym(handle, "DllGetClassObject"));
  if (getClassObject == nullptr) throw std::runtime_error("missing export DllGetClassObject");
  bool outcome = false;
  std::string failure;
  std::thread worker([&] {
    ComPtr<IClassFactory> factory;
    ComPtr<IDispatch> object;
    if (FAILED(getClassObject(quorvel::CLSID_duvozeviz, IID_IClassFactory, factory.putVoid())) ||
        FAILED(factory->CreateInstance(nullptr, IID_IDispatch, object.putVoid()))) {
      failure = "cannot create quorvel.duvozeviz";
      return;
    }
    quorvel::com::putProperty(object.get(), u"qx_hostname", Variant::fromText(address));
    quorvel::com::putProperty(object.get(), u"qx_parameter", Variant::fromText(parameter));
    const Variant result = quorvel::com::callMethod(object.get(), u"qx_docheck");
    outcome = result->vt == VT_BOOL && result->boolVal != VARIANT_FALSE;
  });
  worker.join();
  if (!failure.empty()) throw std::runtime_error(failure);
  return outcome;
}

// One load, one check, one unload. True when the check returned true.
bool cycle(const std::string& file, const Text& address, const Text& parameter) {
  void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) throw std::runtime_error(std::string("dlopen: ") + ::dlerror());
  bool outcome = false;
  try {
    outcome = checkOnWorker(handle, address, parameter);
  } catch (...) {
    ::dlclose(handle);
    throw;
  }
  ::dlclose(handle);
  return outcome;
}

// Whether a library is still mapped (without loading it).
bool mapped(const char* file) {
  void* handle = ::dlopen(file, RTLD_NOW | RTLD_NOLOAD);
  if (handle != nullptr) ::dlclose(handle);
  return handle != nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  std::string library, address, parameterFile;
  long cycles = 1000, every = 100;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string_view key = argv[i];
    if (key == "--library") library = argv[i + 1];
    else if (key == "--address") address = argv[i + 1];
    else if (key == "--parameter-file") parameterFile = argv[i + 1];
    else if (key == "--cycles") cycles = std::atol(argv[i + 1]);
    else if (key == "--every") every = std::atol(argv[i + 1]);
    else {
      std::fprintf(stderr, "quorvel-bench-load-cycles: unknown option %s\n", argv[i]);
      return 2;
    }
  }
  if (library.empty() || address.empty() || parameterFile.empty() || cycles < 1 || every < 1) {
    std::fprintf(stderr,
                 "usage: quorvel-bench-load-cycles --library FILE --address HOST --parameter-file FILE "
                 "[--cycles N] [--every N]\n");
    return 2;
  }
  try {
    const Text parameter = widen(readFile(parameterFile));
    const Text host = widen(address);
    const long settled = cycles >= 10 ? cycles / 10 : 1;
    long settledKib = 0;
    long failed = 0;
    std::printf("cycle 0 rss_kib %ld\n", residentKib());
    for (long n = 1; n <= cycles; ++n) {
      if (!cycle(library, host, parameter)) ++failed;
      if (n == settled) settledKib = residentKib();
      if (n % every == 0 || n == cycles) std::printf("cycle %ld rss_kib %ld\n", n, residentKib());
      std::fflush(stdout);
    }
    std::printf("failed_checks %ld\n", failed);
    std::printf("library_mapped_after_unload %s\n", mapped(library.c_str()) ? "yes" : "no");
    std::printf("netsnmp_mapped_after_unload %s\n", mapped("libnetsnmp.so.40") ? "yes" : "no");
    const long spread = cycles - settled;
    std::printf("rss_growth_kib_per_cycle %.3f\n",
                spread > 0 ? static_cast<double>(residentKib() - settledKib) / static_cast<double>(spread) : 0.0);
    return failed == 0 ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quorvel-bench-load-cycles: %s\n", e.what());
    return 1;
  }
}
