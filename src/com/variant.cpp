// Variant copies and the text form of a variant, as the automation layer converts arguments.
#include "com/variant.h"

#include <charconv>
#include <cmath>
#include <ctime>
#include <new>

#include "common/failure.h"
#include "common/numbers.h"
#include "common/time_text.h"

namespace quorvel::com {
namespace {

// As "%.*G" writes it in the C locale: a host's decimal comma never reaches a number's text.
Text decimalText(double value, int significant) {
  if (value == 0) return u"0";
  // The bound keeps the cast to int64_t in range; NaN and the infinities fail it and go on to
  // std::to_chars.
  if (std::fabs(value) < 1e15 && value == std::trunc(value)) return trimmedNumber(static_cast<int64_t>(value));
  char buffer[64];
  // Rounding to the significant digits hides binary noise: 0.1 + 0.2 with 15 digits gives "0.3".
  // The exponent comes out with a small "e", which the loop below raises, so 1.5e+20 reads
  // "1.5E+20".
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, significant);
  Text text;
  for (const char* c = buffer; c != written.ptr; ++c) text.push_back(static_cast<char16_t>(*c >= 'a' && *c <= 'z' ? *c - 'a' + 'A' : *c));
  return text;
}

// Currency is an integer count of ten-thousandths. Division and remainder both truncate toward
// zero, so -12345 splits into -1 and -2345 and becomes "-1.2345".
Text currencyText(int64_t scaled) {
  Text text = trimmedNumber(scaled / 10000);
  int64_t fraction = scaled % 10000;
  if (fraction == 0) return text;
  if (fraction < 0) {
    fraction = -fraction;
    // Between -1 and 0 the whole part is a plain zero that has lost the sign: -5000 must read
    // "-0.5".
    if (scaled > -10000) text = u"-0";
  }
  Text digits = trimmedNumber(fraction);
  // Leading zeros of the fraction carry its place value: 10025 leaves 25, padded to "0025" for
  // "1.0025". Only then may zeros at the end be dropped.
  digits.insert(0, 4 - digits.size(), u'0');
  while (!digits.empty() && digits.back() == u'0') digits.pop_back();
  return text + u"." + digits;
}

// A civil date from days since 1970-01-01 (proleptic Gregorian).
std::tm civilDate(int64_t days) {
  // Moves day zero to 0000-03-01. With years starting in March the leap day comes last, so month
  // lengths follow one formula. January and February then belong to the year before, which the
  // tm_year line corrects.
  days += 719468;
  // An era is 400 years, or 146097 days. The adjustment for negative days makes the division round
  // down, which keeps doe within 0 to 146096.
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t doe = days - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // mp counts months from March (0) to February (11). For 1970-01-01, doe is 135080, yoe 369 and
  // doy 306, so mp is 10, which gives month 1 and day 1.
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  std::tm tm{};
  tm.tm_year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0) - 1900);
  tm.tm_mon = static_cast<int>(month - 1);
  tm.tm_mday = static_cast<int>(day);
  return tm;
}

// An automation date (days since 1899-12-30, the fraction the time of day even for negative
// dates) in the locale's short date and long time; the time is left out at midnight and the
// date on day zero, as the Basic runtimes write dates.
Text dateText(double value) {
  // Has to come before the cast below: converting a NaN or an out-of-range double to an integer is
  // undefined.
  if (!std::isfinite(value) || std::fabs(value) > 2958466.0) throw Failure::overflow();
  int64_t day = static_cast<int64_t>(std::trunc(value));
  // The sign belongs to the day alone: -1.25 is day -1 with 0.25 of a day, so 06:00 on 1899-12-29.
  int64_t seconds = std::llround(std::fabs(value - std::trunc(value)) * 86400.0);
  if (seconds >= 86400) {
    seconds -= 86400;
    day += value < 0 ? -1 : 1;
  }
  // 1970-01-01, where civilDate starts to count, is automation day 25569.
  std::tm tm = civilDate(day - 25569);
  tm.tm_hour = static_cast<int>(seconds / 3600);
  tm.tm_min = static_cast<int>(seconds / 60 % 60);
  tm.tm_sec = static_cast<int>(seconds % 60);
  // Day zero is tested first, so the value 0 gives the time of midnight and not a date.
  return timeText(day == 0 ? "%X" : seconds == 0 ? "%x" : "%x %X", tm);
}

