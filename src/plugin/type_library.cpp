// Identifiers, version, members, dispatch ids and vtable slots of the quorvel type library.
#include "plugin/type_library.h"

#include "plugin/duvozeviz_interface.h"

namespace quorvel {
namespace {

using com::MemberType;
// IDispatch fills slots 0 to 6, so the first one here is 7.
constexpr unsigned s = com::kFirstSlotAfterDispatch;

// Slots must follow the order of the virtual functions in _duvozeviz, since Invoke calls through
// them. A property takes three, put, putref and get, and names the first: qx_result has 9 to 11,
// qx_hostname 18 to 20.
constexpr com::MemberInfo kMembers[] = {
    {u"qx_docheck", dispid::qx_docheck, MemberType::MethodReturningBool, s + 0},
    {u"qx_showGUI", dispid::qx_showGUI, MemberType::MethodVoid, s + 1},
    {u"qx_result", dispid::qx_result, MemberType::PropertyVariant, s + 2},
    {u"qx_parameter", dispid::qx_parameter, MemberType::PropertyVariant, s + 5},
    {u"qx_timeout", dispid::qx_timeout, MemberType::PropertyVariant, s + 8},
    {u"qx_hostname", dispid::qx_hostname, MemberType::PropertyVariant, s + 11},
};

}  // namespace

const com::InterfaceInfo kDuvozevizInterface{u"_duvozeviz", IID__duvozeviz, true, true, true, kMembers};

namespace {
// Holds the interface's address, so both tables stay static.
const com::ClassInfo kClasses[] = {
    {"duvozeviz", kDuvozevizProgId, CLSID_duvozeviz, true, &kDuvozevizInterface},
};
}  // namespace

const com::TypeLibraryInfo kQuorvelTypeLibrary{"quorvel", LIBID_quorvel, 1, 0, kClasses};

}  // namespace quorvel
