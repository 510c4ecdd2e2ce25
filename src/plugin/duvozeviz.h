// The check object: four variant properties, its own form, qx_docheck and qx_showGUI.
#pragma once

#include <memory>
#include <mutex>

#include "com/server.h"
#include "com/variant.h"
#include "common/failure.h"
#include "plugin/duvozeviz_interface.h"
#include "poll/frmmain_poll.h"
#include "snmp/snmp_manager.h"

namespace quorvel::plugin {

class duvozeviz final : public _duvozeviz, public com::RefCounted<duvozeviz> {
 public:
  // An empty factory gives the form its net-snmp manager.
  explicit duvozeviz(snmp::SnmpManagerFactory factory);
  ~duvozeviz();

  HRESULT QueryInterface(REFIID riid, void** ppvObject) override;
  ULONG AddRef() override { return addRef(); }
  ULONG Release() override { return release(); }

  HRESULT GetTypeInfoCount(UINT* pctinfo) override;
  HRESULT GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) override;
  HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) override;
  HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                 VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) override;

  HRESULT qx_docheck(VARIANT_BOOL* result) override;
  HRESULT qx_showGUI() override;
  HRESULT put_qx_result(VARIANT* value) override { return put(qx_result, value); }
  HRESULT putref_qx_result(VARIANT* value) override { return putRef(qx_result, value); }
  HRESULT get_qx_result(VARIANT* value) override { return get(qx_result, value); }
  HRESULT put_qx_parameter(VARIANT* value) override { return put(qx_parameter, value); }
  HRESULT putref_qx_parameter(VARIANT* value) override { return putRef(qx_parameter, value); }
  HRESULT get_qx_parameter(VARIANT* value) override { return get(qx_parameter, value); }
  HRESULT put_qx_timeout(VARIANT* value) override { return put(qx_timeout, value); }
  HRESULT putref_qx_timeout(VARIANT* value) override { return putRef(qx_timeout, value); }
  HRESULT get_qx_timeout(VARIANT* value) override { return get(qx_timeout, value); }
  HRESULT put_qx_hostname(VARIANT* value) override { return put(qx_hostname, value); }
  HRESULT putref_qx_hostname(VARIANT* value) override { return putRef(qx_hostname, value); }
  HRESULT get_qx_hostname(VARIANT* value) override { return get(qx_hostname, value); }

  // The fields, in their declared order.
  com::Variant qx_hostname;
  com::Variant qx_timeout;
  com::Variant qx_parameter;
  com::Variant qx_result;

 private:
  class ObjectLock;

  HRESULT put(com::Variant& field, VARIANT* value) noexcept;
  HRESULT putRef(com::Variant& field, VARIANT* value) noexcept;
  HRESULT get(const com::Variant& field, VARIANT* value) noexcept;

  bool runCheck();
  bool failurePath(int step, const Failure& failure);

  std::unique_ptr<poll::frmmain> form_;
  // Serialises the properties, the check and the form's SNMP work of this object when a host
  // calls from several threads. Recursive: a host object read by a check may call back into
  // this object on the same thread. Never held while a dialog or the list window waits.
  std::recursive_mutex lock_;
};

}  // namespace quorvel::plugin