// "-12.5": the 96-bit number with its scale; no trailing zeros after the point.
Text decimalValueText(const DECIMAL& d) {
  // A larger scale is no valid DECIMAL; the check also bounds the padding with zeros below.
  if (d.scale > 28) throw Failure::invalidArgument();
  // The 96 bits need a 128-bit integer, for which std::to_string has no overload, hence the digit
  // loop. It runs at least once, so zero yields "0".
  unsigned __int128 rest = (static_cast<unsigned __int128>(d.Hi32) << 64) | d.Lo64;
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(rest % 10)));
    rest /= 10;
  } while (rest != 0);
  // Leaves at least one digit before the point: 5 with scale 3 becomes "0005", which splits into
  // "0" and "005" for "0.005".
  if (digits.size() <= d.scale) digits.insert(0, d.scale + 1 - digits.size(), '0');
  std::string whole = digits.substr(0, digits.size() - d.scale);
  std::string fraction = digits.substr(digits.size() - d.scale);
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  std::string text = fraction.empty() ? whole : whole + "." + fraction;
  // The sign is a separate flag, so a zero can carry it; such a zero is written without a minus.
  if ((d.sign & DECIMAL_NEG) != 0 && text != "0") text.insert(0, 1, '-');
  return fromUtf8(text);
}

// Declared ahead because textOf and objectText call each other.
Text textOf(const VARIANT& v, int depth);

Text objectText(IDispatch* object, int depth) {
  if (object == nullptr) throw Failure::objectNotSet();
  if (depth > 4) throw Failure::typeMismatch();
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  Variant value;
  // A reference of our own for the call: the property holding the object may be rewritten
  // while it runs (a check the object starts stores its status there).
  object->AddRef();
  const ComPtr<IDispatch> held = ComPtr<IDispatch>::attach(object);
  const HRESULT hr = object->Invoke(DISPID_VALUE, IID_NULL, 0, DISPATCH_PROPERTYGET | DISPATCH_METHOD, &none,
                                    value.get(), nullptr, nullptr);
  if (FAILED(hr)) throw Failure::typeMismatch();
  return textOf(*value, depth + 1);
}

Text textOf(const VARIANT& in, int depth) {
  // Strips the references to whole variants first; what is left is a value or a reference to a
  // plain type, which byref tells apart in each case.
  const VARIANT& v = resolved(in);
  const bool byref = (v.vt & VT_BYREF) != 0;
  switch (v.vt & ~VT_BYREF) {
    case VT_EMPTY: return u"";
    case VT_NULL: throw Failure::invalidNull();
    case VT_I1: return trimmedNumber(byref ? *v.pcVal : v.cVal);
    case VT_UI1: return trimmedNumber(byref ? *v.pbVal : v.bVal);
    case VT_I2: return trimmedNumber(byref ? *v.piVal : v.iVal);
    case VT_UI2: return trimmedNumber(byref ? *v.puiVal : v.uiVal);
    case VT_I4: return trimmedNumber(byref ? *v.plVal : v.lVal);
    case VT_INT: return trimmedNumber(byref ? *v.pintVal : v.intVal);
    case VT_UI4: return trimmedNumber(byref ? *v.pulVal : v.ulVal);
    case VT_UINT: return trimmedNumber(byref ? *v.puintVal : v.uintVal);
    case VT_I8: return trimmedNumber(byref ? *v.pllVal : v.llVal);
    case VT_UI8: {
      // The upper half of the unsigned range does not fit int64_t, so this type does not go
      // through trimmedNumber.
      const uint64_t u = byref ? *v.pullVal : v.ullVal;
      return fromUtf8(std::to_string(u));
    }
    // A float widened to double shows digits it does not hold: 0.1f would read 0.100000001490116
    // with 15 digits, but 0.1 with 7.
    case VT_R4: return decimalText(byref ? *v.pfltVal : v.fltVal, 7);
    case VT_R8: return decimalText(byref ? *v.pdblVal : v.dblVal, 15);
    case VT_CY: return currencyText(byref ? v.pcyVal->int64 : v.cyVal.int64);
    case VT_DATE: return dateText(byref ? *v.pdate : v.date);
    case VT_DECIMAL: return decimalValueText(byref ? *v.pdecVal : v.decVal);
    // Any non-zero value counts as True, not just VARIANT_TRUE.
    case VT_BOOL: return (byref ? *v.pboolVal : v.boolVal) != 0 ? u"True" : u"False";
    case VT_BSTR: return bstrText(byref ? *v.pbstrVal : v.bstrVal);
    case VT_DISPATCH: return objectText(byref ? *v.ppdispVal : v.pdispVal, depth);
    default: throw Failure::typeMismatch();  // unknown objects, errors, arrays
  }
}

}  // namespace

const VARIANT& resolved(const VARIANT& v) noexcept {
  const VARIANT* p = &v;
  // The limit of eight steps ends a variant that refers to itself. What is then returned is still
  // a reference to a variant, which textOf and copyIndirect reject as an unsupported type.
  for (int i = 0; i < 8 && p->vt == (VT_BYREF | VT_VARIANT) && p->pvarVal != nullptr; ++i) p = p->pvarVal;
  return *p;
}

