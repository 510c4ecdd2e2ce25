// BSTR and VARIANT layout, variant text, GUID text and the registry file's rewrite rules.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "com/com.h"
#include "com/guid.h"
#include "com/registry.h"
#include "com/variant.h"
#include "common/environment.h"
#include "common/failure.h"
#include "support/comma_locale.h"
#include "support/scratch_dir.h"

namespace quorvel::com {
namespace {
namespace fs = std::filesystem;

TEST(Bstr, IsLengthPrefixedUtf16FromTheCHeap) {
  BSTR s = SysAllocString(u"a\u00e9z");
  ASSERT_NE(s, nullptr);
  uint32_t prefix;
  // The length is in the four bytes before the address the BSTR points to. It counts bytes without
  // the terminator: three UTF-16 units make 6.
  std::memcpy(&prefix, reinterpret_cast<char*>(s) - 4, 4);
  EXPECT_EQ(prefix, 6u);
  EXPECT_EQ(SysStringLen(s), 3u);
  EXPECT_EQ(s[3], 0);
  // Embedded zeros count, and a null source gives zeros.
  BSTR z = SysAllocStringLen(u"x\0y", 3);
  // The length comes from the prefix, not from a search for a zero, so the unit after the embedded
  // zero still counts.
  EXPECT_EQ(SysStringLen(z), 3u);
  BSTR blank = SysAllocStringLen(nullptr, 2);
  EXPECT_EQ(blank[0], 0);
  // Index 2 is the terminator, one past the two units asked for.
  EXPECT_EQ(blank[2], 0);
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  // Any module frees it with the C heap's free.
  std::free(reinterpret_cast<char*>(s) - 4);
  SysFreeString(z);
  SysFreeString(blank);
  SysFreeString(nullptr);
}

TEST(Variant, CopyIsDeepAndClearEmpties) {
  Variant a = Variant::fromText(u"hello");
  VARIANT b;
  VariantInit(&b);
  ASSERT_EQ(VariantCopy(&b, a.get()), S_OK);
  EXPECT_EQ(b.vt, VT_BSTR);
  // A shared pointer would be freed twice, once by each variant, so the copy needs a string of its
  // own.
  EXPECT_NE(b.bstrVal, a->bstrVal);
  EXPECT_EQ(bstrText(b.bstrVal), u"hello");
  EXPECT_EQ(VariantClear(&b), S_OK);
  EXPECT_EQ(b.vt, VT_EMPTY);
  VARIANT bad;
  VariantInit(&bad);
  // A type the layer does not know must be refused by both calls, as it cannot tell what such a
  // variant owns.
  bad.vt = 0x7F;
  EXPECT_EQ(VariantClear(&bad), DISP_E_BADVARTYPE);
  EXPECT_EQ(VariantCopy(&b, &bad), DISP_E_BADVARTYPE);
}

TEST(Variant, CopyIndirectResolvesReferences) {
  int32_t n = 41;
  VARIANT ref;
  VariantInit(&ref);
  ref.vt = VT_BYREF | VT_I4;
  ref.plVal = &n;
  Variant out;
  ASSERT_EQ(copyIndirect(*out, ref), S_OK);
  // The source is changed after the copy: out keeping 41 shows that the value was taken, not the
  // pointer to it.
  n = 7;
  EXPECT_EQ(out->vt, VT_I4);
  EXPECT_EQ(out->lVal, 41);

  Variant inner = Variant::fromText(u"x");
  VARIANT outer;
  VariantInit(&outer);
  // A reference to a variant resolves to the type of the variant behind it, here a text, and again
  // with a string of its own. The same out is reused, so the copy also replaces a value already
  // held.
  outer.vt = VT_BYREF | VT_VARIANT;
  outer.pvarVal = inner.get();
  ASSERT_EQ(copyIndirect(*out, outer), S_OK);
  EXPECT_EQ(out->vt, VT_BSTR);
  EXPECT_NE(out->bstrVal, inner->bstrVal);
}

// A host's decimal: 96 bits of whole number, a scale and a sign, laid over the whole variant.
Variant decimal(uint64_t low, uint32_t high, uint8_t scale, bool negative) {
  // The scale is the number of decimal places: low 12345 with scale 2 is 123.45. decVal covers the
  // bytes of the whole variant, so the number, its scale and its sign lie beside vt instead of in
  // the usual value field.
  Variant v;
  v->decVal.Lo64 = low;
  v->decVal.Hi32 = high;
  v->decVal.scale = scale;
  v->decVal.sign = negative ? DECIMAL_NEG : 0;
  v->vt = VT_DECIMAL;
  return v;
}

TEST(Variant, ADecimalIsCopiedWholeAndHasItsText) {
  // Hosts fill these bytes themselves, so the offsets are pinned at compile time.
  static_assert(offsetof(VARIANT, decVal.scale) == 2 && offsetof(VARIANT, decVal.Hi32) == 4 &&
                offsetof(VARIANT, decVal.Lo64) == 8);
  const Variant d = decimal(12345, 0, 2, true);
  VARIANT copy;
  VariantInit(&copy);
  ASSERT_EQ(VariantCopy(&copy, d.get()), S_OK);
  // All bytes are compared because a decimal also uses those that other types leave unused;
  // copying just the eight-byte value field would lose the scale, the sign and the high 32 bits.
  EXPECT_EQ(std::memcmp(&copy, d.get(), sizeof(VARIANT)), 0);
  // By reference the number lies outside the variant. The copy must bring it inside and carry
  // VT_DECIMAL without the by-reference flag.
  DECIMAL held = d->decVal;
  VARIANT ref;
  VariantInit(&ref);
  ref.vt = VT_BYREF | VT_DECIMAL;
  ref.pdecVal = &held;
  Variant out;
  ASSERT_EQ(copyIndirect(*out, ref), S_OK);
  EXPECT_EQ(out->vt, VT_DECIMAL);
  EXPECT_EQ(variantToText(*out), u"-123.45");
  EXPECT_EQ(VariantClear(&copy), S_OK);

  // Zero has neither sign nor decimals in its text, whatever its scale. Trailing zeros go, so 1500
  // with scale 3 is 1.5. With all 96 bits set the number is 2^96 - 1, which must come out to the
  // last digit at both ends of the scale, 0 and 28.
  const std::pair<Variant, std::u16string> texts[] = {
      {decimal(0, 0, 0, false), u"0"},
      {decimal(0, 0, 5, true), u"0"},
      {decimal(5, 0, 1, false), u"0.5"},
      {decimal(1500, 0, 3, false), u"1.5"},
      {decimal(7, 0, 28, true), u"-0.0000000000000000000000000007"},
      {decimal(~uint64_t{0}, ~uint32_t{0}, 0, false), u"79228162514264337593543950335"},
      {decimal(~uint64_t{0}, ~uint32_t{0}, 28, false), u"7.9228162514264337593543950335"},
  };
  for (const auto& [value, text] : texts) EXPECT_EQ(variantToText(*value), text) << toUtf8(text);
  try {
    // 29 is the first scale out of range. The ADD_FAILURE below is needed because a call that
    // throws nothing would otherwise pass unnoticed.
    variantToText(*decimal(1, 0, 29, false));
    ADD_FAILURE() << "a scale past 28 has a text";
  } catch (const Failure& f) {
    EXPECT_EQ(f.number(), 5);
  }
}

// A host's one-dimensional array on its own stack, and a variant that holds it.
SAFEARRAY stackArray(void* elements, ULONG count, ULONG size, uint16_t features, LONG lowest) {
  // Zeroed first, so the lock count starts at 0. The array only points to the elements, which must
  // outlive it, and size must be that of the element type.
  SAFEARRAY array{};
  array.cDims = 1;
  array.fFeatures = FADF_AUTO | features;
  array.cbElements = size;
  array.pvData = elements;
  array.rgsabound[0] = {count, lowest};
  return array;
}
VARIANT holding(VARTYPE element, SAFEARRAY& array) {
  VARIANT v;
  VariantInit(&v);
  // The variant borrows the array: nothing is copied, and array must live as long as the variant
  // is used.
  v.vt = VT_ARRAY | element;
  v.parray = &array;
  return v;
}

// A host's array of texts on its own stack: the copy is this layer's, deep, and freed by it.
TEST(Variant, AnArrayIsCopiedDeepAndClearedByTheLayer) {
  // The null in the middle is a valid empty text, and the copy must keep it null. The lower bound
  // of 1 below is there to show that bounds are carried over rather than reset to 0.
  BSTR items[3] = {SysAllocString(u"a"), nullptr, SysAllocString(u"ccc")};
  SAFEARRAY host = stackArray(items, 3, sizeof(BSTR), FADF_BSTR, 1);
  VARIANT array = holding(VT_BSTR, host);

  Variant copy;
  ASSERT_EQ(VariantCopy(copy.get(), &array), S_OK);
  ASSERT_EQ(copy->vt, VT_ARRAY | VT_BSTR);
  const SAFEARRAY& made = *copy->parray;
  EXPECT_NE(&made, &host);
  EXPECT_EQ(made.cDims, 1);
  EXPECT_EQ(made.rgsabound[0].cElements, 3u);
  EXPECT_EQ(made.rgsabound[0].lLbound, 1);
  // FADF_AUTO must not be copied: it marks memory on a stack, while the copy's memory is the
  // layer's own to free.
  EXPECT_EQ(made.fFeatures, FADF_BSTR);
  const BSTR* copied = static_cast<const BSTR*>(made.pvData);
  EXPECT_NE(copied[0], items[0]);
  EXPECT_EQ(bstrText(copied[0]), u"a");
  EXPECT_EQ(copied[1], nullptr);
  EXPECT_EQ(bstrText(copied[2]), u"ccc");
  EXPECT_THROW(variantToText(*copy), Failure);  // an array has no text form

  // By reference, and an array of variants holding that array: copied as deep.
  SAFEARRAY* hostPointer = &host;
  VARIANT byRef;
  VariantInit(&byRef);
  byRef.vt = VT_BYREF | VT_ARRAY | VT_BSTR;
  // A by-reference array is a pointer to the array pointer, hence the named hostPointer.
  byRef.pparray = &hostPointer;
  Variant fromRef;
  ASSERT_EQ(copyIndirect(*fromRef, byRef), S_OK);
  ASSERT_EQ(fromRef->vt, VT_ARRAY | VT_BSTR);
  EXPECT_NE(fromRef->parray, &host);
  VARIANT nested[2];
  VariantInit(&nested[0]);
  VariantInit(&nested[1]);
  // This is a plain assignment, so nested[0] and array share host and its strings. Only one of
  // them may ever be cleared, and nested is left alone for that reason.
  nested[0] = array;
  nested[1].vt = VT_I4;
  nested[1].lVal = 9;
  SAFEARRAY outer = stackArray(nested, 2, sizeof(VARIANT), FADF_VARIANT, 0);
  VARIANT outerValue = holding(VT_VARIANT, outer);
  Variant deep;
  ASSERT_EQ(VariantCopy(deep.get(), &outerValue), S_OK);
  // The copy must go down two levels: the inner array is a new one, and its texts are reached
  // through the copy alone.
  const VARIANT* inner = static_cast<const VARIANT*>(deep->parray->pvData);
  ASSERT_EQ(inner[0].vt, VT_ARRAY | VT_BSTR);
  EXPECT_NE(inner[0].parray, &host);
  EXPECT_EQ(bstrText(static_cast<const BSTR*>(inner[0].parray->pvData)[2]), u"ccc");
  EXPECT_EQ(inner[1].lVal, 9);

  // Arrays this layer cannot read are refused, never guessed at.
  host.cbElements = 4;
  // The element size must agree with the element type, or the copy would step through the elements
  // at the wrong stride.
  EXPECT_EQ(VariantCopy(copy.get(), &array), E_INVALIDARG);
  host.cbElements = sizeof(BSTR);
  array.vt = VT_ARRAY | VT_EMPTY;
  // The size is right again here, so it is the element type alone that is refused.
  EXPECT_EQ(VariantCopy(copy.get(), &array), DISP_E_BADVARTYPE);
  // A locked array is not destroyed.
  array.vt = VT_ARRAY | VT_BSTR;
  host.cLocks = 1;
  // A lock means that someone still uses the elements, so the clear must fail and leave them in
  // place.
  EXPECT_EQ(VariantClear(&array), DISP_E_ARRAYISLOCKED);
  // Unlocked again so that the clear below can free the strings in items; nothing else here frees
  // them.
  host.cLocks = 0;
  // The host's own array on its stack: the elements go, its memory stays.
  EXPECT_EQ(VariantClear(&array), S_OK);
  EXPECT_EQ(array.vt, VT_EMPTY);
}

// A host whose locale writes a decimal comma still gets "2.5" for a real number.
TEST(VariantToText, NumbersAreFreeOfTheHostsLocale) {
  const test::CommaLocale comma;
  QUORVEL_REQUIRE_COMMA_LOCALE(comma);
  Variant r4;
  r4->vt = VT_R4;
  // 0.25, like 2.5 and 1.5, is exact in binary, so the expected texts depend on the separator and
  // not on rounding. Single, double and decimal are all tried, and the exponent form too.
  r4->fltVal = 0.25f;
  EXPECT_EQ(variantToText(*Variant::fromDouble(2.5)), u"2.5");
  EXPECT_EQ(variantToText(*Variant::fromDouble(-1.5e-20)), u"-1.5E-20");
  EXPECT_EQ(variantToText(*r4), u"0.25");
  EXPECT_EQ(variantToText(*decimal(15, 0, 1, false)), u"1.5");
}

// The name is there to tell the cases apart when one of them fails.
struct TextCase {
  const char* name;
  Variant value;
  std::u16string text;
};

TEST(VariantToText, GivesTheTextFormOfEachType) {
  int16_t i2 = -12;
  VARIANT byref;
  VariantInit(&byref);
  byref.vt = VT_BYREF | VT_I2;
  // The variant only points at i2, which has to stay alive until byref is read at the end of the
  // test.
  byref.piVal = &i2;
  Variant cy;
  cy->vt = VT_CY;
  // Currency is a whole number of ten-thousandths: -15000 / 10000 = -1.5.
  cy->cyVal.int64 = -15000;
  Variant r4;
  r4->vt = VT_R4;
  r4->fltVal = 0.5f;
  const TextCase cases[] = {
      {"empty", Variant(), u""},
      {"text", Variant::fromText(u"10.0.0.1"), u"10.0.0.1"},
      {"i2", Variant::fromInt16(-7), u"-7"},
      {"i4", Variant::fromInt32(60), u"60"},
      {"r8 whole", Variant::fromDouble(3), u"3"},
      {"r8 fraction", Variant::fromDouble(2.5), u"2.5"},
      {"r8 large", Variant::fromDouble(1e20), u"1E+20"},
      {"r4", r4, u"0.5"},
      {"currency", cy, u"-1.5"},
      {"true", Variant::fromBool(true), u"True"},
      {"false", Variant::fromBool(false), u"False"},
  };
  for (const auto& c : cases) EXPECT_EQ(variantToText(*c.value), c.text) << c.name;
  // Dates in the locale's form (C here): date and time, date alone at midnight, time alone on day 0.
  ::setenv("LC_TIME", "C", 1);
  // A date counts days from 30 December 1899, with the time of day as the fraction. In a negative
  // date the fraction still counts forward: -1.25 is day -1, 29 December, plus a quarter of a day,
  // so 06:00.
  const std::pair<double, std::u16string> dates[] = {
      {44198.5, u"01/02/21 12:00:00"}, {44198.0, u"01/02/21"}, {0.25, u"06:00:00"}, {-1.25, u"12/29/99 06:00:00"}};
  for (const auto& [date, text] : dates) {
    Variant d;
    d->vt = VT_DATE;
    d->date = date;
    EXPECT_EQ(variantToText(*d), text) << date;
  }
  ::unsetenv("LC_TIME");
  EXPECT_EQ(variantToText(byref), u"-12");
}

TEST(VariantToText, NullAndObjectsWithoutTextFail) {
  // Gives 0 when nothing is thrown, so a missing failure shows up as a wrong number.
  const auto numberOf = [](const VARIANT& v) {
    try {
      variantToText(v);
    } catch (const Failure& f) {
      return f.number();
    }
    return 0;
  };
  EXPECT_EQ(numberOf(*Variant::null()), 94);
  Variant unknown;
  unknown->vt = VT_UNKNOWN;
  // With a null pointer there is no object to release when the variant goes.
  unknown->punkVal = nullptr;
  EXPECT_EQ(numberOf(*unknown), 13);
  Variant error;
  error->vt = VT_ERROR;
  EXPECT_EQ(numberOf(*error), 13);
}

TEST(Guid, TextRoundTrips) {
  const GUID g{0x9acfcf5e, 0x837e, 0x49c8, {0x87, 0x83, 0xde, 0x40, 0x1b, 0x2e, 0x9f, 0xc2}};
  // The text is written in upper case with braces, while parsing below takes lower case, with
  // braces or without.
  EXPECT_EQ(guidText(g), "{9ACFCF5E-837E-49C8-8783-DE401B2E9FC2}");
  ASSERT_TRUE(parseGuid("9acfcf5e-837e-49c8-8783-de401b2e9fc2").has_value());
  EXPECT_TRUE(*parseGuid("{9acfcf5e-837e-49c8-8783-de401b2e9fc2}") == g);
  // One digit short in the last group, then a wrong separator: both are refused rather than read
  // in part.
  EXPECT_FALSE(parseGuid("{9acfcf5e-837e-49c8-8783-de401b2e9fc}").has_value());
  EXPECT_FALSE(parseGuid("9acfcf5e+837e-49c8-8783-de401b2e9fc2").has_value());
}

// A library of its own, so these tests never depend on the plug-in's table.
constexpr MemberInfo kMembers[] = {{u"Go", 1, MemberType::MethodVoid, 7}};
// The bytes 4 to 11 print as 0405-060708090A0B, which makes the ids easy to find in the registry
// text below.
const InterfaceInfo kInterface{u"_thing", {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}}, true, true, true, kMembers};
// The first field has the digits A to F, so the expected file also shows that ids are written in
// upper case.
const ClassInfo kClasses[] = {{"thing", "lib.thing", {0xabcdef01, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}}, true, &kInterface}};
const TypeLibraryInfo kLibrary{"lib", {0x11111111, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}}, 2, 5, kClasses};

