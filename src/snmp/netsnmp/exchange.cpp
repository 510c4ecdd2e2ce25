// One request and its answer within the operation's bound, and the SNMPv3 engine discovery.
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "snmp/manager_failures.h"
#include "snmp/netsnmp/manager.h"

namespace quorvel::snmp::netsnmp {
namespace {

namespace mf = manager_failure;

// Reports that net-snmp answers by resynchronising are followed this many times per request,
// then ignored until the operation's bound: an agent that sends them in a loop cannot hold a
// check longer than its Timeout.
constexpr int kResyncsPerRequest = 2;

std::string reportName(int report) {
  switch (report) {
    case SNMPERR_NOT_IN_TIME_WINDOW: return "notInTimeWindow";
    case SNMPERR_UNKNOWN_ENG_ID: return "unknownEngineID";
    default: return snmp_api_errstring(report);
  }
}

// An error of the user-based security model: net-snmp hands the callback a message that failed
// its checks (a wrong digest, an undecryptable part) with one of these in the session's error.
bool securityModelError(int error) { return error <= SNMPERR_USM_GENERICERROR && error >= SNMPERR_USM_DECRYPTIONERROR; }

// Until the agent has answered anything, ten sends share one Timeout: with a fifth of the
// datagrams lost, a request then fails about once in ten million times (with four sends it was
// once in 625, about one check of the 52-interface switch in a hundred).
constexpr int kSendsPerTimeout = 10;
// A retransmission due this close to the bound is not sent: its answer could not count.
constexpr auto kBoundMargin = std::chrono::milliseconds(2);

// The request in flight that `reqid` answers and that has no answer yet.
Waiting::InFlight* waitingFor(Waiting& w, long reqid) {
  for (Waiting::InFlight& f : w.inFlight)
    if (f.requestId == reqid && !f.answer) return &f;
  return nullptr;
}

}  // namespace

// The session's callback for every request (net-snmp calls it from inside snmp_sess_read2).
// Returning 0 leaves the request waiting, as if the datagram had not come.
int onSessionEvent(int operation, netsnmp_session* session, int, netsnmp_pdu* pdu, void* magic) {
  auto& w = *static_cast<Waiting*>(magic);
  const bool waiting = std::any_of(w.inFlight.begin(), w.inFlight.end(), [](const auto& f) { return !f.answer; });
  if (operation != NETSNMP_CALLBACK_OP_RECEIVED_MESSAGE || pdu == nullptr || !waiting) return 1;
  // A message that failed the security checks is no answer, whatever it holds.
  if (session != nullptr && securityModelError(session->s_snmp_errno)) return 1;
  if (pdu->command == SNMP_MSG_REPORT && pdu->version == SNMP_VERSION_3) {
    if (w.probe) {
      w.inFlight.front().answer.reset(snmp_clone_pdu(pdu));
      return 1;
    }
    // net-snmp follows notInTimeWindow itself, as often as the session's retries allow; what
    // reaches here is past that.
    const int report = snmpv3_get_report_type(pdu);
    if (report == SNMPERR_NOT_IN_TIME_WINDOW) {
      w.ignoredReport = report;
      return 0;
    }
    if (report == SNMPERR_UNKNOWN_ENG_ID) {
      w.engineResync = true;
      return 0;
    }
    w.endingReport = report;
    return 1;
  }
  // Anything but the agent's response to a request in flight is a stray and is dropped: another
  // PDU type (a report outside SNMPv3 included) or another request id. Every send of a request
  // carries its id, so the answer to any of them counts.
  Waiting::InFlight* answered = pdu->command == SNMP_MSG_RESPONSE ? waitingFor(w, pdu->reqid) : nullptr;
  if (answered == nullptr) return 0;
  answered->answer.reset(snmp_clone_pdu(pdu));
  return 1;
}

Clock::time_point NetSnmpManager::bound(const Operation& operation) const {
  return operation.heardFromAgent ? *operation.deadline : std::min(*operation.deadline, *operation.silence);
}

// An agent that has answered is slow sooner than lossy: a request of its goes again only after
// twice the longest its answers have taken (at least a tenth of the Timeout; an answer is timed
// from its request's latest send, so that a lost datagram's wait does not count as the agent's
// and lengthen every wait after it), and each resend
// waits twice as long as the one before, up to a fifth of the Timeout (or that longest answer
// twice over). So a busy agent is not buried under copies of what it is working on, while a
// fifth of the datagrams lost still leaves some ten sends within the bound of a stream. Until it
// has answered a request (strays, reports and damaged datagrams are no answer), nothing tells a
// slow agent from a lost datagram: a resend every tenth.
Clock::duration NetSnmpManager::resendAfter(const Operation& operation, Clock::duration before, uint64_t sends) const {
  const Clock::duration tenth = std::chrono::microseconds(static_cast<int64_t>(settings_.timeout) * 1000000 / kSendsPerTimeout);
  if (!operation.answered) return tenth;
  const Clock::duration answer = 2 * operation.longestAnswer;
  if (sends <= 1) return std::max(tenth, answer);
  return std::min(2 * before, std::max(2 * tenth, answer));
}

void NetSnmpManager::noteAnswer(Operation& operation, Clock::time_point latest) {
  operation.heardFromAgent = true;
  operation.answered = true;
  operation.longestAnswer = std::max(operation.longestAnswer, Clock::now() - latest);
}

// The failure at the operation's bound. An agent that answered, but not to the end, is not an
// agent that never answered; and a datagram of the agent's that failed authentication tells a
// wrong password or protocol, whichever agent sent it.
Failure NetSnmpManager::boundFailure(const Operation& operation) const {
  if (operation.authenticationFailed) return managerFailure(mf::AuthenticationFailure);
  if (!operation.heardFromAgent) return managerFailure(mf::Timeout, std::to_string(settings_.timeout));
  const std::string cause =
      operation.ignoredReport ? "the agent kept answering with " + reportName(operation.ignoredReport) + " reports" : "";
  return operationTimeout(operation.name, settings_.timeout * operation.columns, cause);
}

// Sends a copy of `request` (net-snmp frees what it sends; the copy keeps the request's id) and
// returns its id; the first send of the operation starts the bound.
long NetSnmpManager::send(void* session, const netsnmp_pdu& request, Operation& operation) {
  Pdu copy(snmp_clone_pdu(const_cast<netsnmp_pdu*>(&request)));
  if (!copy) throw managerFailure(mf::EngineFailure, "out of memory");
  if (!operation.deadline) {
    const auto now = Clock::now();
    operation.deadline = now + std::chrono::seconds(static_cast<int64_t>(settings_.timeout) * operation.columns);
    operation.silence = now + std::chrono::seconds(settings_.timeout);
    // A check's whole time bounds every operation in it, its own bound or not.
    if (options_.deadline) {
      operation.deadline = std::min(*operation.deadline, *options_.deadline);
      operation.silence = std::min(*operation.silence, *options_.deadline);
    }
  }
  const int id = snmp_sess_async_send(session, copy.get(), nullptr, nullptr);
  if (id == 0) throw sendFailure(session);
  copy.release();
  return id;
}

// Waits until a datagram comes or `until`, and lets net-snmp take in what came. A datagram of the
// agent's that failed authentication is remembered: at the bound it tells a wrong password or
// protocol, whichever agent sent it.
void NetSnmpManager::waitForDatagram(void* session, Operation& operation, Clock::time_point until) {
  const netsnmp_transport* transport = snmp_sess_transport(session);
  if (transport == nullptr || transport->sock < 0) throw managerFailure(mf::EngineFailure, "no socket");
  const int socket = transport->sock;
  auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(until - Clock::now());
  if (wait.count() < 0) wait = {};
  const timespec limit{static_cast<time_t>(wait.count() / 1000000000), static_cast<long>(wait.count() % 1000000000)};
  pollfd descriptor{socket, POLLIN, 0};
  const int ready = ::ppoll(&descriptor, 1, &limit, nullptr);
  if (ready < 0 && errno != EINTR) throw managerFailure(mf::EngineFailure, std::strerror(errno));
  if (ready <= 0) return;
  const Wire& wire = wireOf(session);
  const uint64_t fromAgent = wire.fromAgent;
  const uint32_t wrongDigests = snmp_get_statistic(STAT_USMSTATSWRONGDIGESTS);
  LargeFdSet readable(socket);
  NETSNMP_LARGE_FD_SET(socket, readable.get());
  snmp_sess_read2(session, readable.get());
  if (wire.fromAgent != fromAgent) {
    operation.heardFromAgent = true;
    counter_.answers += wire.fromAgent - fromAgent;
  }
  if (snmp_get_statistic(STAT_USMSTATSWRONGDIGESTS) != wrongDigests) operation.authenticationFailed = true;
}

// The bounded exchange: sends `request` (one PDU, any number of bindings) and returns the
// matching, authenticated answer from the agent's own address and port: a response, or for a
// probe the agent's report. Stray, forged and corrupted datagrams are dropped and the wait goes
// on, with retransmissions as resendAfter spaces them; resynchronising reports are followed at
// most twice per request; any other report ends the operation with its failure. Nothing waits
// past the operation's deadline, which its first send set: there the operation fails.
Pdu NetSnmpManager::exchange(void* session, const netsnmp_pdu& request, Operation& operation, bool probe) {
  ++counter_.requests;
  counter_.mostInFlight = std::max<uint64_t>(counter_.mostInFlight, 1);
  const Wire& wire = wireOf(session);
  const uint64_t before = wire.datagrams;
  struct Retransmissions {
    RequestCounter& counter;
    const Wire& wire;
    uint64_t before;
    ~Retransmissions() {
      if (wire.datagrams - before > 1) counter.retransmissions += wire.datagrams - before - 1;
    }
  } retransmissions{counter_, wire, before};

  waiting_ = Waiting{};
  waiting_.probe = probe;
  waiting_.inFlight.emplace_back();
  // The callback may run until the session is closed; nothing it writes outlives the exchange.
  struct Done {
    Waiting& waiting;
    ~Done() { waiting.inFlight.clear(); }
  } done{waiting_};
  Waiting::InFlight& flight = waiting_.inFlight.front();

  // net-snmp answers a notInTimeWindow report by sending the request again at once, while the
  // request's retries allow it: the retries left are the follows left to this request.
  netsnmp_session* settings = snmp_sess_session(session);
  uint64_t sends = 0;
  uint64_t engineResyncs = 0;
  const auto followsLeft = [&] {
    const uint64_t follows = (wire.datagrams - before - sends) + engineResyncs;
    return probe ? 0 : std::max<int64_t>(0, kResyncsPerRequest - static_cast<int64_t>(follows));
  };
  Clock::time_point latest{};
  const auto sendCopy = [&] {
    settings->retries = static_cast<int>(followsLeft()) - 1;
    flight.requestId = send(session, request, operation);
    latest = Clock::now();
    ++sends;
  };

  sendCopy();
  Clock::duration interval = resendAfter(operation, {}, sends);
  auto retransmission = latest + interval;
  for (;;) {
    settings->retries = static_cast<int>(followsLeft()) - 1;
    if (waiting_.ignoredReport) operation.ignoredReport = waiting_.ignoredReport;
    if (flight.answer) {
      noteAnswer(operation, latest);
      return std::move(flight.answer);
    }
    if (waiting_.endingReport) throw sessionFailure(waiting_.endingReport);
    const auto now = Clock::now();
    const auto limit = bound(operation);
    if (now >= limit) throw boundFailure(operation);
    if (waiting_.engineResync) {
      waiting_.engineResync = false;
      if (followsLeft() > 0) {
        ++engineResyncs;
        sendCopy();
      } else {
        operation.ignoredReport = SNMPERR_UNKNOWN_ENG_ID;
      }
      continue;
    }
    if (now >= retransmission && limit - now > kBoundMargin) {
      sendCopy();
      interval = resendAfter(operation, interval, sends);
      retransmission = now + interval;
      continue;
    }
    waitForDatagram(session, operation, retransmission < limit - kBoundMargin ? retransmission : limit);
  }
}

// The first send of a flight; its answer is waited for among the others'.
void NetSnmpManager::launch(void* session, Flight& flight, Operation& operation) {
  ++counter_.requests;
  flight.requestId = send(session, *flight.request, operation);
  flight.sends = 1;
  flight.latest = Clock::now();
  flight.wait = resendAfter(operation, {}, 1);
  flight.due = flight.latest + flight.wait;
  waiting_.inFlight.push_back({flight.requestId, nullptr});
  counter_.mostInFlight = std::max<uint64_t>(counter_.mostInFlight, waiting_.inFlight.size());
}

void NetSnmpManager::abandon(std::vector<Flight>& flights, size_t stream) {
  const auto flight = std::find_if(flights.begin(), flights.end(), [&](const Flight& f) { return f.stream == stream; });
  if (flight == flights.end()) return;
  counter_.retransmissions += flight->sends - 1;
  std::erase_if(waiting_.inFlight, [&](const Waiting::InFlight& w) { return w.requestId == flight->requestId; });
  flights.erase(flight);
}

// The exchange of several requests at once (SNMPv2c: no reports to follow): each is resent on its
// own schedule, an answer from the agent's own address and port with its id counts, and nothing
// waits past the operation's bound.
std::vector<std::pair<size_t, Pdu>> NetSnmpManager::land(void* session, std::vector<Flight>& flights,
                                                         Operation& operation) {
  for (;;) {
    std::vector<std::pair<size_t, Pdu>> answered;
    const Clock::time_point now = Clock::now();
    for (auto flight = flights.begin(); flight != flights.end();) {
      const auto w = std::find_if(waiting_.inFlight.begin(), waiting_.inFlight.end(),
                                  [&](const Waiting::InFlight& f) { return f.requestId == flight->requestId; });
      if (w == waiting_.inFlight.end() || !w->answer) {
        ++flight;
        continue;
      }
      noteAnswer(operation, flight->latest);
      counter_.retransmissions += flight->sends - 1;
      answered.emplace_back(flight->stream, std::move(w->answer));
      waiting_.inFlight.erase(w);
      flight = flights.erase(flight);
    }
    if (!answered.empty() || flights.empty()) return answered;
    const Clock::time_point limit = bound(operation);
    if (now >= limit) throw boundFailure(operation);
    Clock::time_point next = limit;
    for (Flight& flight : flights) {
      if (now >= flight.due && limit - now > kBoundMargin) {
        send(session, *flight.request, operation);
        flight.latest = now;
        ++flight.sends;
        flight.wait = resendAfter(operation, flight.wait, flight.sends);
        flight.due = now + flight.wait;
      }
      next = std::min(next, flight.due);
    }
    waitForDatagram(session, operation, next < limit - kBoundMargin ? next : limit);
  }
}

// RFC 3414's discovery: an unauthenticated, empty request, answered with a report that names
// the agent's engine.
std::vector<u_char> NetSnmpManager::discoverEngine(Operation& operation) {
  Session session = open(true);
  Pdu probe(snmp_pdu_create(SNMP_MSG_GET));
  if (!probe) throw managerFailure(mf::EngineFailure, "out of memory");
  probe->version = SNMP_VERSION_3;
  probe->securityModel = USM_SEC_MODEL_NUMBER;
  probe->securityLevel = SNMP_SEC_LEVEL_NOAUTH;
  probe->securityName = ::strdup("");
  probe->securityNameLen = 0;
  Pdu answer = exchange(session.get(), *probe, operation, true);
  if (answer->securityEngineID == nullptr || answer->securityEngineIDLen == 0)
    throw managerFailure(mf::EmptyEngineId);
  return {answer->securityEngineID, answer->securityEngineID + answer->securityEngineIDLen};
}

void NetSnmpManager::Discover() {
  forgetPlan();
  const RequestReport report{*this, "Discover"};
  std::lock_guard lock(engineMutex());
  engineId_.clear();
  Operation operation{"the discovery"};
  engineId_ = discoverEngine(operation);
}

}  // namespace quorvel::snmp::netsnmp