HRESULT copyIndirect(VARIANT& dest, const VARIANT& src) noexcept {
  const VARIANT& v = resolved(src);
  if ((v.vt & VT_BYREF) == 0) return VariantCopy(&dest, &v);
  if (v.byref == nullptr) return E_INVALIDARG;
  VARIANT value;
  VariantInit(&value);
  switch (v.vt & ~VT_BYREF) {
    case VT_I1: value.cVal = *v.pcVal; break;
    case VT_UI1: value.bVal = *v.pbVal; break;
    case VT_I2: value.iVal = *v.piVal; break;
    case VT_UI2: value.uiVal = *v.puiVal; break;
    case VT_I4: value.lVal = *v.plVal; break;
    case VT_INT: value.intVal = *v.pintVal; break;
    case VT_UI4: value.ulVal = *v.pulVal; break;
    case VT_UINT: value.uintVal = *v.puintVal; break;
    case VT_ERROR: value.scode = *v.pscode; break;
    case VT_I8: value.llVal = *v.pllVal; break;
    case VT_UI8: value.ullVal = *v.pullVal; break;
    case VT_R4: value.fltVal = *v.pfltVal; break;
    case VT_R8: value.dblVal = *v.pdblVal; break;
    case VT_CY: value.cyVal = *v.pcyVal; break;
    case VT_DATE: value.date = *v.pdate; break;
    case VT_BOOL: value.boolVal = *v.pboolVal; break;
    case VT_BSTR: value.bstrVal = *v.pbstrVal; break;
    case VT_DISPATCH: value.pdispVal = *v.ppdispVal; break;
    case VT_UNKNOWN: value.punkVal = *v.ppunkVal; break;
    case VT_DECIMAL: value.decVal = *v.pdecVal; break;  // over vt, which is set next
    default:
      // Array types combine VT_ARRAY with an element type, so they match no case above and are
      // picked out by the flag.
      if ((v.vt & VT_ARRAY) == 0) return DISP_E_BADVARTYPE;
      value.parray = *v.pparray;
  }
  value.vt = v.vt & ~VT_BYREF;
  // VariantCopy makes the deep copy (BSTR duplicated, reference added).
  return VariantCopy(&dest, &value);
}

Text bstrText(BSTR s) {
  if (s == nullptr) return Text();
  // The stored length is used, so null characters inside the string are kept.
  return Text(s, SysStringLen(s));
}

Text variantToText(const VARIANT& v) { return textOf(v, 0); }

Bstr::Bstr(TextView text) : s_(SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {
  if (s_ == nullptr) throw std::bad_alloc();
}

Variant::Variant(const Variant& o) {
  VariantInit(&v_);
  if (FAILED(VariantCopy(&v_, &o.v_))) throw std::bad_alloc();
}

Variant& Variant::operator=(const Variant& o) {
  if (this != &o) {
    // Copying first leaves this variant unchanged if the copy throws; after the swap, the
    // destructor of the copy clears the old value.
    Variant copy(o);
    std::swap(v_, copy.v_);
  }
  return *this;
}

Variant Variant::fromText(TextView text) {
  Variant v;
  // The type is set after the allocation. If Bstr throws, the variant is still VT_EMPTY and its
  // destructor has no string to free.
  v.v_.bstrVal = Bstr(text).release();
  v.v_.vt = VT_BSTR;
  return v;
}

Variant Variant::fromInt32(int32_t value) {
  Variant v;
  v.v_.vt = VT_I4;
  v.v_.lVal = value;
  return v;
}

Variant Variant::fromInt16(int16_t value) {
  Variant v;
  v.v_.vt = VT_I2;
  v.v_.iVal = value;
  return v;
}

Variant Variant::fromDouble(double value) {
  Variant v;
  v.v_.vt = VT_R8;
  v.v_.dblVal = value;
  return v;
}

Variant Variant::fromBool(bool value) {
  Variant v;
  v.v_.vt = VT_BOOL;
  // VARIANT_TRUE is -1, all bits set, so a C++ true (1) must not be stored directly.
  v.v_.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
  return v;
}

Variant Variant::null() {
  Variant v;
  v.v_.vt = VT_NULL;
  return v;
}

Variant Variant::fromDispatch(IDispatch* object) {
  Variant v;
  // This reference is the one VariantClear gives back. A null object stays a VT_DISPATCH, which
  // objectText reports as failure 91.
  if (object != nullptr) object->AddRef();
  v.v_.vt = VT_DISPATCH;
  v.v_.pdispVal = object;
  return v;
}

}  // namespace quorvel::com