// Each test gets a scratch directory of its own, so no registration is seen by another test.
class RegistryFile : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch.emplace("registry");
    dir = scratch->path();
    // SetUp does not make the directory sub, so registering has to create it.
    file = dir / "sub/registry";
  }
  void TearDown() override { scratch.reset(); }
  std::string read() const { return test::readFile(file); }
  void write(const std::string& text) const {
    // A file stream does not create directories, so the parent comes first. Binary mode keeps line
    // ends as given, and the stream closes at the end of its statement, so the text is on disk
    // before the next call.
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
  }
  std::optional<test::ScratchDir> scratch;
  fs::path dir;
  fs::path file;
};

TEST_F(RegistryFile, RegisterWritesTheClassTheProgIdAndTheTypeLibrary) {
  registerServer(file, kLibrary, "/opt/lib/libthing.so");
  EXPECT_EQ(read(),
            "[class {ABCDEF01-0002-0003-0405-060708090A0B}]\nname=thing\nprogid=lib.thing\n"
            "library=/opt/lib/libthing.so\ntypelib={11111111-0002-0003-0405-060708090A0B}\nversion=2.5\n"
            "[progid lib.thing]\nclass={ABCDEF01-0002-0003-0405-060708090A0B}\n"
            "[typelib {11111111-0002-0003-0405-060708090A0B}]\nname=lib\nversion=2.5\nlibrary=/opt/lib/libthing.so\n");
  // The ProgID is found whatever its letter case, and the class entry behind it gives the library.
  const auto found = lookupProgId(file, "LIB.Thing");
  ASSERT_TRUE(found.has_value());
  EXPECT_TRUE(found->clsid == kClasses[0].clsid);
  EXPECT_EQ(found->library, "/opt/lib/libthing.so");
  EXPECT_FALSE(lookupProgId(file, "lib.other").has_value());
}

