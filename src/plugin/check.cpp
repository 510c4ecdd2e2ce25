// qx_docheck's steps: read the parameter string, poll, decide, store the status, report.
#include <new>

#include "com/variant.h"
#include "common/failure.h"
#include "common/library_values.h"
#include "common/numbers.h"
#include "common/step_label.h"
#include "common/trace.h"
#include "core/parameters.h"
#include "plugin/duvozeviz.h"
#include "plugin/local_time.h"

namespace quorvel::plugin {

// Runs in the check's turn and with the object's lock held (qx_docheck).
bool duvozeviz::runCheck() {
  StepLabel step;
  bool outcome = false;
  try {
    step.at(10);
    step.at(40);
    const com::Variant hostname = qx_hostname;  // converted to text when the poll is called

    // Read item by item, each under its own step; the parameter is converted anew for each.
    const auto parameter = [this] { return com::variantToText(*qx_parameter); };
    using core::Key;

    step.at(50);
    const bool includeTotal = core::flagItem(parameter(), Key::IncludeTotal);
    step.at(60);
    const bool reset = core::flagItem(parameter(), Key::Reset);
    step.at(70);
    DebugTrace(reset ? u"reset = TRUE" : u"reset = FALSE");
    step.at(80);
    const Text portTypes = core::item(parameter(), Key::PortTypes);
    step.at(90);
    const Text version = core::item(parameter(), Key::Version);
    step.at(100);
    const Text community = core::item(parameter(), Key::Community);
    step.at(110);
    const Text range = core::item(parameter(), Key::Range);
    step.at(120);
    const Text user = core::item(parameter(), Key::User);
    step.at(130);
    const Text password = core::passwordItem(parameter(), Key::AuthPassword);
    step.at(140);
    const double authentication = core::numberItem(parameter(), Key::AuthProtocol);
    step.at(150);
    const double encryption = core::numberItem(parameter(), Key::PrivAlgorithm);
    step.at(160);
    const Text privPassword = core::passwordItem(parameter(), Key::PrivPassword);
    step.at(170);
    const bool debug = core::flagItem(parameter(), Key::Debug);
    step.at(180);
    const Text previousStatus = core::item(parameter(), Key::Status);
    const Text previousIndexes = core::item(parameter(), Key::Indexes);

    step.at(190);
    Text newStatus;
    Text newIndexes;
    const Text host = com::variantToText(*hostname);
    const int16_t auth16 = roundToInt16(authentication);
    const int16_t enc16 = roundToInt16(encryption);
    const Text report = form_->snmp_getData(host, version, community, user, password, auth16, enc16, privPassword,
                                            portTypes, range, previousStatus, newStatus, debug, previousIndexes,
                                            newIndexes);
    const int32_t visited = nrPortsInRange();
    const int32_t selected = nrPortsSelected();

    // The poll says whether it failed: a change report whose first interface is named
    // "ERR uplink" reads like a failure text and is none.
    step.at(200);
    if (form_->pollFailed) {
      step.at(210);
      step.at(220);
      outcome = false;
      step.at(230);
      qx_result = com::Variant::fromText(report);
      step.at(240);
      setCurrentParameter(parameter());
      step.at(250);
      return outcome;
    }

    // The interface of each position is always stored with the status list, right after it.
    const auto store = [&] {
      qx_parameter = com::Variant::fromText(core::withRemembered(parameter(), newStatus, newIndexes));
    };
    step.at(290);
    if (!previousStatus.empty()) {
      step.at(300);
      // Compared interface by interface (the table changed), the report is what tells.
      if (form_->comparedByInterface ? report.empty() : previousStatus == newStatus) {
        step.at(310);
        outcome = true;
      } else {
        step.at(330);
        outcome = false;
        step.at(340);
        if (reset) {
          step.at(350);
          store();
        }
      }
    } else {
      step.at(390);
      outcome = true;
      step.at(400);
      store();
    }

    step.at(420);
    Text result;
    if (!report.empty()) {
      if (portTypes == u"ALL") {
        step.at(440);
        result = includeTotal ? trimmedNumber(selected) + u" interfaces - " + report : report;
      } else {
        step.at(460);
        result = includeTotal ? trimmedNumber(visited) + u" interfaces (" + trimmedNumber(selected) + u") - " + report
                              : report;
      }
    } else if (portTypes == u"ALL") {
      step.at(500);
      result = trimmedNumber(selected) + u" interfaces";
    } else {
      step.at(520);
      result = trimmedNumber(visited) + u" interfaces (" + trimmedNumber(selected) + u")";
    }
    qx_result = com::Variant::fromText(result);

    step.at(550);
    setCurrentParameter(parameter());
    step.at(560);
    // The date is read and written in the locale's words only for a trace that keeps it.
    if (traceWanted()) DebugTrace(u"COM CHECK: RES: " + result);
    step.at(570);
    if (traceWanted()) DebugTrace(u"COM CHECK: OUT: " + generalDateTimeNow());
    step.at(580);
    return outcome;
  } catch (const Failure& failure) {
    return failurePath(step.label(), failure);
  } catch (const std::bad_alloc&) {
    return failurePath(step.label(), Failure::outOfMemory());
  } catch (...) {
    return failurePath(step.label(), Failure::internalError());
  }
}

bool duvozeviz::failurePath(int step, const Failure& failure) {
  const Text result =
      u"ERR: " + failure.description() + u" (" + trimmedNumber(failure.number()) + u") at " + trimmedNumber(step);
  qx_result = com::Variant::fromText(result);
  DebugTrace(u"ERROR " + result);
  try {
    setCurrentParameter(com::variantToText(*qx_parameter));
  } catch (...) {
    // A parameter without a text form (step 50) leaves CurrentParameter as it was.
  }
  return false;
}

}  // namespace quorvel::plugin
