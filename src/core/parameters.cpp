// The parameter string's keys and the reading and writing of its items.
#include "core/parameters.h"

#include "common/numbers.h"
#include "params/base64.h"
#include "params/params.h"

namespace quorvel::core {

// Maps each Key to its name in the parameter string and builds the item readers and writers on
// that mapping. Reads and single-item changes go through GetParamValue and SetParamValue, while
// formatParameters writes a whole configuration from a CheckParameters. Passwords are base64 in
// the string and clear in the struct, so passwordItem decodes what formatParameters encoded.
TextView keyName(Key key) {
  switch (key) {
    case Key::PortTypes: return u"PTYPE";
    case Key::IncludeTotal: return u"ITNP";
    case Key::Version: return u"SVER";
    case Key::Reset: return u"RPS";
    case Key::Community: return u"COMS";
    case Key::Range: return u"IRG";
    case Key::User: return u"USR";
    case Key::AuthPassword: return u"PWD";
    case Key::AuthProtocol: return u"AUP";
    case Key::PrivPassword: return u"PRP";
    case Key::PrivAlgorithm: return u"ENP";
    case Key::Debug: return u"DBG";
    case Key::FormatVersion: return u"SWPCV";
    case Key::Status: return u"@@PSTAT";
    case Key::Indexes: return u"@@PIDX";
    case Key::CheckId: return u"CHECKID";
    case Key::AdminStatus: return u"@@PADM";
    case Key::Uptime: return u"@@PUPT";
    case Key::CheckedAt: return u"@@PTIME";
    case Key::NameHashes: return u"@@PNAME";
    case Key::Seen: return u"@@PSEEN";
    case Key::Repetitions: return u"@@PREP";
  }
  return u"";
}

Text item(TextView parameter, Key key) { return GetParamValue(parameter, keyName(key)); }

// Anything but "T" is false, a missing item included.
bool flagItem(TextView parameter, Key key) { return item(parameter, key) == u"T"; }

double numberItem(TextView parameter, Key key) { return leadingNumber(item(parameter, key)); }

Text passwordItem(TextView parameter, Key key) { return Base64Decode(item(parameter, key)); }

Text withItem(TextView parameter, Key key, TextView value) { return SetParamValue(parameter, keyName(key), value); }

Text withRemembered(TextView parameter, TextView status, TextView indexes) {
  // The status is written first, so that its item is there for the indexes to be placed after.
  const Text withStatus = withItem(parameter, Key::Status, status);
  return SetParamValueAfter(withStatus, keyName(Key::Indexes), indexes, keyName(Key::Status));
}

Text formatParameters(const CheckParameters& p, Secrets secrets) {
  const bool withSecrets = secrets == Secrets::Included;
  const auto flag = [](bool on) { return Text(on ? u"T" : u"F"); };
  Text text;
  // Each item brings only its leading "#", which also ends the item before it; the return adds the
  // last one. Port types "6" without the total begin "#PTYPE=6#ITNP=F".
  const auto add = [&text](Key key, const Text& value) {
    text += u'#';
    text += keyName(key);
    text += u'=';
    text += value;
  };
  add(Key::PortTypes, p.portTypes);
  add(Key::IncludeTotal, flag(p.includeTotal));
  add(Key::Version, p.version);
  add(Key::Reset, flag(p.reset));
  // A secret left out still writes its key with an empty value, so the sequence of items is the
  // same in both forms.
  add(Key::Community, withSecrets ? p.community : Text());
  add(Key::Range, p.range);
  add(Key::User, p.user);
  // Left out, the password is not encoded at all; the item is simply empty.
  add(Key::AuthPassword, withSecrets ? Base64Encode(p.authPassword) : Text());
  add(Key::AuthProtocol, trimmedNumber(p.authProtocol));
  add(Key::PrivPassword, withSecrets ? Base64Encode(p.privPassword) : Text());
  add(Key::PrivAlgorithm, trimmedNumber(p.privAlgorithm));
  add(Key::Debug, flag(p.debug));
  add(Key::FormatVersion, u"1");
  return text + u'#';
}

}  // namespace quorvel::core