TEST_F(RegistryFile, RegisterAndUnregisterLeaveOtherEntriesByteForByte) {
  // The comment, the spaces around "=", the blank line and the mixed line ends would all be lost
  // if the file were parsed and written anew.
  const std::string before = "# hand-written\n[progid other.thing]\nclass = {00000000-0000-0000-0000-000000000001}\n\n"
                             "[class {00000000-0000-0000-0000-000000000001}]\r\nlibrary=/x.so\r\n";
  write(before);
  registerServer(file, kLibrary, "/a/libthing.so");
  registerServer(file, kLibrary, "/b/libthing.so");  // a second registration replaces the first
  const std::string registered = read();
  EXPECT_EQ(registered.find("/a/libthing.so"), std::string::npos);
  // rfind with position 0 asks whether the file starts with the old text: new sections go after
  // it.
  EXPECT_EQ(registered.rfind(before, 0), 0u);
  EXPECT_EQ(lookupProgId(file, "lib.thing")->library, "/b/libthing.so");
  unregisterServer(file, kLibrary);
  EXPECT_EQ(read(), before);
}

TEST_F(RegistryFile, AFileMadeByRegisteringGoesAwayWithTheUnregistering) {
  registerServer(file, kLibrary, "/a/libthing.so");
  // The file held nothing but this library's entries, so it is removed instead of being left
  // empty.
  unregisterServer(file, kLibrary);
  EXPECT_FALSE(fs::exists(file));
  unregisterServer(file, kLibrary);  // nothing to remove is no failure
  EXPECT_FALSE(lookupProgId(file, "lib.thing").has_value());
  // The format has one key per line, so a line break in the path would split the entry; it is
  // refused.
  EXPECT_THROW(registerServer(file, kLibrary, "/a/lib\nthing.so"), RegistryError);
}

