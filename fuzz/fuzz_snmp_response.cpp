// The net-snmp manager's response path fed random datagrams by a loopback responder: a walk ends
// with the column's objects (in order, integers) or with a numbered failure, never a crash, another
// exception or a hang.
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "common/failure.h"
#include "fuzz_input.h"
#include "reliability_fuzz.h"
#include "snmp/manager_failures.h"
#include "snmp/netsnmp_manager.h"
#include "support/udp_responder.h"
#include "snmp/if_mib.h"

using namespace quorvel;
using namespace quorvel::fuzzing;
namespace ber = quorvel::test::ber;
using quorvel::test::Oid;
using quorvel::test::parseOid;
using quorvel::test::SnmpReply;
using quorvel::test::SnmpRequest;
using quorvel::test::VarBind;

namespace {

// The ifOperStatus column itself. Its objects have at least one more number, which is how nextOid
// tells an object from a bare column.
const Oid kRoot = {1, 3, 6, 1, 2, 1, 2, 2, 1, 8};

// A Response message around the given PDU body, with the request's version and community.
std::string message(const SnmpRequest& request, int64_t requestId, int64_t errorStatus, int64_t errorIndex,
                    const std::string& list) {
  // The request id is a parameter, not taken from the request, so that a caller can answer with
  // the wrong one. The list holds encoded varbinds back to back and gets its enclosing sequence
  // here.
  const std::string pdu = ber::encode(ber::Integer, ber::integer(requestId)) +
                          ber::encode(ber::Integer, ber::integer(errorStatus)) +
                          ber::encode(ber::Integer, ber::integer(errorIndex)) + ber::encode(ber::Sequence, list);
  return ber::encode(ber::Sequence, ber::encode(ber::Integer, ber::integer(request.version)) +
                                        ber::encode(ber::OctetString, request.community) +
                                        ber::encode(ber::Response, pdu));
}

// An OID after the request's: mostly the next few objects of the column, now and then anything.
Oid nextOid(FuzzedDataProvider& data, const Oid& after) {
  // A request that names only a column, ifIndex included, continues in the ifOperStatus column, so
  // a walk of ifIndex is also offered objects that are not its own.
  Oid oid = after.size() > kRoot.size() ? after : kRoot;
  switch (data.ConsumeIntegralInRange<int>(0, 9)) {
    case 0: return Oid(after);                           // the same again
    case 1: oid.resize(data.ConsumeIntegralInRange<size_t>(0, oid.size())); return oid;  // shorter
    // A length of 0 is possible and leaves an empty OID to encode.
    case 2: oid.push_back(data.ConsumeIntegral<uint32_t>()); return oid;                 // deeper
    case 3: oid = kRoot; oid.back() += 1; oid.push_back(1); return oid;                 // the next column
    default: break;
  }
  // The bare column first gets a trailing 0, so the step below lands on instance 1, 2 or 3. From
  // instance 3 it goes on to 4, 5 or 6, which leaves gaps but keeps the order rising.
  if (oid.size() == kRoot.size()) oid.push_back(0);
  oid.back() += data.ConsumeIntegralInRange<uint32_t>(1, 3);
  return oid;
}

// Returns the content bytes and hands the matching tag back through type. The caller does the
// encoding.
std::string value(FuzzedDataProvider& data, uint8_t& type) {
  static const uint8_t kTypes[] = {ber::Integer,   ber::OctetString, ber::Null,       ber::ObjectId,     ber::IpAddress,
                                   ber::Counter32, ber::Gauge32,     ber::TimeTicks,  ber::Counter64,    ber::NoSuchObject,
                                   ber::NoSuchInstance, ber::EndOfMibView, 0x44 /* Opaque */, 0x30};
  type = data.ConsumeBool() ? ber::Integer : kTypes[data.ConsumeIntegralInRange<size_t>(0, std::size(kTypes) - 1)];
  // One time in four the content ignores the tag, so an integer may arrive with no bytes or with
  // twelve.
  if (data.ConsumeIntegralInRange<int>(0, 3) == 0) return data.ConsumeBytesAsString(data.ConsumeIntegralInRange<size_t>(0, 12));
  switch (type) {
    case ber::Integer: return ber::integer(data.ConsumeIntegral<int32_t>());
    case ber::OctetString: return data.ConsumeBytesAsString(data.ConsumeIntegralInRange<size_t>(0, 40));
    case ber::ObjectId: return ber::oid(nextOid(data, kRoot));
    case ber::Counter64: return ber::unsignedInteger(data.ConsumeIntegral<uint64_t>());
    case ber::Counter32:
    case ber::Gauge32:
    case ber::TimeTicks: return ber::unsignedInteger(data.ConsumeIntegral<uint32_t>());
    case ber::IpAddress: return data.ConsumeBytesAsString(4);
    // Null and the exception markers carry no content. The last two tags in the table also end up
    // empty here.
    default: return {};
  }
}

std::string mutate(FuzzedDataProvider& data, std::string datagram) {
  const int edits = data.ConsumeIntegralInRange<int>(1, 4);
  // The emptiness test is needed because a cut at 0 leaves nothing, and size() - 1 would then wrap
  // round to a huge range.
  for (int k = 0; k < edits && !datagram.empty(); ++k) {
    const size_t at = data.ConsumeIntegralInRange<size_t>(0, datagram.size() - 1);
    switch (data.ConsumeIntegralInRange<int>(0, 3)) {
      case 0: datagram[at] = static_cast<char>(data.ConsumeIntegral<uint8_t>()); break;
      case 1: datagram.resize(at); break;
      // Encoded lengths are not adjusted after an insertion, a removal or a cut, so the parser
      // meets lengths that disagree with the bytes present.
      case 2: datagram.insert(at, data.ConsumeBytesAsString(data.ConsumeIntegralInRange<size_t>(1, 8))); break;
      default: datagram.erase(at, 1); break;
    }
  }
  return datagram;
}

// State shared between the fuzz entry point and the responder's callback. It does not own the
// provider. Once the responder exists, only answer() draws from the provider.
struct Run {
  std::mutex mutex;
  FuzzedDataProvider* data = nullptr;
  int answers = 0;

