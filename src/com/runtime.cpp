// The string and variant runtime: BSTR from the C heap, VariantInit, VariantClear, VariantCopy.
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "com/com.h"
#include "com/variant.h"

namespace {

// A BSTR is preceded by its length in bytes and followed by a terminating zero unit.
uint32_t* prefixOf(BSTR s) { return reinterpret_cast<uint32_t*>(reinterpret_cast<char*>(s) - sizeof(uint32_t)); }

// VT_VARIANT is absent: isKnownType admits it by reference or as an array element, not as a plain
// value.
bool isKnownBaseType(VARTYPE vt) {
  switch (vt) {
    case VT_EMPTY: case VT_NULL: case VT_I2: case VT_I4: case VT_R4: case VT_R8: case VT_CY:
    case VT_DATE: case VT_BSTR: case VT_DISPATCH: case VT_ERROR: case VT_BOOL: case VT_UNKNOWN:
    case VT_DECIMAL: case VT_I1: case VT_UI1: case VT_UI2: case VT_UI4: case VT_I8: case VT_UI8:
    case VT_INT: case VT_UINT:
      return true;
    default:
      return false;
  }
}

// The size of one array element of that type; 0 for a type no array here holds.
size_t elementSize(VARTYPE vt) {
  switch (vt) {
    case VT_I1: case VT_UI1: return 1;
    case VT_I2: case VT_UI2: case VT_BOOL: return 2;
    case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: case VT_R4: case VT_ERROR: return 4;
    case VT_I8: case VT_UI8: case VT_R8: case VT_CY: case VT_DATE: return 8;
    case VT_BSTR: case VT_DISPATCH: case VT_UNKNOWN: return sizeof(void*);
    case VT_DECIMAL: return sizeof(DECIMAL);
    case VT_VARIANT: return sizeof(VARIANT);
    default: return 0;
  }
}

// A plain value (by reference only to a type this layer knows), or an array of such elements.
bool isKnownType(VARTYPE vt) {
  // 0x2008 leaves 8, a string, and is known; a bare 0x2000 leaves 0 and is refused, as is an
  // element type without a size.
  if ((vt & VT_ARRAY) != 0) return (vt & ~(VT_ARRAY | VT_BYREF)) != 0 && elementSize(vt & ~(VT_ARRAY | VT_BYREF)) != 0;
  if ((vt & VT_BYREF) != 0) return isKnownBaseType(vt & VT_TYPEMASK) || (vt & VT_TYPEMASK) == VT_VARIANT;
  return isKnownBaseType(vt);
}

// How many elements; false when the bounds multiply past what any array here may hold.
bool elementCount(const SAFEARRAY& array, size_t& count) {
  constexpr size_t kMostBytes = size_t{1} << 31;
  count = 1;
  for (uint16_t d = 0; d < array.cDims; ++d) {
    const size_t n = array.rgsabound[d].cElements;
    // Dividing first avoids an overflowing product. A zero bound skips the test, since it would
    // divide by zero, and makes the count 0.
    if (n != 0 && count > kMostBytes / n) return false;
    count *= n;
  }
  // With 8-byte elements at most 268435456 (2^31 / 8) are accepted.
  return count <= kMostBytes / (array.cbElements == 0 ? 1 : array.cbElements);
}

// Releases the first count elements; copyArray passes a smaller count to undo a partial copy.
// Plain numbers own nothing and need no work.
void clearElements(SAFEARRAY& array, VARTYPE element, size_t count) {
  for (size_t k = 0; k < count; ++k) {
    char* at = static_cast<char*>(array.pvData) + k * array.cbElements;
    if (element == VT_BSTR) {
      SysFreeString(*reinterpret_cast<BSTR*>(at));
    } else if (element == VT_DISPATCH || element == VT_UNKNOWN) {
      if (IUnknown* p = *reinterpret_cast<IUnknown**>(at)) p->Release();
    } else if (element == VT_VARIANT) {
      VariantClear(reinterpret_cast<VARIANT*>(at));
    }
  }
}

// Elements released, then the memory, unless it belongs to the array's maker.
HRESULT destroyArray(SAFEARRAY* array, VARTYPE element) {
  if (array == nullptr) return S_OK;
  // A locked array is refused before anything is released, so it stays whole.
  if (array->cLocks != 0) return DISP_E_ARRAYISLOCKED;
  size_t count = 0;
  if (array->pvData != nullptr && elementCount(*array, count)) clearElements(*array, element, count);
  // Here the elements are already released, but the data block and descriptor stay with their
  // maker.
  if ((array->fFeatures & (FADF_AUTO | FADF_STATIC | FADF_EMBEDDED)) != 0) return S_OK;
  std::free(array->pvData);
  std::free(array);
  return S_OK;
}

// A deep copy in memory of this layer's (the C heap): strings duplicated, objects counted,
// variants copied.
HRESULT copyArray(const SAFEARRAY* source, VARTYPE element, SAFEARRAY** copy) {
  *copy = nullptr;
  if (source == nullptr) return S_OK;
  size_t count = 0;
  // The element size must match the type, as the loop below reads elements through typed pointers.
  // Null data is accepted when the count is 0.
  if (source->cDims == 0 || source->cbElements != elementSize(element) || !elementCount(*source, count) ||
      (source->pvData == nullptr && count != 0))
    return E_INVALIDARG;
  // The struct declares one bound, so the size is worked out: 24 + 8 for one dimension, 24 + 16
  // for two.
  const size_t descriptor = offsetof(SAFEARRAY, rgsabound) + source->cDims * sizeof(SAFEARRAYBOUND);
  auto* made = static_cast<SAFEARRAY*>(std::calloc(1, descriptor));
  if (made == nullptr) return E_OUTOFMEMORY;
  std::memcpy(made->rgsabound, source->rgsabound, source->cDims * sizeof(SAFEARRAYBOUND));
  made->cDims = source->cDims;
  made->cbElements = source->cbElements;
  // Flags are rebuilt, not copied: a FADF_STATIC taken from the source would make destroyArray
  // keep the copy's memory. cLocks stays 0 from calloc, so the copy starts unlocked.
  made->fFeatures = element == VT_BSTR ? FADF_BSTR
                  : element == VT_DISPATCH ? FADF_DISPATCH
                  : element == VT_UNKNOWN ? FADF_UNKNOWN
                  : element == VT_VARIANT ? FADF_VARIANT : 0;
  const size_t bytes = count * source->cbElements;
  // At least one byte is asked for, so a null result means lack of memory and not an empty array.
  made->pvData = std::calloc(bytes == 0 ? 1 : bytes, 1);
  if (made->pvData == nullptr) {
    std::free(made);
    return E_OUTOFMEMORY;
  }
  // Variants are left zeroed for VariantCopy below. Strings and object pointers are copied as bits
  // here, then duplicated or counted one by one.
  if (element != VT_VARIANT && bytes != 0) std::memcpy(made->pvData, source->pvData, bytes);
  for (size_t k = 0; k < count; ++k) {
    const char* from = static_cast<const char*>(source->pvData) + k * source->cbElements;
    char* to = static_cast<char*>(made->pvData) + k * source->cbElements;
    HRESULT hr = S_OK;
    if (element == VT_BSTR) {
      const BSTR text = *reinterpret_cast<const BSTR*>(from);
      BSTR& duplicate = *reinterpret_cast<BSTR*>(to);
      duplicate = text == nullptr ? nullptr : SysAllocStringLen(text, SysStringLen(text));
      if (text != nullptr && duplicate == nullptr) hr = E_OUTOFMEMORY;
    } else if (element == VT_DISPATCH || element == VT_UNKNOWN) {
      if (IUnknown* p = *reinterpret_cast<IUnknown* const*>(from)) p->AddRef();
    } else if (element == VT_VARIANT) {
      VariantInit(reinterpret_cast<VARIANT*>(to));
      hr = VariantCopy(reinterpret_cast<VARIANT*>(to), reinterpret_cast<const VARIANT*>(from));
    }
    if (FAILED(hr)) {
      // Elements from k on must be left out: later string slots still hold the source's own
      // pointers.
      clearElements(*made, element, k);  // the ones copied so far
      std::free(made->pvData);
      std::free(made);
      return hr;
    }
  }
  *copy = made;
  return S_OK;
}

}  // namespace

