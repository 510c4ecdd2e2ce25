// The class duvozeviz as a host sees it: identifiers and the dual interface _duvozeviz.
#pragma once

#include "com/com.h"

namespace quorvel {

inline constexpr GUID LIBID_quorvel{0x0d711e20, 0x78bd, 0x4213, {0xba, 0x08, 0xbc, 0xc1, 0x68, 0xc7, 0xb6, 0xb6}};
inline constexpr CLSID CLSID_duvozeviz{0x9acfcf5e, 0x837e, 0x49c8, {0x87, 0x83, 0xde, 0x40, 0x1b, 0x2e, 0x9f, 0xc2}};
inline constexpr IID IID__duvozeviz{0x6cf54187, 0xea65, 0x4ada, {0x9d, 0x1c, 0xa5, 0x55, 0xc3, 0xc0, 0x24, 0xc8}};
inline constexpr const char* kDuvozevizProgId = "quorvel.duvozeviz";

namespace dispid {
inline constexpr DISPID qx_docheck = 0x60030004;
inline constexpr DISPID qx_showGUI = 0x60030005;
inline constexpr DISPID qx_result = 0x68030003;
inline constexpr DISPID qx_parameter = 0x68030002;
inline constexpr DISPID qx_timeout = 0x68030001;
inline constexpr DISPID qx_hostname = 0x68030000;
}  // namespace dispid

// Slots 7 to 20, after IDispatch's. Property values cross by reference, as variants do in
// dual interfaces; a put copies the value, a put by reference keeps the object given.
struct _duvozeviz : IDispatch {
  virtual HRESULT qx_docheck(VARIANT_BOOL* result) = 0;
  virtual HRESULT qx_showGUI() = 0;
  virtual HRESULT put_qx_result(VARIANT* value) = 0;
  virtual HRESULT putref_qx_result(VARIANT* value) = 0;
  virtual HRESULT get_qx_result(VARIANT* value) = 0;
  virtual HRESULT put_qx_parameter(VARIANT* value) = 0;
  virtual HRESULT putref_qx_parameter(VARIANT* value) = 0;
  virtual HRESULT get_qx_parameter(VARIANT* value) = 0;
  virtual HRESULT put_qx_timeout(VARIANT* value) = 0;
  virtual HRESULT putref_qx_timeout(VARIANT* value) = 0;
  virtual HRESULT get_qx_timeout(VARIANT* value) = 0;
  virtual HRESULT put_qx_hostname(VARIANT* value) = 0;
  virtual HRESULT putref_qx_hostname(VARIANT* value) = 0;
  virtual HRESULT get_qx_hostname(VARIANT* value) = 0;

 protected:
  ~_duvozeviz() = default;
};

}  // namespace quorvel
