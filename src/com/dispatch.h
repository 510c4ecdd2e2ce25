// IDispatch for a dual interface, driven by its member table: names, ids and vtable slots.
#pragma once

#include "com/com.h"
#include "com/type_library.h"
#include "common/text.h"

namespace quorvel::com {

HRESULT getIDsOfNames(const InterfaceInfo& itf, REFIID riid, LPOLESTR* names, UINT count,
                      DISPID* ids) noexcept;

// Maps the call onto the member's vtable slot of `self`, so dispatch and vtable cannot disagree.
HRESULT invokeThroughSlots(IDispatch* self, const InterfaceInfo& itf, DISPID id, REFIID riid, WORD flags,
                           DISPPARAMS* params, VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr) noexcept;

// EXCEPINFO as a failed member reports it; harmless on a null pointer.
void fillExcepInfo(EXCEPINFO* info, HRESULT scode, TextView source, TextView description) noexcept;

// The description of the last failed vtable call on this thread, as SetErrorInfo keeps it.
void setErrorDescription(TextView description) noexcept;
Text takeErrorDescription() noexcept;

}  // namespace quorvel::com