extern "C" {

BSTR SysAllocStringLen(const OLECHAR* strIn, UINT ui) {
  // The byte length must fit the 32-bit prefix.
  if (static_cast<uint64_t>(ui) * sizeof(OLECHAR) > 0xFFFFFFF0u) return nullptr;
  const size_t bytes = static_cast<size_t>(ui) * sizeof(OLECHAR);
  // For 3 units this is 4 + 6 + 2 = 12 bytes: length prefix, text, terminator. The prefix holds 6.
  void* block = std::malloc(sizeof(uint32_t) + bytes + sizeof(OLECHAR));
  if (block == nullptr) return nullptr;
  *static_cast<uint32_t*>(block) = static_cast<uint32_t>(bytes);
  BSTR s = reinterpret_cast<BSTR>(static_cast<char*>(block) + sizeof(uint32_t));
  if (strIn != nullptr)
    std::memcpy(s, strIn, bytes);
  else
    std::memset(s, 0, bytes);
  // Written even when strIn holds zeros inside; SysStringLen takes the length from the prefix, not
  // from this unit.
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
  // The old value is not read or released, so this suits uninitialised memory; use VariantClear on
  // a variant that owns something.
  pvarg->vt = VT_EMPTY;
  pvarg->wReserved1 = pvarg->wReserved2 = pvarg->wReserved3 = 0;
}

HRESULT VariantClear(VARIANTARG* pvarg) {
  if (pvarg == nullptr) return E_INVALIDARG;
  const VARTYPE vt = pvarg->vt;
  if (!isKnownType(vt)) return DISP_E_BADVARTYPE;
  // A by-reference variant does not own its target, so it is merely detached.
  if ((vt & VT_BYREF) == 0) {
    if ((vt & VT_ARRAY) != 0) {
      const HRESULT hr = destroyArray(pvarg->parray, vt & ~VT_ARRAY);
      // On failure the variant keeps its type and array, so the caller can unlock and try again.
      if (FAILED(hr)) return hr;
    } else if (vt == VT_BSTR) {
      SysFreeString(pvarg->bstrVal);
    } else if (vt == VT_DISPATCH || vt == VT_UNKNOWN) {
      if (pvarg->punkVal != nullptr) pvarg->punkVal->Release();
    }
  }
  pvarg->vt = VT_EMPTY;
  pvarg->wReserved1 = pvarg->wReserved2 = pvarg->wReserved3 = 0;
  pvarg->llVal = 0;
  return S_OK;
}

HRESULT VariantCopy(VARIANTARG* pvargDest, const VARIANTARG* pvargSrc) {
  if (pvargDest == nullptr || pvargSrc == nullptr) return E_INVALIDARG;
  if (pvargDest == pvargSrc) return S_OK;
  const VARTYPE vt = pvargSrc->vt;
  if (!isKnownType(vt)) return DISP_E_BADVARTYPE;
  // A bitwise copy is enough for numbers, decimals and references; the branches below duplicate or
  // count what is owned.
  VARIANT copy = *pvargSrc;
  if ((vt & (VT_ARRAY | VT_BYREF)) == VT_ARRAY) {
    const HRESULT hr = copyArray(pvargSrc->parray, vt & ~VT_ARRAY, &copy.parray);
    if (FAILED(hr)) return hr;
  } else if (vt == VT_BSTR && pvargSrc->bstrVal != nullptr) {
    copy.bstrVal = SysAllocStringLen(pvargSrc->bstrVal, SysStringLen(pvargSrc->bstrVal));
    if (copy.bstrVal == nullptr) return E_OUTOFMEMORY;
  } else if ((vt == VT_DISPATCH || vt == VT_UNKNOWN) && pvargSrc->punkVal != nullptr) {
    pvargSrc->punkVal->AddRef();
  }
  // The destination is cleared after the copy exists, so running out of memory leaves it
  // unchanged.
  const HRESULT cleared = VariantClear(pvargDest);
  if (FAILED(cleared)) {
    // The destination refused, for example over a locked array, so the new copy is given back.
    VariantClear(&copy);
    return cleared;
  }
  *pvargDest = copy;
  return S_OK;
}

}  // extern "C"
