// Fuzzes the service's JSON readers and writer with deep and wide values: no input crashes them
// (no recursion on a depth the input chooses), the byte scan that refuses deep bodies agrees with
// the parser, what is read is written back as it reads, and a value of any depth is written.
//
// An input whose first byte is even is a text as it stands. Otherwise its bytes are pairs that
// build one: the first of a pair picks a piece, the second how many times it repeats, so a short
// input reaches tens of thousands of levels or members.
#include "core/jstext.hpp"
#include "core/validate.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void check(bool ok) {
  if (!ok)
    std::abort();
}

constexpr size_t kMaxText = 200000;

std::string build(const uint8_t *data, size_t size) {
  std::string out;
  for (size_t i = 1; i + 1 < size && out.size() < kMaxText; i += 2) {
    const size_t n = data[i + 1];
    auto repeat = [&](const char *piece, size_t times) {
      for (size_t k = 0; k < times && out.size() < kMaxText; k++)
        out += piece;
    };
    switch (data[i] % 8) {
    case 0:
      repeat("[", n * 256 + 1);
      break;
    case 1:
      repeat("{\"k\":", n * 64 + 1);
      break;
    case 2:
      repeat("]", n * 256 + 1);
      break;
    case 3:
      repeat("}", n * 64 + 1);
      break;
    case 4:
      repeat("1,", n * 64 + 1);
      break;
    case 5:
      out += "\"[{\\\"[\"";
      break;
    case 6: // a balanced array of that depth
      repeat("[", n + 1);
      repeat("]", n + 1);
      break;
    default: // a wide array
      out += "[";
      repeat("{\"a\":[]},", n * 32);
      out += "0]";
      break;
    }
  }
  return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0)
    return 0;
  const std::string text =
      data[0] % 2 == 0 ? std::string(reinterpret_cast<const char *>(data) + 1, size - 1) : build(data, size);

  const bool deep = vs::json_too_deep(text);
  const bool valid = vs::Json::accept(text);
  vs::Json v = vs::js_parse(text);
  // What the scan finds too deep the parser refuses too; what the parser takes is valid JSON.
  if (deep)
    check(v.is_discarded());
  if (!v.is_discarded()) {
    check(valid && !deep);
    const std::string once = vs::js_stringify(v);
    check(vs::js_stringify(vs::js_parse(once)) == once);
  }
  vs::PushBody push;
  vs::parse_push(text, push);

  // A value nested as deep as the input asks (up to about 64,000 levels), built, written and
  // freed without recursion.
  if (data[0] % 4 != 1)
    return 0;
  const size_t depth = static_cast<size_t>(data[size - 1] % 128) * 500 + 1;
  vs::Json root = vs::Json::array();
  vs::Json *at = &root;
  for (size_t k = 1; k < depth; k++)
    at = &at->emplace_back(vs::Json::array());
  check(vs::js_stringify(root).size() == 2 * depth);
  return 0;
}
