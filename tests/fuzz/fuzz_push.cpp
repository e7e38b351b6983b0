// Fuzzes the service's reading of a pushed state: any body is refused or read, never crashes;
// a body read holds day lists whose text is JSON as JSON.stringify writes it, each item's place
// in that text is the item's own JSON with its id, reading the text again gives it back, and a
// list merged with itself against its own fingerprints is itself; a refused day is named with its
// reason and never read as well.
#include "core/daylist.hpp"
#include "core/jstext.hpp"
#include "core/sync.hpp"
#include "core/validate.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void check(bool ok) {
  if (!ok)
    std::abort();
}

void check_list(const vs::DayList &list) {
  vs::Json j = vs::js_parse(list.text);
  check(j.is_array() && j.size() == list.items.size() && vs::js_stringify(j) == list.text);
  vs::FpMap own;
  for (size_t i = 0; i < list.items.size(); i++) {
    const vs::ListItem &it = list.items[i];
    check(list.item_text(it) == vs::js_stringify(j[i]));
    check(it.id == vs::item_id(j[i]) && !it.id.empty());
    own[it.id] = vs::fp_hash(list.item_text(it));
  }
  vs::DayList again;
  check(vs::read_day_list(list.text, again).empty() && again.text == list.text);
  check(vs::merge3(own, list, list).text == list.text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string body(reinterpret_cast<const char *>(data), size);
  vs::PushBody push;
  if (vs::parse_push(body, push).empty()) {
    for (const auto &d : push.days) {
      check(vs::is_day_key(d.first));
      check_list(d.second);
    }
    // A refused day is a day of the push that is not among those read, with its reason.
    for (const auto &r : push.refused) {
      check(vs::is_day_key(r.day) && !r.error.empty());
      for (const auto &d : push.days)
        check(d.first != r.day);
    }
  }
  vs::DayList list;
  if (vs::read_day_list(body, list).empty())
    check_list(list);
  return 0;
}
