// qx_docheck's steps: read the parameter string, poll, decide, store the status, report.
#include <new>

#include "com/variant.h"
#include "common/failure.h"
#include "common/library_values.h"
#include "common/numbers.h"
#include "common/trace.h"
#include "params/base64.h"
#include "params/params.h"
#include "plugin/duvozeviz.h"
#include "plugin/local_time.h"

namespace quorvel::plugin {

// Runs in the check's turn and with the object's lock held (qx_docheck).
bool duvozeviz::runCheck() {
  // Set ahead of the work it covers and declared outside the try, so the handlers can report where
  // the check stopped. Keep the numbers when moving code: they appear in the result text.
  int step = 0;
  bool outcome = false;
  try {
    step = 10;
    step = 40;
    const com::Variant hostname = qx_hostname;  // converted to text when the poll is called

    // Reads qx_parameter afresh on every call, so the calls after a store see the new status list.
    // A missing key reads as empty text, which leaves the "T" switches off.
    const auto parameter = [this] { return com::variantToText(*qx_parameter); };
    const auto read = [&](const char16_t* key) { return GetParamValue(parameter(), key); };

    step = 50;
    const bool includeTotal = read(u"ITNP") == u"T";
    step = 60;
    const bool reset = read(u"RPS") == u"T";
    step = 70;
    DebugTrace(Text(u"reset = ") + (reset ? u"TRUE" : u"FALSE"));
    step = 80;
    const Text portTypes = read(u"PTYPE");
    step = 90;
    const Text version = read(u"SVER");
    step = 100;
    const Text community = read(u"COMS");
    step = 110;
    const Text range = read(u"IRG");
    step = 120;
    const Text user = read(u"USR");
    step = 130;
    // Base64Decode throws when a group starts with "=", which ends the check with "at 130" in its
    // result. A missing item decodes to an empty password.
    const Text password = Base64Decode(read(u"PWD"));
    step = 140;
    const double authentication = leadingNumber(read(u"AUP"));
    step = 150;
    const double encryption = leadingNumber(read(u"ENP"));
    step = 160;
    const Text privPassword = Base64Decode(read(u"PRP"));
    step = 170;
    const bool debug = read(u"DBG") == u"T";
    step = 180;
    // Taken before anything is stored, as the comparison below needs the old list. Empty means
    // that no earlier check left one.
    const Text previousStatus = read(u"@@PSTAT");

    step = 190;
    Text newStatus;
    // The host name copied at step 40 is converted here, so a failure in that conversion is
    // reported as step 190.
    const Text host = com::variantToText(*hostname);
    const int16_t auth16 = roundToInt16(authentication);
    const int16_t enc16 = roundToInt16(encryption);
    const Text report = form_->snmp_getData(host, version, community, user, password, auth16, enc16, privPassword,
                                            portTypes, range, previousStatus, newStatus, debug);
    const int32_t visited = nrPortsInRange();
    const int32_t selected = nrPortsSelected();

    // The poll says whether it failed: a change report whose first interface is named
    // "ERR uplink" reads like a failure text and is none.
    step = 200;
    // Returns before the status is compared or stored, so the remembered list survives a failed
    // poll and the next check compares with it. The report becomes the result as it is, without
    // interface counts.
    if (form_->pollFailed) {
      step = 210;
      step = 220;
      outcome = false;
      step = 230;
      qx_result = com::Variant::fromText(report);
      step = 240;
      setCurrentParameter(parameter());
      step = 250;
      return outcome;
    }

    step = 290;
    if (!previousStatus.empty()) {
      step = 300;
      // Nothing is stored when the lists are equal, as the remembered one already holds the same
      // text.
      if (previousStatus == newStatus) {
        step = 310;
        outcome = true;
      } else {
        step = 330;
        outcome = false;
        step = 340;
        // With RPS=T the new list becomes the baseline, so a change fails one check: "112" then
        // "122" fails, and another "122" passes. Otherwise "112" stays remembered and checks go on
        // failing until the status returns to it.
        if (reset) {
          step = 350;
          qx_parameter = com::Variant::fromText(SetParamValue(parameter(), u"@@PSTAT", newStatus));
        }
      }
    } else {
      // With nothing to compare, the check passes and its list becomes the baseline. SetParamValue
      // appends the missing item: "#A=1#" with "112" becomes "#A=1#@@PSTAT=112#".
      step = 390;
      outcome = true;
      step = 400;
      qx_parameter = com::Variant::fromText(SetParamValue(parameter(), u"@@PSTAT", newStatus));
    }

    step = 420;
    Text result;
    // A change report carries the counts only with ITNP=T, while an empty report is replaced by
    // them in either case. For port types other than ALL, 24 visited and 20 selected give "24
    // interfaces (20)".
    if (!report.empty()) {
      if (portTypes == u"ALL") {
        step = 440;
        result = includeTotal ? trimmedNumber(selected) + u" interfaces - " + report : report;
      } else {
        step = 460;
        result = includeTotal ? trimmedNumber(visited) + u" interfaces (" + trimmedNumber(selected) + u") - " + report
                              : report;
      }
    } else if (portTypes == u"ALL") {
      step = 500;
      result = trimmedNumber(selected) + u" interfaces";
    } else {
      step = 520;
      result = trimmedNumber(visited) + u" interfaces (" + trimmedNumber(selected) + u")";
    }
    qx_result = com::Variant::fromText(result);

    step = 550;
    // Comes after the store, so CurrentParameter includes a status list written above.
    setCurrentParameter(parameter());
    step = 560;
    DebugTrace(u"COM CHECK: RES: " + result);
    step = 570;
    DebugTrace(u"COM CHECK: OUT: " + generalDateTimeNow());
    step = 580;
    return outcome;
  } catch (const Failure& failure) {
    // A Failure keeps its own number and text; the handlers below give fixed ones to whatever else
    // is thrown.
    return failurePath(step, failure.number(), failure.description());
  } catch (const std::bad_alloc&) {
    return failurePath(step, 7, u"Out of memory");
  } catch (...) {
    return failurePath(step, 51, u"Internal error");
  }
}

// Failure 7 during the poll gives "ERR: Out of memory (7) at 190". The result is set before the
// parameter is touched, so the text stands even if that conversion throws. A changed status also
// returns false; the result text tells the two apart.
bool duvozeviz::failurePath(int step, int32_t number, const Text& description) {
  const Text result = u"ERR: " + description + u" (" + trimmedNumber(number) + u") at " + trimmedNumber(step);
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
