// GetParamValue and SetParamValue: items "#KEY=value", keys matched without regard to case.
#include "params/params.h"

namespace quorvel {
namespace {

struct ItemPosition {
  size_t hash;        // position of the "#" that opens the item
  size_t valueBegin;  // first character of the value
  size_t valueEnd;    // the closing "#", or the end of the string
};

// Finds the first "#KEY=" in an upper-cased copy; positions in the copy are positions in the original.
bool findItem(TextView parameter, TextView key, ItemPosition& found, Text& searchKey) {
  const Text copy = upperCase(parameter);
  searchKey = trimBlanks(upperCase(key));
  const Text pattern = u"#" + searchKey + u"=";
  const size_t hash = copy.find(pattern);
  if (hash == Text::npos) return false;
  found.hash = hash;
  found.valueBegin = hash + searchKey.size() + 2;
  // From the value on: for every real key this is the next "#" after the item's own, and a key
  // that itself holds "#" cannot make the value end before it begins.
  const size_t next = copy.find(u'#', found.valueBegin);
  found.valueEnd = next == Text::npos ? copy.size() : next;
  return true;
}

}  // namespace

Text GetParamValue(TextView parameter, TextView key) {
  ItemPosition item{};
  Text searchKey;
  if (!findItem(parameter, key, item, searchKey)) return {};
  return Text(parameter.substr(item.valueBegin, item.valueEnd - item.valueBegin));
}

Text SetParamValue(TextView parameter, TextView key, TextView value) {
  ItemPosition item{};
  Text searchKey;
  if (!findItem(parameter, key, item, searchKey)) {
    Text result(parameter);
    if (result.empty() || result.back() != u'#') result.push_back(u'#');
    result += searchKey;
    result += u'=';
    result += value;
    result += u'#';
    return result;
  }
  Text result(parameter.substr(0, item.valueBegin));
  result += value;
  result += parameter.substr(item.valueEnd);
  return result;
}

Text SetParamValueAfter(TextView parameter, TextView key, TextView value, TextView afterKey) {
  ItemPosition item{};
  ItemPosition after{};
  Text searchKey;
  Text afterSearchKey;
  if (findItem(parameter, key, item, searchKey) || !findItem(parameter, afterKey, after, afterSearchKey) ||
      after.valueEnd == parameter.size())
    return SetParamValue(parameter, key, value);
  Text result(parameter.substr(0, after.valueEnd));
  result += u'#';
  result += searchKey;
  result += u'=';
  result += value;
  result += parameter.substr(after.valueEnd);
  return result;
}

}  // namespace quorvel
