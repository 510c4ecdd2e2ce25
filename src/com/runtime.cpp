// The string and variant runtime: BSTR from the C heap, VariantInit, VariantClear, VariantCopy.
#include <cstdlib>
#include <cstring>

#include "com/com.h"
#include "com/variant.h"

namespace {

// A BSTR is preceded by its length in bytes and followed by a terminating zero unit.
uint32_t* prefixOf(BSTR s) { return reinterpret_cast<uint32_t*>(reinterpret_cast<char*>(s) - sizeof(uint32_t)); }

bool isKnownBaseType(VARTYPE vt) {
  switch (vt) {
    case VT_EMPTY: case VT_NULL: case VT_I2: case VT_I4: case VT_R4: case VT_R8: case VT_CY:
    case VT_DATE: case VT_BSTR: case VT_DISPATCH: case VT_ERROR: case VT_BOOL: case VT_UNKNOWN:
    case VT_I1: case VT_UI1: case VT_UI2: case VT_UI4: case VT_I8: case VT_UI8: case VT_INT:
    case VT_UINT:
      return true;
    default:
      return false;
  }
}

}  // namespace

extern "C" {

BSTR SysAllocStringLen(const OLECHAR* strIn, UINT ui) {
  // The byte length must fit the 32-bit prefix.
  if (static_cast<uint64_t>(ui) * sizeof(OLECHAR) > 0xFFFFFFF0u) return nullptr;
  const size_t bytes = static_cast<size_t>(ui) * sizeof(OLECHAR);
  void* block = std::malloc(sizeof(uint32_t) + bytes + sizeof(OLECHAR));
  if (block == nullptr) return nullptr;
  *static_cast<uint32_t*>(block) = static_cast<uint32_t>(bytes);
  BSTR s = reinterpret_cast<BSTR>(static_cast<char*>(block) + sizeof(uint32_t));
  if (strIn != nullptr)
    std::memcpy(s, strIn, bytes);
  else
    std::memset(s, 0, bytes);
  s[ui] = 0;
  return s;
}

BSTR SysAllocString(const OLECHAR* psz) {
  if (psz == nullptr) return nullptr;
  UINT n = 0;
  while (psz[n] != 0) ++n;
  return SysAllocStringLen(psz, n);
}

void SysFreeString(BSTR bstrString) {
  if (bstrString != nullptr) std::free(prefixOf(bstrString));
}

UINT SysStringLen(BSTR pbstr) {
  if (pbstr == nullptr) return 0;
  return *prefixOf(pbstr) / sizeof(OLECHAR);
}

void VariantInit(VARIANTARG* pvarg) {
  if (pvarg == nullptr) return;
  pvarg->vt = VT_EMPTY;
  pvarg->wReserved1 = pvarg->wReserved2 = pvarg->wReserved3 = 0;
}

HRESULT VariantClear(VARIANTARG* pvarg) {
  if (pvarg == nullptr) return E_INVALIDARG;
  const VARTYPE vt = pvarg->vt;
  if ((vt & VT_BYREF) == 0) {
    if (!isKnownBaseType(vt)) return DISP_E_BADVARTYPE;
    if (vt == VT_BSTR) {
      SysFreeString(pvarg->bstrVal);
    } else if (vt == VT_DISPATCH || vt == VT_UNKNOWN) {
      if (pvarg->punkVal != nullptr) pvarg->punkVal->Release();
    }
  } else if (!isKnownBaseType(vt & VT_TYPEMASK) && (vt & VT_TYPEMASK) != VT_VARIANT) {
    return DISP_E_BADVARTYPE;
  }
  pvarg->vt = VT_EMPTY;
  pvarg->llVal = 0;
  return S_OK;
}

HRESULT VariantCopy(VARIANTARG* pvargDest, const VARIANTARG* pvargSrc) {
  if (pvargDest == nullptr || pvargSrc == nullptr) return E_INVALIDARG;
  if (pvargDest == pvargSrc) return S_OK;
  const VARTYPE vt = pvargSrc->vt;
  if ((vt & VT_BYREF) == 0 && !isKnownBaseType(vt)) return DISP_E_BADVARTYPE;
  if ((vt & VT_BYREF) != 0 && !isKnownBaseType(vt & VT_TYPEMASK) && (vt & VT_TYPEMASK) != VT_VARIANT)
    return DISP_E_BADVARTYPE;
  VARIANT copy = *pvargSrc;
  if (vt == VT_BSTR && pvargSrc->bstrVal != nullptr) {
    copy.bstrVal = SysAllocStringLen(pvargSrc->bstrVal, SysStringLen(pvargSrc->bstrVal));
    if (copy.bstrVal == nullptr) return E_OUTOFMEMORY;
  } else if ((vt == VT_DISPATCH || vt == VT_UNKNOWN) && pvargSrc->punkVal != nullptr) {
    pvargSrc->punkVal->AddRef();
  }
  const HRESULT cleared = VariantClear(pvargDest);
  if (FAILED(cleared)) {
    quorvel::com::clearValue(copy);
    return cleared;
  }
  *pvargDest = copy;
  return S_OK;
}

}  // extern "C"
