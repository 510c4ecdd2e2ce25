// qx_docheck through IDispatch::Invoke with random parameter strings and random variants in the
// four properties, over a scripted switch. It must always return with qx_result set, change the
// remembered status only as the check's rules allow, never touch qx_hostname or qx_timeout, and
// never trace a secret.
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "com/com.h"
#include "com/variant.h"
#include "common/failure.h"
#include "common/library_values.h"
#include "fuzz_input.h"
#include "params/base64.h"
#include "params/interface_indexes.h"
#include "params/params.h"
#include "plugin/duvozeviz_interface.h"
#include "plugin/internal/test_hooks.h"
#include "reliability_fuzz.h"
#include "snmp/scripted_manager.h"

using namespace quorvel;
using namespace quorvel::fuzzing;
using com::Variant;

namespace {

// A host's object put into a property: its default value is a variant, or it fails after some reads.
class HostObject final : public IDispatch {
 public:
  HRESULT QueryInterface(REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IDispatch) {
      *out = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override {
    const ULONG left = --refs;
    if (left == 0) std::unique_ptr<HostObject> end(this);  // the host's own object ends with its last reference
    return left;
  }
  HRESULT GetTypeInfoCount(UINT* count) override {
    if (count) *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS*, VARIANT* result, EXCEPINFO*, UINT*) override {
    ++reads;
    if (checkOnFirstRead != nullptr && reads == 1) {
      // A host object that runs a check of the object reading it, on the same thread.
      DISPPARAMS none{nullptr, nullptr, 0, 0};
      VARIANT outcome;
      VariantInit(&outcome);
      checkOnFirstRead->Invoke(dispid::qx_docheck, IID_NULL, 0, DISPATCH_METHOD, &none, &outcome, nullptr, nullptr);
      VariantClear(&outcome);
    }
    if (id != DISPID_VALUE || !hasValue) return DISP_E_MEMBERNOTFOUND;
    if (failAfter >= 0 && reads > failAfter) return E_FAIL;
    if (result == nullptr) return S_OK;
    return VariantCopy(result, value.get());
  }

  std::atomic<ULONG> refs{1};
  bool hasValue = false;
  int failAfter = -1;  // the reads that succeed; -1: all
  int reads = 0;
  IDispatch* checkOnFirstRead = nullptr;  // not a reference: the check object holds this one
  Variant value;
};

// The check object of the current input, for host objects that call back into it, and whether
// one was made: a check it runs may rewrite qx_parameter on its own, as a check does.
IDispatch* gCheckObject = nullptr;
bool gCallsBack = false;

// Owns what a by-reference variant points to.
struct Storage {
  int64_t integer = 0;
  double real = 0;
  VARIANT_BOOL boolean = 0;
  BSTR text = nullptr;
  IDispatch* object = nullptr;
  VARIANT inner{};
  int32_t elements[4] = {};
  SAFEARRAY array{};
  SAFEARRAY* arrayPointer = nullptr;
  Storage() { VariantInit(&inner); }
  ~Storage() {
    SysFreeString(text);
    VariantClear(&inner);
  }
};

const char16_t* const kKeys[] = {u"ITNP", u"RPS", u"PTYPE", u"SVER", u"COMS",    u"IRG",   u"USR", u"PWD",
                                 u"AUP",  u"ENP", u"PRP",   u"DBG",  u"@@PSTAT", u"@@PIDX", u"SWPCV"};

Text consumeSafeText(FuzzedDataProvider& data, size_t maxUnits) {
  static constexpr char16_t kAlphabet[] = u"0123456789-., TFALLv1v2v36abcd=#@\u00e9";
  const size_t units = data.ConsumeIntegralInRange<size_t>(0, maxUnits);
  Text text;
  for (size_t k = 0; k < units && data.remaining_bytes() > 0; ++k) {
    text.push_back(kAlphabet[data.ConsumeIntegral<uint8_t>() % (sizeof(kAlphabet) / sizeof(char16_t) - 1)]);
  }
  return text;
}

Text valueFor(FuzzedDataProvider& data, const char16_t* key, int32_t n) {
  const Text k = key;
  if (data.ConsumeIntegralInRange<int>(0, 5) == 0) return consumeSafeText(data, 12);
  if (k == u"ITNP" || k == u"RPS" || k == u"DBG") return data.ConsumeBool() ? u"T" : u"F";
  if (k == u"PTYPE") return data.ConsumeBool() ? u"ALL" : u"6";
  if (k == u"SVER") return data.ConsumeBool() ? u"v2" : data.ConsumeBool() ? u"v1" : u"v3";
  if (k == u"COMS") return Text(kCommunity);
  if (k == u"IRG") return data.ConsumeBool() ? Text(u"ALL") : u"1-" + trimmedNumber(data.ConsumeIntegralInRange<int>(0, n + 1));
  if (k == u"USR") return u"monitor";
  if (k == u"PWD") return Base64Encode(kAuthPassword);
  if (k == u"PRP") return Base64Encode(kPrivPassword);
  if (k == u"AUP" || k == u"ENP") return trimmedNumber(data.ConsumeIntegralInRange<int>(-1, 10));
  if (k == u"@@PSTAT") {
    Text list;
    const int32_t length = data.ConsumeIntegralInRange<int32_t>(0, n + 1);
    for (int32_t j = 0; j < length; ++j) list.push_back(u" 1234567"[data.ConsumeIntegralInRange<int>(0, 7)]);
    return list;
  }
  if (k == u"@@PIDX") {
    // The scripted table's instances are 1 to n: the same, shifted by one, or of another length.
    const int32_t first = data.ConsumeIntegralInRange<int32_t>(0, 2);
    return trimmedNumber(first) + u"-" + trimmedNumber(first + data.ConsumeIntegralInRange<int32_t>(0, n + 1));
  }
  return trimmedNumber(1);
}

Text parameterString(FuzzedDataProvider& data, int32_t n) {
  Text parameter = data.ConsumeBool() ? Text() : Text(u"#");
  const size_t items = data.ConsumeIntegralInRange<size_t>(0, 16);
  for (size_t k = 0; k < items; ++k) {
    const char16_t* key = kKeys[data.ConsumeIntegralInRange<size_t>(0, std::size(kKeys) - 1)];
    Text keyText = key;
    if (data.ConsumeIntegralInRange<int>(0, 7) == 0) keyText = upperCase(keyText) == keyText ? Text(u"ptype") : keyText;
    if (parameter.empty() || parameter.back() != u'#') parameter += u'#';
    parameter += keyText + u"=" + valueFor(data, key, n) + u"#";
  }
  if (data.ConsumeIntegralInRange<int>(0, 9) == 0) parameter += consumeSafeText(data, 20);
  return parameter;
}

// A random variant, valid as a host would pass it; by-reference forms point into `storage`.
void makeVariant(FuzzedDataProvider& data, VARIANT& v, Storage& storage, int32_t n, bool forParameter, int depth = 0) {
  VariantInit(&v);
  const int kind = data.ConsumeIntegralInRange<int>(0, forParameter ? 24 : 20);
  switch (kind) {
    case 0: break;                          // VT_EMPTY
    case 1: v.vt = VT_NULL; break;
    case 2: v.vt = VT_I2; v.iVal = data.ConsumeIntegral<int16_t>(); break;
    case 3: v.vt = VT_I4; v.lVal = data.ConsumeIntegral<int32_t>(); break;
    case 4: v.vt = VT_R8; { uint64_t bits = data.ConsumeIntegral<uint64_t>(); std::memcpy(&v.dblVal, &bits, 8); } break;
    case 5: v.vt = VT_R4; { uint32_t bits = data.ConsumeIntegral<uint32_t>(); std::memcpy(&v.fltVal, &bits, 4); } break;
    case 6: v.vt = VT_BOOL; v.boolVal = data.ConsumeIntegral<int16_t>(); break;
    case 7: v.vt = VT_CY; v.cyVal.int64 = data.ConsumeIntegral<int64_t>(); break;
    case 8: v.vt = VT_DATE; v.date = data.ConsumeFloatingPoint<double>(); break;
    case 9: v.vt = VT_ERROR; v.scode = data.ConsumeIntegral<int32_t>(); break;
    case 10: v.vt = VT_UI8; v.ullVal = data.ConsumeIntegral<uint64_t>(); break;
    case 11: v.vt = VT_I1; v.cVal = data.ConsumeIntegral<int8_t>(); break;
    case 12: v.vt = VT_BSTR; v.bstrVal = nullptr; break;
    case 13: {
      v.vt = VT_BSTR;
      const Text t = consumeText(data, 24);
      v.bstrVal = SysAllocStringLen(t.data(), static_cast<UINT>(t.size()));
      break;
    }
    case 14: v.vt = VT_DISPATCH; v.pdispVal = nullptr; break;
    case 15: v.vt = VT_UNKNOWN; v.punkVal = nullptr; break;
    case 16:
    case 17: {
      HostObject* object = std::make_unique<HostObject>().release();  // owned by the variant's one reference
      object->hasValue = data.ConsumeBool() || kind == 17;
      if (depth < 2) makeVariant(data, *object->value, storage, n, forParameter, depth + 1);
      if (data.ConsumeIntegralInRange<int>(0, 3) == 0) object->failAfter = data.ConsumeIntegralInRange<int>(0, 20);
      if (data.ConsumeIntegralInRange<int>(0, 7) == 0) {
        object->checkOnFirstRead = gCheckObject;
        gCallsBack = true;
      }
      v.vt = data.ConsumeBool() ? VT_DISPATCH : VT_UNKNOWN;
      v.pdispVal = object;
      break;
    }
    case 18: v.vt = VT_BYREF | VT_I4; storage.integer = data.ConsumeIntegral<int32_t>(); v.plVal = reinterpret_cast<int32_t*>(&storage.integer); break;
    case 19: v.vt = VT_BYREF | VT_R8; storage.real = data.ConsumeFloatingPoint<double>(); v.pdblVal = &storage.real; break;
    case 20:
      switch (data.ConsumeIntegralInRange<int>(0, 2)) {
        case 0:  // a decimal, any scale (past 28 it has no text form)
          v.decVal.Lo64 = data.ConsumeIntegral<uint64_t>();
          v.decVal.Hi32 = data.ConsumeIntegral<uint32_t>();
          v.decVal.scale = data.ConsumeIntegralInRange<uint8_t>(0, 31);
          v.decVal.sign = data.ConsumeBool() ? DECIMAL_NEG : 0;
          v.vt = VT_DECIMAL;
          break;
        case 1:  // an array of the host's own on its stack, by value or by reference
          storage.array.cDims = 1;
          storage.array.fFeatures = FADF_AUTO;
          storage.array.cbElements = sizeof(int32_t);
          storage.array.pvData = storage.elements;
          storage.array.rgsabound[0] = {data.ConsumeIntegralInRange<ULONG>(0, 4), 0};
          for (int32_t& e : storage.elements) e = data.ConsumeIntegral<int32_t>();
          storage.arrayPointer = &storage.array;
          if (data.ConsumeBool()) {
            v.vt = VT_ARRAY | VT_I4;
            v.parray = &storage.array;
          } else {
            v.vt = VT_BYREF | VT_ARRAY | VT_I4;
            v.pparray = &storage.arrayPointer;
          }
          break;
        default:  // unknown types
          v.vt = static_cast<VARTYPE>(data.ConsumeIntegralInRange<int>(24, 0x1FFF));
          v.llVal = 0;
      }
      break;
    default: {
      // The parameter string itself, as text or behind a reference.
      const Text p = parameterString(data, n);
      if (kind == 21 || kind == 22) {
        v.vt = VT_BSTR;
        v.bstrVal = SysAllocStringLen(p.data(), static_cast<UINT>(p.size()));
      } else if (kind == 23) {
        SysFreeString(storage.text);
        storage.text = SysAllocStringLen(p.data(), static_cast<UINT>(p.size()));
        v.vt = VT_BYREF | VT_BSTR;
        v.pbstrVal = &storage.text;
      } else {
        VariantClear(&storage.inner);
        storage.inner.vt = VT_BSTR;
        storage.inner.bstrVal = SysAllocStringLen(p.data(), static_cast<UINT>(p.size()));
        v.vt = VT_BYREF | VT_VARIANT;
        v.pvarVal = &storage.inner;
      }
    }
  }
}

HRESULT invoke(IDispatch* object, DISPID id, WORD flags, VARIANT* args, UINT count, VARIANT* result) {
  DISPID named = DISPID_PROPERTYPUT;
  DISPPARAMS params{args, (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) ? &named : nullptr, count,
                    (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) ? 1u : 0u};
  EXCEPINFO info{};
  UINT argErr = 0;
  const HRESULT hr = object->Invoke(id, IID_NULL, 0, flags, &params, result, &info, &argErr);
  SysFreeString(info.bstrSource);
  SysFreeString(info.bstrDescription);
  SysFreeString(info.bstrHelpFile);
  return hr;
}

Variant getProperty(IDispatch* object, DISPID id) {
  Variant value;
  const HRESULT hr = invoke(object, id, DISPATCH_PROPERTYGET, nullptr, 0, value.get());
  require(hr == S_OK, "a property get succeeds");
  return value;
}

// A copy's text form, or nothing when it has none; reads an object's default value once.
std::optional<Text> textForm(const Variant& v) {
  try {
    return com::variantToText(*v);
  } catch (const Failure&) {
    return std::nullopt;
  }
}

// Same type and same value, for the properties the check must not touch.
bool sameVariant(const Variant& a, const Variant& b) {
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case VT_BSTR: return com::bstrText(a->bstrVal) == com::bstrText(b->bstrVal);
    case VT_DISPATCH:
    case VT_UNKNOWN: return a->punkVal == b->punkVal;
    case VT_DECIMAL: return std::memcmp(a.get(), b.get(), sizeof(VARIANT)) == 0;
    case VT_ARRAY | VT_I4: {
      // Each get is a copy of its own: the same elements in another array.
      const SAFEARRAY* x = a->parray;
      const SAFEARRAY* y = b->parray;
      if (x == nullptr || y == nullptr) return x == y;
      const ULONG n = x->rgsabound[0].cElements;
      return x->cDims == y->cDims && n == y->rgsabound[0].cElements &&
             std::memcmp(x->pvData, y->pvData, n * sizeof(int32_t)) == 0;
    }
    default: return a->llVal == b->llVal;
  }
}

// The parameter's text as the check would see it, when a read does not consume a failing object.
struct ParameterBefore {
  bool stable = false;  // reading it has no side effect that can change the outcome
  std::optional<Text> text;
};

ParameterBefore examine(const Variant& stored) {
  ParameterBefore p;
  const VARTYPE t = stored.type();
  if (t == VT_DISPATCH || t == VT_UNKNOWN) {
    auto* object = static_cast<HostObject*>(stored->pdispVal);
    if (object == nullptr) {
      p.stable = true;
      return p;
    }
    // Objects that fail after some reads, or hold further objects, are left to the general properties.
    if (object->failAfter >= 0 || object->checkOnFirstRead != nullptr || object->value.type() == VT_DISPATCH ||
        object->value.type() == VT_UNKNOWN)
      return p;
  }
  p.stable = true;
  p.text = textForm(stored);
  return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  static auto sink = std::make_shared<SecretWatchSink>();
  static ScopedTraceSink scoped{sink};
  static const std::string kEncoded[] = {toUtf8(Base64Encode(kCommunity)), toUtf8(Base64Encode(kAuthPassword)),
                                         toUtf8(Base64Encode(kPrivPassword))};
  FuzzedDataProvider data(bytes, size);

  snmp::ScriptedSnmpManager manager;
  const int32_t n = data.ConsumeIntegralInRange<int32_t>(0, 12);
  std::vector<snmp::ScriptedInterface> rows;
  for (int32_t k = 0; k < n; ++k) {
    // Now and then a name that reads like a failure text: its change is still a change.
    const Text name = data.ConsumeIntegralInRange<int>(0, 3) == 0 ? Text(u"ERR port ") : Text(u"Port ");
    rows.push_back({k + 1, name + trimmedNumber(k + 1), data.ConsumeBool() ? 6 : 24, data.ConsumeIntegralInRange<int>(1, 7)});
  }
  manager.setInterfaces(rows);
  if (data.ConsumeIntegralInRange<int>(0, 5) == 0) {
    static const char* const kPoints[] = {"Walk 1.3.6.1.2.1.2.2.1.1", "Walk 1.3.6.1.2.1.2.2.1.8", "Walk 1.3.6.1.2.1.2.2.1.2",
                                          "Discover", "ObjValue(0)", "RemoteHost"};
    manager.failAt(kPoints[data.ConsumeIntegralInRange<size_t>(0, std::size(kPoints) - 1)], Failure(1001, u"Timeout"));
  }

  com::ComPtr<IDispatch> object;
  require(plugin::createDuvozeviz(snmp::forwardingFactory(manager), IID_IDispatch, object.putVoid()) == S_OK, "created");
  gCheckObject = object.get();
  gCallsBack = false;

  // The four properties: each left empty, put or put by reference with a random variant.
  const DISPID kProperties[] = {dispid::qx_hostname, dispid::qx_timeout, dispid::qx_parameter, dispid::qx_result};
  std::vector<std::unique_ptr<Storage>> storages;
  for (DISPID id : kProperties) {
    const int how = data.ConsumeIntegralInRange<int>(0, 3);
    if (how == 0) continue;
    auto storage = std::make_unique<Storage>();
    VARIANT value;
    makeVariant(data, value, *storage, n, id == dispid::qx_parameter || data.ConsumeIntegralInRange<int>(0, 7) == 0);
    const WORD flags = how == 3 ? DISPATCH_PROPERTYPUTREF : DISPATCH_PROPERTYPUT;
    const HRESULT hr = invoke(object.get(), id, flags, &value, 1, nullptr);
    require(hr == S_OK || hr == DISP_E_EXCEPTION || hr == DISP_E_TYPEMISMATCH, "a put answers with an HRESULT");
    // The caller's variant is the caller's: free it only where this layer knows its type.
    if ((value.vt & VT_BYREF) == 0 && value.vt < 24) VariantClear(&value);
    storages.push_back(std::move(storage));
  }

  const Variant hostname = getProperty(object.get(), dispid::qx_hostname);
  const Variant timeout = getProperty(object.get(), dispid::qx_timeout);
  const Variant parameter = getProperty(object.get(), dispid::qx_parameter);
  const ParameterBefore before = examine(parameter);
  const ParameterBefore host = examine(hostname);

  // A host may pass arguments to a method that takes none: refused, the check does not run.
  if (data.ConsumeIntegralInRange<int>(0, 15) == 0) {
    Variant extra = Variant::fromInt32(1);
    Variant ignored;
    require(invoke(object.get(), dispid::qx_docheck, DISPATCH_METHOD, extra.get(), 1, ignored.get()) == DISP_E_BADPARAMCOUNT,
            "qx_docheck refuses arguments");
  }

  const Text currentBefore = u"current before";
  setCurrentParameter(currentBefore);
  Variant outcome;
  const HRESULT hr = invoke(object.get(), dispid::qx_docheck, DISPATCH_METHOD, nullptr, 0, outcome.get());
  require(hr == S_OK, "qx_docheck always succeeds towards the host");
  require(outcome.type() == VT_BOOL && (outcome->boolVal == VARIANT_TRUE || outcome->boolVal == VARIANT_FALSE),
          "the outcome is an automation Boolean");
  const bool passed = outcome->boolVal == VARIANT_TRUE;

  const Variant result = getProperty(object.get(), dispid::qx_result);
  require(result.type() == VT_BSTR, "qx_result holds a text");
  const Text resultText = com::bstrText(result->bstrVal);
  const std::string shown = toUtf8(resultText);
  require(!resultText.empty(), "qx_result is never empty", shown);
  require(sameVariant(hostname, getProperty(object.get(), dispid::qx_hostname)), "qx_hostname untouched", shown);
  require(sameVariant(timeout, getProperty(object.get(), dispid::qx_timeout)), "qx_timeout untouched", shown);
  require(resultText.find(u"QZ") == Text::npos, "no secret in qx_result", shown);
  for (const auto& encoded : kEncoded) require(shown.find(encoded) == std::string::npos, "no encoded secret in qx_result", shown);

  const Variant after = getProperty(object.get(), dispid::qx_parameter);
  // Every change report ends in CR LF, no failure text does.
  const bool failed = isFailureText(resultText) && !resultText.ends_with(u"\r\n");
  if (failed) require(!passed, "a failure is false", shown);

  // An unchanged parameter is the very same variant; a changed one is a text.
  const bool changed = !sameVariant(parameter, after);
  if (changed) require(after.type() == VT_BSTR, "a stored parameter is a text", shown);

  if (before.stable && !gCallsBack) {
    if (!before.text) {
      require(failed && resultText.ends_with(u" at 50"), "a parameter without a text form fails at 50", shown);
      require(!changed, "and stays as it was", shown);
      require(currentParameter() == currentBefore, "CurrentParameter kept", shown);
    } else {
      const Text& p0 = *before.text;
      const Text previous = GetParamValue(p0, u"@@PSTAT");
      const Text previousIndexes = GetParamValue(p0, u"@@PIDX");
      const bool reset = GetParamValue(p0, u"RPS") == u"T";
      const auto decodes = [](const Text& value) {
        try {
          Base64Decode(value);
          return true;
        } catch (const Failure&) {
          return false;
        }
      };
      if (!decodes(GetParamValue(p0, u"PWD"))) require(resultText.ends_with(u"(5) at 130"), "PWD refused at 130", shown);
      else if (!decodes(GetParamValue(p0, u"PRP"))) require(resultText.ends_with(u"(5) at 160"), "PRP refused at 160", shown);
      else if (host.stable && !host.text) require(resultText.ends_with(u" at 190"), "a host name without text fails at 190", shown);

      const Text p1 = changed ? com::bstrText(after->bstrVal) : p0;
      const std::string shown = toUtf8(resultText + u" | before: " + p0 + u" | after: " + p1);
      if (failed) {
        require(!changed, "a failed check leaves qx_parameter byte for byte", shown);
      } else {
        const Text stored = GetParamValue(p1, u"@@PSTAT");
        const Text storedIndexes = GetParamValue(p1, u"@@PIDX");
        // Both items, the interfaces right after the status list.
        const Text both =
            SetParamValueAfter(SetParamValue(p0, u"@@PSTAT", stored), u"@@PIDX", storedIndexes, u"@@PSTAT");
        if (previous.empty()) {
          require(passed, "nothing remembered: true", shown);
          require(p1 == both, "the first status is stored", shown);
        } else if (passed) {
          require(!changed, "the same states: nothing stored", shown);
        } else if (reset) {
          require(p1 == both && (stored != previous || storedIndexes != previousIndexes),
                  "a change with RPS stores the new states", shown);
        } else {
          require(!changed, "a change without RPS keeps the old states", shown);
        }
        if (previous.empty() || (reset && !passed)) {
          require(stored.size() == static_cast<size_t>(nrInterfaces()), "a stored list has one character per interface", shown);
          for (char16_t c : stored) require(c == u' ' || (c >= u'1' && c <= u'7'), "digits and blanks", shown);
          require(ExpandIndexRuns(storedIndexes, stored.size()).has_value(), "an interface for each position", shown);
        }
      }
      require(currentParameter() == p1, "CurrentParameter is the parameter string", shown);
    }
  }
  object = nullptr;
  return 0;
}