  // The fuzzed datagrams for one request, then a well-formed end of the column, so that a reply
  // the manager rightly drops costs no time-out.
  std::vector<SnmpReply> answer(const SnmpRequest& request) {
    // Held for the whole answer so that two calls cannot mix their draws or miscount the answers.
    std::lock_guard lock(mutex);
    FuzzedDataProvider& d = *data;
    std::vector<SnmpReply> replies;
    const Oid start = request.oids.empty() ? kRoot : request.oids.front();
    // Bounds the walk: at most 399 requests get fuzzed datagrams, and later ones get just the
    // closing reply. The counter moves only while input remains, because the first test
    // short-circuits.
    if (d.remaining_bytes() > 0 && ++answers < 400) {
      const size_t count = d.ConsumeIntegralInRange<size_t>(1, 3);
      for (size_t c = 0; c < count; ++c) {
        std::string list;
        Oid oid = start;
        const size_t varbinds = d.ConsumeIntegralInRange<size_t>(0, 30);
        for (size_t v = 0; v < varbinds; ++v) {
          // Each OID builds on the one before, so a list mostly rises through the column, with an
          // occasional repeat or jump.
          oid = nextOid(d, oid);
          uint8_t type = ber::Integer;
          // Drawn in a statement of its own because value() sets type. Inside the encode call,
          // type could be read before it was set, as argument order is unspecified.
          const std::string content = value(d, type);
          list += ber::encode(ber::Sequence, ber::encode(ber::ObjectId, ber::oid(oid)) + ber::encode(type, content));
        }
        // One reply in eight gets a random request id, which the manager should normally not take
        // for its answer.
        const int64_t id = d.ConsumeIntegralInRange<int>(0, 7) == 0 ? d.ConsumeIntegral<int32_t>() : request.requestId;
        // One reply in six draws an error status, which may still be 0. The error index is drawn
        // regardless, so it can be non-zero without an error.
        const int64_t status = d.ConsumeIntegralInRange<int>(0, 5) == 0 ? d.ConsumeIntegralInRange<int>(0, 20) : 0;
        std::string datagram = message(request, id, status, d.ConsumeIntegralInRange<int>(0, 3), list);
        if (d.ConsumeIntegralInRange<int>(0, 3) == 0) datagram = mutate(d, std::move(datagram));
        replies.push_back(SnmpReply::bytes(std::move(datagram)));
      }
    }
    SnmpReply end;
    if (request.version == 0) {  // v1 has no end marker: noSuchName
      end.errorStatus = 2;
      // Error indexes count from 1, so this points at the single varbind, which echoes the
      // requested OID.
      end.errorIndex = 1;
      end.varbinds = {VarBind::of(start, ber::Null)};
    } else {
      end.varbinds = {VarBind::of(start, ber::EndOfMibView)};
    }
    replies.push_back(end);
    return replies;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  // Runs once per process, since the time-out is the same for every input. The port and
  // repetitions are set again each time.
  static const bool configured = [] {
    ::setenv("QUORVEL_SNMP_TIMEOUT", "1", 1);
    return true;
  }();
  (void)configured;
  FuzzedDataProvider data(bytes, size);
  const int version = data.ConsumeBool() ? 1 : 2;
  // One time in four the setting is 0, otherwise 1 to 30. It is drawn before the responder starts,
  // like the other choices here, so the callback has the rest of the input to itself.
  const int repetitions = data.ConsumeIntegralInRange<int>(0, 3) == 0 ? 0 : data.ConsumeIntegralInRange<int>(1, 30);
  const bool streamed = data.ConsumeBool();

  Run run;
  run.data = &data;
  // The callback holds a reference to run, so run is declared first and outlives the responder,
  // and its data pointer is set before a request can arrive.
  test::UdpResponder responder([&run](const SnmpRequest& r) { return run.answer(r); });
  ::setenv("QUORVEL_SNMP_PORT", std::to_string(responder.port()).c_str(), 1);
  ::setenv("QUORVEL_SNMP_MAX_REPETITIONS", std::to_string(repetitions).c_str(), 1);
  auto manager = snmp::makeNetSnmpManager();
  manager->setRemoteHost(u"127.0.0.1");
  manager->setCommunity(u"public");
  manager->setSNMPVersion(::quorvel::snmp::SnmpVersion{version});
  manager->setStoreWalkObjects(true);

  // Walked alone, or after ifIndex in one stream of both columns: each walk gives its own
  // column's objects or a numbered failure, as a walk of its own would.
  std::vector<std::string> columns{snmp::oidOf(snmp::kIfOperStatus)};
  if (streamed) {
    // ifIndex goes in front so that the plan and the loop below name the columns in the same
    // order.
    columns.insert(columns.begin(), snmp::oidOf(snmp::kIfIndex));
    manager->planWalks({fromUtf8(columns[0]), fromUtf8(columns[1])});
  }
  for (const std::string& column : columns) {
    try {
      manager->Walk(fromUtf8(column));
      const int16_t count = manager->ObjCount();
      require(count >= 0, "a walk's count is not negative");
      // Starts at the column itself, which sorts before its objects, so the first object passes
      // the same comparison as the rest.
      Oid last = parseOid(column);
      for (int16_t k = 0; k < count; ++k) {
        // Only objects of the column, in increasing order, each with an integer's value.
        const std::string id = toUtf8(manager->ObjId(k));
        // The dot keeps a longer number from passing as this column: "1.3.6.1.2.1.2.2.1.10.1"
        // starts with the ifIndex column's text but does not belong to it.
        require(id.starts_with(column + "."), "an object of the walked column", id);
        const Oid oid = parseOid(id);
        // Strictly greater, so the repeated OIDs that nextOid produces must not show up as second
        // objects.
        require(oid > last, "objects in increasing order", id);
        last = oid;
        const std::string value = toUtf8(manager->ObjValue(k));
        const size_t digits = value.starts_with('-') ? 1 : 0;
        // At least one digit must follow the optional minus: "-5" passes, while "", "-" and "+5"
        // fail.
        require(value.size() > digits && value.find_first_not_of("0123456789", digits) == std::string::npos,
                "an integer column's value is a number", value);
      }
      try {
        (void)manager->ObjValue(count);
        // Position count is the first one past the end, so after an empty walk this tries position
        // 0. The inner handler keeps the expected refusal from being taken for a failed walk.
        fail("ObjValue past the last object is refused");
      } catch (const Failure& f) {
        require(f.number() == snmp::manager_failure::IndexOutOfRange, "refused with its own number");
      }
    } catch (const Failure& f) {
      require(f.number() >= 1001 && f.number() <= 1099, "a walk fails with one of the manager's numbers",
              toUtf8(f.description()));
      // Objects received before the failure must not stay readable, or a caller could take a
      // partial column for a whole one.
      require(manager->ObjCount() == 0, "no objects after a failed walk");
      // A failed ifIndex walk ends the input, so the second column of the plan is then not walked.
      break;
    } catch (...) {
      fail("the walk threw something that is not a numbered failure");
    }
  }
  return 0;
}