TEST(RegistryPath, FollowsTheEnvironment) {
  using Env = std::optional<std::string>;
  // The first variable that is set decides: QUORVEL_REGISTRY names the file itself,
  // XDG_CONFIG_HOME its base directory, and HOME the base with .config added.
  const struct Case {
    Env registry, xdg, home;
    fs::path expected;
  } cases[] = {
      {"/tmp/r1", "/tmp/xdg", "/home/u", "/tmp/r1"},
      {std::nullopt, "/tmp/xdg", "/home/u", "/tmp/xdg/quorvel/registry"},
      {std::nullopt, std::nullopt, "/home/u", "/home/u/.config/quorvel/registry"},
  };
  for (const Case& c : cases) {
    ScopedEnvironment env({{"QUORVEL_REGISTRY", c.registry}, {"XDG_CONFIG_HOME", c.xdg}, {"HOME", c.home}});
    EXPECT_EQ(defaultRegistryPath(), c.expected);
  }
}

// Daemons run without HOME: a lookup falls back to the system registry, a build setting.
TEST(RegistryPath, ALookupEndsAtTheSystemRegistry) {
  using Env = std::optional<std::string>;
  // The path depends on the build, so it is asked for here and not written out.
  const fs::path system = systemRegistryPath();
  EXPECT_TRUE(system.is_absolute()) << system;
  // An explicit QUORVEL_REGISTRY is the whole search, without the system file. A relative
  // XDG_CONFIG_HOME is passed over for HOME, and an empty QUORVEL_REGISTRY counts as unset.
  const struct Case {
    Env registry, xdg, home;
    std::vector<fs::path> search;
  } cases[] = {
      {"/tmp/r1", "/tmp/xdg", "/home/u", {"/tmp/r1"}},
      {std::nullopt, "/tmp/xdg", "/home/u", {"/tmp/xdg/quorvel/registry", system}},
      {std::nullopt, "relative", "/home/u", {"/home/u/.config/quorvel/registry", system}},
      {"", std::nullopt, std::nullopt, {system}},
  };
  for (const Case& c : cases) {
    ScopedEnvironment env({{"QUORVEL_REGISTRY", c.registry}, {"XDG_CONFIG_HOME", c.xdg}, {"HOME", c.home}});
    EXPECT_EQ(registrySearchPath(), c.search) << c.registry.value_or("(unset)") << " " << c.xdg.value_or("(unset)");
  }
  // The same lack of variables that leaves a lookup the system file must make the default path
  // fail, since registering never falls back to that file.
  ScopedEnvironment noHome({{"QUORVEL_REGISTRY", std::nullopt}, {"XDG_CONFIG_HOME", std::nullopt}, {"HOME", std::nullopt}});
  EXPECT_THROW(defaultRegistryPath(), RegistryError) << "registering without HOME names no file of its own";
}

}  // namespace
}  // namespace quorvel::com
