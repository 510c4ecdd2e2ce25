// libquorvel.so through its exports alone: class object, dispatch, vtable, unloading, registration.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "com/variant.h"
#include "common/numbers.h"
#include "support/plugin_library.h"
#include "support/scratch_dir.h"

namespace quorvel::testing {
namespace {
namespace fs = std::filesystem;
using com::Variant;

// An object of the host's own, to be stored by reference.
class HostObject final : public IDispatch {
 public:
  HRESULT QueryInterface(REFIID riid, void** out) override {
    if (riid == IID_IUnknown || riid == IID_IDispatch) {
      *out = this;
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs; }
  // Nothing is deleted at zero, because the tests keep this object on the stack; the count is
  // there to be read.
  ULONG Release() override { return --refs; }
  HRESULT GetTypeInfoCount(UINT* n) override {
    *n = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return DISP_E_MEMBERNOTFOUND;
  }
  // Starts at 1 for the test's own reference, so a count back at 1 means that the library holds
  // none.
  std::atomic<ULONG> refs{1};
};

class BinaryInterface : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(lib.handle(), nullptr) << ::dlerror();
    object = lib.createObject();
    ASSERT_NE(object, nullptr);
  }
  void TearDown() override {
    // Tests that need the object gone earlier release it themselves and set the pointer to null,
    // so it is not released twice.
    if (object != nullptr) object->Release();
  }

  DISPID idOf(const char16_t* name) {
    Text n(name);
    LPOLESTR names[] = {n.data()};
    DISPID id = 0;
    EXPECT_EQ(object->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK) << toUtf8(name);
    return id;
  }
  // One helper for gets, puts and methods. Without an argument both counts are 0. With one, it
  // goes as the named argument DISPID_PROPERTYPUT and both counts are 1, which is the form
  // IDispatch requires for a property put.
  HRESULT invoke(DISPID id, WORD flags, VARIANT* argument, VARIANT* result, EXCEPINFO* info = nullptr) {
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS params{argument, argument != nullptr ? &named : nullptr, argument != nullptr ? 1u : 0u,
                      argument != nullptr ? 1u : 0u};
    return object->Invoke(id, IID_NULL, 0, flags, &params, result, info, nullptr);
  }

