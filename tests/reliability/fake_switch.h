// A small switch on loopback for tests that need a quick, exact agent: the ifIndex and
// ifOperStatus columns (and ifDescr, when given) of a few interfaces, answered to GetNext and
// GetBulk as an honest agent answers them, one binding per column or several.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "params/params.h"
#include "support/udp_responder.h"

namespace quorvel::reliability {

class FakeSwitch {
 public:
  // One status digit per interface, "1213": four interfaces up, down, up, testing; the
  // descriptions, if any, of the first interfaces.
  explicit FakeSwitch(const std::string& statuses, const std::vector<std::string>& descriptions = {})
      : objects_(table(statuses, descriptions)), responder_([this](const test::SnmpRequest& r) { return answer(r); }) {}

  uint16_t port() const { return responder_.port(); }

  // What a check stores into `parameter` for these statuses: the status list and, right after
  // it, the interfaces (instances 1 to N).
  static Text stored(const Text& parameter, const std::string& statuses) {
    const std::string runs = statuses.size() > 1 ? "1-" + std::to_string(statuses.size()) : "1";
    return SetParamValueAfter(SetParamValue(parameter, u"@@PSTAT", fromUtf8(statuses)), u"@@PIDX", fromUtf8(runs),
                              u"@@PSTAT");
  }

 private:
  // Made before the responder's thread starts, which reads it from then on.
  static test::MibTable table(const std::string& statuses, const std::vector<std::string>& descriptions) {
    const auto row = [](uint32_t column, size_t k) {
      return test::Oid{1, 3, 6, 1, 2, 1, 2, 2, 1, column, static_cast<uint32_t>(k + 1)};
    };
    test::MibTable objects;
    for (size_t k = 0; k < statuses.size(); ++k) objects.add(test::VarBind::integer(row(1, k), int64_t(k + 1)));
    for (size_t k = 0; k < descriptions.size(); ++k) objects.add(test::VarBind::octets(row(2, k), descriptions[k]));
    for (size_t k = 0; k < statuses.size(); ++k) objects.add(test::VarBind::integer(row(8, k), statuses[k] - '0'));
    return objects;
  }

  std::vector<test::SnmpReply> answer(const test::SnmpRequest& request) const { return {objects_.answer(request)}; }

  const test::MibTable objects_;
  test::UdpResponder responder_;  // last: its thread may call answer() as soon as it exists
};

}  // namespace quorvel::reliability
