// quorvel-bench-docheck: times qx_docheck in-process, as a host calls it through the binary
// interface (dlopen, DllGetClassObject, IDispatch::Invoke), and reports the peak memory.
//
//   quorvel-bench-docheck --library FILE --address HOST --parameter-file FILE
//                         [--repeat N] [--warmup N] [--timeout S]
//
// Prints "load_seconds S" (dlopen to a created object), "baseline_maxrss_kib K" once the object exists, "check SECONDS RESULT" per timed call
// (RESULT 1 true, 0 false, then the first line of qx_result), and "peak_maxrss_kib K" at the end.
#include <dlfcn.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "com/com.h"
#include "com/variant.h"
#include "parameter_file.h"
#include "common/text.h"
#include "plugin/duvozeviz_interface.h"

namespace {

using quorvel::Text;
using quorvel::com::ComPtr;
using quorvel::com::Variant;

// The peak resident set of this program's own memory (VmHWM). Not getrusage's ru_maxrss, which
// Linux carries over from the parent across fork and exec: from a runner larger than the check
// it would be the runner's figure.
long maxRssKib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

using quorvel::bench::readFile;
using quorvel::bench::widen;

std::string narrow(const Text& t) {
  std::string s;
  for (char16_t c : t) s.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return s;
}

class Library {
 public:
  explicit Library(const std::string& file) : handle_(::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL)) {
    if (handle_ == nullptr) throw std::runtime_error(std::string("dlopen: ") + ::dlerror());
  }
  ~Library() { ::dlclose(handle_); }
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
  void* symbol(const char* name) const {
    void* p = ::dlsym(handle_, name);
    if (p == nullptr) throw std::runtime_error(std::string("missing export ") + name);
    return p;
  }

 private:
  void* handle_;
};

class Check {
 public:
  explicit Check(const Library& library) {
    auto getClassObject = reinterpret_cast<DllGetClassObjectFn>(library.symbol("DllGetClassObject"));
    ComPtr<IClassFactory> factory;
    if (FAILED(getClassObject(quorvel::CLSID_duvozeviz, IID_IClassFactory, factory.putVoid())))
      throw std::runtime_error("DllGetClassObject failed");
    if (FAILED(factory->CreateInstance(nullptr, IID_IDispatch, object_.putVoid())))
      throw std::runtime_error("CreateInstance failed");
  }

  DISPID id(const char16_t* name) {
    DISPID out = DISPID_UNKNOWN;
    Text copy(name);
    LPOLESTR names[] = {copy.data()};
    if (FAILED(object_->GetIDsOfNames(IID_NULL, names, 1, 0, &out))) throw std::runtime_error("GetIDsOfNames");
    return out;
  }

  void put(DISPID member, Variant value) {
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS params{value.get(), &named, 1, 1};
    invoke(member, DISPATCH_PROPERTYPUT, params, nullptr);
  }
  Variant get(DISPID member) {
    Variant out;
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    invoke(member, DISPATCH_PROPERTYGET, none, out.get());
    return out;
  }
  Variant call(DISPID member) {
    Variant out;
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    invoke(member, DISPATCH_METHOD, none, out.get());
    return out;
  }

 private:
  void invoke(DISPID member, WORD flags, DISPPARAMS& params, VARIANT* result) {
    EXCEPINFO info{};
    UINT argErr = 0;
    HRESULT hr = object_->Invoke(member, IID_NULL, 0, flags, &params, result, &info, &argErr);
    if (FAILED(hr)) throw std::runtime_error("Invoke failed");
  }
  ComPtr<IDispatch> object_;
};

}  // namespace

int main(int argc, char** argv) {
  std::string library, address, parameterFile;
  int repeat = 5, warmup = 1, timeout = 60;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string_view key = argv[i];
    if (key == "--library") library = argv[i + 1];
    else if (key == "--address") address = argv[i + 1];
    else if (key == "--parameter-file") parameterFile = argv[i + 1];
    else if (key == "--repeat") repeat = std::atoi(argv[i + 1]);
    else if (key == "--warmup") warmup = std::atoi(argv[i + 1]);
    else if (key == "--timeout") timeout = std::atoi(argv[i + 1]);
    else {
      std::fprintf(stderr, "quorvel-bench-docheck: unknown option %s\n", argv[i]);
      return 2;
    }
  }
  if (library.empty() || address.empty() || parameterFile.empty()) {
    std::fprintf(stderr,
                 "usage: quorvel-bench-docheck --library FILE --address HOST --parameter-file FILE "
                 "[--repeat N] [--warmup N] [--timeout S]\n");
    return 2;
  }
  try {
    const Text parameter = widen(readFile(parameterFile));
    auto loadStart = std::chrono::steady_clock::now();
    Library lib(library);
    Check check(lib);
    std::chrono::duration<double> load = std::chrono::steady_clock::now() - loadStart;
    std::printf("load_seconds %.6f\n", load.count());
    const DISPID docheck = check.id(u"qx_docheck"), hostname = check.id(u"qx_hostname"),
                 timeoutId = check.id(u"qx_timeout"), parameterId = check.id(u"qx_parameter"),
                 resultId = check.id(u"qx_result");
    std::printf("baseline_maxrss_kib %ld\n", maxRssKib());
    for (int i = 0; i < warmup + repeat; ++i) {
      // The host's steps for one check: three puts, the call, two gets.
      auto start = std::chrono::steady_clock::now();
      check.put(hostname, Variant::fromText(widen(address)));
      check.put(timeoutId, Variant::fromInt32(timeout));
      check.put(parameterId, Variant::fromText(parameter));
      Variant ok = check.call(docheck);
      Variant result = check.get(resultId);
      Variant after = check.get(parameterId);
      std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
      if (i < warmup) continue;
      const bool truth = ok->vt == VT_BOOL && ok->boolVal != VARIANT_FALSE;
      std::string text = result->vt == VT_BSTR ? narrow(quorvel::com::bstrText(result->bstrVal)) : "";
      if (auto cut = text.find_first_of("\r\n"); cut != std::string::npos) text.resize(cut);
      std::printf("check %.6f %d %s\n", took.count(), truth ? 1 : 0, text.c_str());
    }
    std::printf("peak_maxrss_kib %ld\n", maxRssKib());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quorvel-bench-docheck: %s\n", e.what());
    return 1;
  }
  return 0;
}