  const test::PluginLibrary& lib = test::PluginLibrary::shared();
  _duvozeviz* object = nullptr;
};

TEST_F(BinaryInterface, ExportsTheEntryPointsAndTheRuntime) {
  for (const char* name : {"DllGetClassObject", "DllCanUnloadNow", "DllRegisterServer", "DllUnregisterServer",
                           "SysAllocString", "SysAllocStringLen", "SysFreeString", "SysStringLen", "VariantInit",
                           "VariantClear", "VariantCopy"})
    EXPECT_NE(::dlsym(lib.handle(), name), nullptr) << name;
  void* other = nullptr;
  const GUID unknown{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  EXPECT_EQ(lib.getClassObject(unknown, IID_IClassFactory, &other), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(other, nullptr);
}

TEST_F(BinaryInterface, AnswersItsInterfacesOnly) {
  void* p = nullptr;
  // All three interfaces answer with the same pointer, the object itself. Each success adds a
  // reference, released at once so that TearDown's Release is the last one.
  for (const IID& iid : {IID_IUnknown, IID_IDispatch, IID__duvozeviz}) {
    ASSERT_EQ(object->QueryInterface(iid, &p), S_OK);
    EXPECT_EQ(p, static_cast<void*>(object));
    static_cast<IUnknown*>(p)->Release();
  }
  // `p` still holds the pointer from the loop, so finding it null shows that the refusal cleared
  // it.
  EXPECT_EQ(object->QueryInterface(IID_IClassFactory, &p), E_NOINTERFACE);
  EXPECT_EQ(p, nullptr);
  UINT count = 9;
  EXPECT_EQ(object->GetTypeInfoCount(&count), S_OK);
  EXPECT_EQ(count, 0u);
}

TEST_F(BinaryInterface, NamesInAnyLetterCaseGiveTheDispatchIds) {
  const std::pair<const char16_t*, DISPID> cases[] = {
      {u"qx_docheck", 0x60030004},   {u"QX_DOCHECK", 0x60030004}, {u"qx_showGUI", 0x60030005},
      {u"qx_showgui", 0x60030005},   {u"qx_result", 0x68030003},  {u"Qx_Result", 0x68030003},
      {u"qx_parameter", 0x68030002}, {u"QX_PARAMETER", 0x68030002}, {u"qx_timeout", 0x68030001},
      {u"qX_tImEoUt", 0x68030001},   {u"qx_hostname", 0x68030000}, {u"QX_HOSTNAME", 0x68030000},
  };
  for (const auto& [name, id] : cases) EXPECT_EQ(idOf(name), id) << toUtf8(name);
  Text unknown = u"qx_nothing";
  LPOLESTR names[] = {unknown.data()};
  // DISPID_UNKNOWN is -1, so the 0 set here has to be overwritten even though the call fails.
  DISPID id = 0;
  EXPECT_EQ(object->GetIDsOfNames(IID_NULL, names, 1, 0, &id), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(id, DISPID_UNKNOWN);
}

TEST_F(BinaryInterface, PropertiesAreDataMembersThroughInvoke) {
  // Each property goes from empty to a text with its own id in it. A property that shared its
  // storage with an earlier one would already hold that one's text and fail the VT_EMPTY check.
  for (const DISPID id : {0x68030003, 0x68030002, 0x68030001, 0x68030000}) {
    Variant got;
    ASSERT_EQ(invoke(id, DISPATCH_PROPERTYGET, nullptr, got.get()), S_OK);
    EXPECT_EQ(got.type(), VT_EMPTY) << id;  // initial value
    Variant value = Variant::fromText(u"value of " + trimmedNumber(id));
    ASSERT_EQ(invoke(id, DISPATCH_PROPERTYPUT, value.get(), nullptr), S_OK);
    ASSERT_EQ(invoke(id, DISPATCH_PROPERTYGET, nullptr, got.reset()), S_OK);
    ASSERT_EQ(got.type(), VT_BSTR);
    EXPECT_EQ(com::bstrText(got->bstrVal), u"value of " + trimmedNumber(id));
    EXPECT_NE(got->bstrVal, value->bstrVal);  // a copy each way
  }
  // A put through a reference stores the value referred to, not the reference.
  int32_t n = 60;
  VARIANT ref;
  VariantInit(&ref);
  ref.vt = VT_BYREF | VT_I4;
  ref.plVal = &n;
  ASSERT_EQ(invoke(0x68030001, DISPATCH_PROPERTYPUT, &ref, nullptr), S_OK);
  // Changed after the put: a stored reference would now read 1, while the stored value still reads
  // 60.
  n = 1;
  Variant got;
  ASSERT_EQ(invoke(0x68030001, DISPATCH_PROPERTYGET, nullptr, got.get()), S_OK);
  EXPECT_EQ(got.type(), VT_I4);
  EXPECT_EQ(got->lVal, 60);
}

// Hosts put what their language gives them: a decimal and arrays are stored and read back as
// any value, and a check on an array parameter fails as on any value without a text form.
TEST_F(BinaryInterface, APutOfADecimalOrAnArrayIsStoredLikeAnyOtherValue) {
  VARIANT decimal;
  VariantInit(&decimal);
  // The number is 305 with one decimal place, 30.5. A DECIMAL lies over the head of the VARIANT,
  // type field included, so the type is set after the value.
  decimal.decVal.Lo64 = 305;
  decimal.decVal.scale = 1;
  decimal.vt = VT_DECIMAL;
  ASSERT_EQ(invoke(0x68030001, DISPATCH_PROPERTYPUT, &decimal, nullptr), S_OK);
  Variant got;
  ASSERT_EQ(invoke(0x68030001, DISPATCH_PROPERTYGET, nullptr, got.get()), S_OK);
  ASSERT_EQ(got.type(), VT_DECIMAL);
  EXPECT_EQ(std::memcmp(got.get(), &decimal, sizeof(VARIANT)), 0);
  EXPECT_EQ(com::variantToText(*got), u"30.5");

  int32_t numbers[2][3] = {{1, 2, 3}, {4, 5, 6}};
  // SAFEARRAY is declared with room for a single bound, and further bounds are expected directly
  // behind it. The second member gives that room for the second dimension.
  struct {
    SAFEARRAY array;
    SAFEARRAYBOUND second;
  } host{};
  host.array.cDims = 2;
  host.array.fFeatures = FADF_AUTO;
  host.array.cbElements = sizeof(int32_t);
  host.array.pvData = numbers;
  host.array.rgsabound[0] = {2, 0};
  host.second = {3, 0};
  SAFEARRAY* pointer = &host.array;
  VARIANT byRef;
  VariantInit(&byRef);
  byRef.vt = VT_BYREF | VT_ARRAY | VT_I4;
  byRef.pparray = &pointer;
  ASSERT_EQ(invoke(0x68030002, DISPATCH_PROPERTYPUT, &byRef, nullptr), S_OK);
  numbers[1][2] = 0;  // the stored copy is the library's own
  ASSERT_EQ(invoke(0x68030002, DISPATCH_PROPERTYGET, nullptr, got.reset()), S_OK);
  ASSERT_EQ(got.type(), VT_ARRAY | VT_I4);
  ASSERT_NE(got->parray, &host.array);
  EXPECT_EQ(got->parray->cDims, 2);
  // Element 5 is row 1, column 2 (1 * 3 + 2). The host's own array has held 0 there since the put,
  // so a 6 can come only from a copy.
  EXPECT_EQ(static_cast<const int32_t*>(got->parray->pvData)[5], 6);

  Variant outcome;
  // The call itself succeeds with S_OK. A failed check shows in the returned VARIANT_FALSE and in
  // the text of qx_result, not in the HRESULT.
  ASSERT_EQ(invoke(0x60030004, DISPATCH_METHOD, nullptr, outcome.get()), S_OK);
  EXPECT_EQ(outcome->boolVal, VARIANT_FALSE);
  Variant result;
  ASSERT_EQ(invoke(0x68030003, DISPATCH_PROPERTYGET, nullptr, result.get()), S_OK);
  EXPECT_EQ(com::bstrText(result->bstrVal), u"ERR: Type mismatch (13) at 50");
}

TEST_F(BinaryInterface, PutByReferenceKeepsTheObjectGiven) {
  // Lives on the stack, so every reference the library takes has to be given back before the test
  // body ends.
  HostObject host;
  {
    Variant ref = Variant::fromDispatch(&host);
    ASSERT_EQ(invoke(0x68030002, DISPATCH_PROPERTYPUTREF, ref.get(), nullptr), S_OK);
    Variant got;
    ASSERT_EQ(invoke(0x68030002, DISPATCH_PROPERTYGET, nullptr, got.get()), S_OK);
    ASSERT_EQ(got.type(), VT_DISPATCH);
    EXPECT_EQ(got->pdispVal, &host);
    EXPECT_EQ(host.refs.load(), 4u);  // ours, the variant's, the field's, the copy's
  }
  // Leaving the block dropped the references of `ref` and `got`; the test's own and the field's
  // remain.
  EXPECT_EQ(host.refs.load(), 2u);
  Variant text = Variant::fromText(u"x");
  EXPECT_EQ(invoke(0x68030002, DISPATCH_PROPERTYPUTREF, text.get(), nullptr), DISP_E_TYPEMISMATCH);
  // Released here and not in TearDown, which runs after `host` is gone: the field's reference
  // would then be released on a dead object.
  object->Release();
  object = nullptr;
  EXPECT_EQ(host.refs.load(), 1u);  // the object's release let go of the field
}

TEST_F(BinaryInterface, MethodsAndBadCallsThroughInvoke) {
  Variant parameter = Variant::null();
  ASSERT_EQ(invoke(0x68030002, DISPATCH_PROPERTYPUT, parameter.get(), nullptr), S_OK);
  Variant outcome;
  ASSERT_EQ(invoke(0x60030004, DISPATCH_METHOD, nullptr, outcome.get()), S_OK);
  ASSERT_EQ(outcome.type(), VT_BOOL);
  EXPECT_EQ(outcome->boolVal, VARIANT_FALSE);
  Variant result;
  ASSERT_EQ(invoke(0x68030003, DISPATCH_PROPERTYGET, nullptr, result.get()), S_OK);
  EXPECT_EQ(com::bstrText(result->bstrVal), u"ERR: Invalid use of Null (94) at 50");

  Variant none;
  EXPECT_EQ(invoke(0x12345678, DISPATCH_METHOD, nullptr, none.get()), DISP_E_MEMBERNOTFOUND);
  // The id alone is not enough. The kind of access has to fit the member, so a method can be
  // neither read as a property nor put to.
  EXPECT_EQ(invoke(0x60030004, DISPATCH_PROPERTYGET, nullptr, none.get()), DISP_E_MEMBERNOTFOUND);
  Variant value = Variant::fromInt32(1);
  EXPECT_EQ(invoke(0x60030005, DISPATCH_PROPERTYPUT, value.get(), nullptr), DISP_E_MEMBERNOTFOUND);
  // Claims two arguments where the pointer leads to one VARIANT, so the refusal has to come from
  // the count.
  DISPPARAMS two{value.get(), nullptr, 2, 0};
  EXPECT_EQ(object->Invoke(0x68030000, IID_NULL, 0, DISPATCH_PROPERTYGET, &two, none.get(), nullptr, nullptr),
            DISP_E_BADPARAMCOUNT);
  const GUID notNull{1, 0, 0, {0}};
  EXPECT_EQ(object->Invoke(0x68030000, notNull, 0, DISPATCH_PROPERTYGET, nullptr, none.get(), nullptr, nullptr),
            DISP_E_UNKNOWNINTERFACE);

  // A member that fails reports it in EXCEPINFO, in strings the host frees with the runtime.
  VARIANT bad;
  VariantInit(&bad);
  bad.vt = 0x7F;
  EXCEPINFO info{};
  // Two codes are at work: Invoke returns the general DISP_E_EXCEPTION, and the member's own error
  // is in `scode`.
  EXPECT_EQ(invoke(0x68030000, DISPATCH_PROPERTYPUT, &bad, nullptr, &info), DISP_E_EXCEPTION);
  EXPECT_EQ(info.scode, DISP_E_BADVARTYPE);
  EXPECT_NE(info.bstrDescription, nullptr);
  lib.sysFreeString(info.bstrSource);
  lib.sysFreeString(info.bstrDescription);
}

TEST_F(BinaryInterface, VtableSlotsFollowIDispatchInTheTypeLibrarysOrder) {
  using PropertyFn = HRESULT (*)(void*, VARIANT*);
  using CheckFn = HRESULT (*)(void*, VARIANT_BOOL*);
  // The first word of the object points to its table of functions. IUnknown takes slots 0 to 2 and
  // IDispatch 3 to 6, so the class's own members begin at 7. Called this way, the object has to be
  // passed explicitly as the first argument.
  void** vtable = *reinterpret_cast<void***>(object);
  // Slots 9, 12, 15, 18 put; 10, 13, 16, 19 put by reference; 11, 14, 17, 20 get.
  const std::pair<unsigned, DISPID> properties[] = {{9, 0x68030003}, {12, 0x68030002}, {15, 0x68030001},
                                                    {18, 0x68030000}};
  // A put through the slot is read back by dispatch id and then through the get slot two further
  // on, which ties slot and id to the same field.
  for (const auto& [slot, id] : properties) {
    Variant value = Variant::fromText(u"slot " + trimmedNumber(slot));
    ASSERT_EQ(reinterpret_cast<PropertyFn>(vtable[slot])(object, value.get()), S_OK);
    Variant byName;
    ASSERT_EQ(invoke(id, DISPATCH_PROPERTYGET, nullptr, byName.get()), S_OK);
    EXPECT_EQ(com::bstrText(byName->bstrVal), u"slot " + trimmedNumber(slot)) << slot;
    Variant bySlot;
    ASSERT_EQ(reinterpret_cast<PropertyFn>(vtable[slot + 2])(object, bySlot.get()), S_OK);
    EXPECT_EQ(com::bstrText(bySlot->bstrVal), u"slot " + trimmedNumber(slot)) << slot + 2;
    HostObject host;
    Variant ref = Variant::fromDispatch(&host);
    ASSERT_EQ(reinterpret_cast<PropertyFn>(vtable[slot + 1])(object, ref.get()), S_OK);
    ASSERT_EQ(reinterpret_cast<PropertyFn>(vtable[slot + 2])(object, bySlot.reset()), S_OK);
    EXPECT_EQ(bySlot->pdispVal, &host) << slot + 1;
    // `bySlot` was declared before `host` and would outlive it, so its reference is dropped here;
    // the put of an empty value below does the same for the field.
    bySlot.reset();
    Variant empty;
    ASSERT_EQ(reinterpret_cast<PropertyFn>(vtable[slot])(object, empty.get()), S_OK);  // let go of host
  }
  // Slot 7 is qx_docheck: a Null parameter fails at step 50 without any poll.
  Variant null = Variant::null();
  ASSERT_EQ(reinterpret_cast<PropertyFn>(vtable[12])(object, null.get()), S_OK);
  VARIANT_BOOL outcome = VARIANT_TRUE;
  ASSERT_EQ(reinterpret_cast<CheckFn>(vtable[7])(object, &outcome), S_OK);
  EXPECT_EQ(outcome, VARIANT_FALSE);
  Variant result;
  ASSERT_EQ(reinterpret_cast<PropertyFn>(vtable[11])(object, result.get()), S_OK);
  EXPECT_EQ(com::bstrText(result->bstrVal), u"ERR: Invalid use of Null (94) at 50");
}

TEST_F(BinaryInterface, CanUnloadOnlyWithoutObjectsAndLocks) {
  // The fixture's object is what holds the library here. The count belongs to the whole library,
  // so an object left over from an earlier test would break the S_OK further down.
  EXPECT_EQ(lib.canUnloadNow(), S_FALSE);
  object->Release();
  object = nullptr;
  EXPECT_EQ(lib.canUnloadNow(), S_OK);
  IClassFactory* factory = nullptr;
  ASSERT_EQ(lib.getClassObject(CLSID_duvozeviz, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
  ASSERT_EQ(factory->LockServer(1), S_OK);
  // Released before the question, so that nothing but the lock can account for S_FALSE.
  factory->Release();
  EXPECT_EQ(lib.canUnloadNow(), S_FALSE);  // locked
  ASSERT_EQ(lib.getClassObject(CLSID_duvozeviz, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
  // Unlocked through a second request for the factory: the lock counts for the library, not for
  // the pointer it was taken through.
  ASSERT_EQ(factory->LockServer(0), S_OK);
  IUnknown* made = nullptr;
  // An outer object is given, and aggregation is refused. The final S_OK also shows that the
  // refused creation left nothing counted.
  EXPECT_EQ(factory->CreateInstance(reinterpret_cast<IUnknown*>(factory), IID_IUnknown,
                                    reinterpret_cast<void**>(&made)),
            CLASS_E_NOAGGREGATION);
  factory->Release();
  EXPECT_EQ(lib.canUnloadNow(), S_OK);
}

TEST_F(BinaryInterface, RegisterThenUnregisterLeavesTheRegistryAsItWas) {
  const test::ScratchDir scratch("reg");
  const fs::path dir = scratch.path();
  const fs::path file = dir / "registry";
  const std::string before = "[progid someone.else]\nclass={00000000-0000-0000-0000-000000000002}\n";
  std::ofstream(file, std::ios::binary) << before;
  const auto read = [&] { return test::readFile(file); };
  ::setenv("QUORVEL_REGISTRY", file.c_str(), 1);
  ASSERT_EQ(lib.registerServer(), S_OK);
  const std::string registered = read();
  EXPECT_NE(registered.find("[progid quorvel.duvozeviz]\nclass={9ACFCF5E-837E-49C8-8783-DE401B2E9FC2}\n"),
            std::string::npos);
  EXPECT_NE(registered.find("library=" + fs::canonical(QUORVEL_LIBRARY_PATH).string() + "\n"), std::string::npos);
  EXPECT_NE(registered.find("[typelib {0D711E20-78BD-4213-BA08-BCC168C7B6B6}]\nname=quorvel\nversion=1.0\n"),
            std::string::npos);
  ASSERT_EQ(lib.unregisterServer(), S_OK);
  EXPECT_EQ(read(), before);
  // Registering into a registry that cannot be written fails as an HRESULT.
  ::setenv("QUORVEL_REGISTRY", (dir / "registry/inside-a-file").c_str(), 1);
  // The path leads through `registry`, which is a regular file and not a directory, so nothing can
  // be created there.
  EXPECT_EQ(lib.registerServer(), SELFREG_E_CLASS);
  ::unsetenv("QUORVEL_REGISTRY");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace quorvel::testing
