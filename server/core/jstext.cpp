/*
 * Reads JSON text two ways and writes it back in JavaScript's layout. js_parse drives the
 * library's SAX parser into Builder, which keeps one Frame per open container and moves each
 * finished value into its parent. read_json drives EventSax, which forwards the same events to a
 * JsonEvents handler with numbers as doubles. Both refuse non-finite numbers and nesting past
 * kMaxJsonDepth. On output, JsonWriter and js_stringify_to share js_quote_to and js_number, so
 * streamed and built values print byte for byte alike.
 */
#include "core/jstext.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace vs {

namespace {

// Builds the tree from the parser's events. An object's members are gathered in a list whose
// keys are not const (so growing it moves them) and go into the object once, at its end, with
// room made for all of them first.
class Builder final : public nlohmann::json_sax<Json> {
public:
  // Set by the one value that arrives with no frame open, which is the whole document.
  Json root;

  bool null() override { return value(Json(nullptr)); }
  bool boolean(bool v) override { return value(Json(v)); }
  bool number_integer(number_integer_t v) override { return value(Json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return value(Json(v)); }
  // As the library's parser: a number too large for a double is an error.
  bool number_float(number_float_t v, const string_t &) override {
    // A non-finite double, such as the one read from 1e400, makes the handler return false, and
    // sax_parse then fails.
    return std::isfinite(v) && value(Json(v));
  }
  bool string(string_t &v) override { return value(Json(std::move(v))); }
  bool binary(binary_t &v) override { return value(Json::binary(std::move(v))); }
  bool start_object(std::size_t) override {
    // Checked before pushing, so at most kMaxJsonDepth frames exist and the 65th nested opener
    // fails the parse.
    if (frames_.size() >= kMaxJsonDepth)
      return false;
    frames_.emplace_back();
    frames_.back().object = true;
    return true;
  }
  bool key(string_t &k) override {
    // The key waits in the frame until its value arrives through value().
    frames_.back().key = std::move(k);
    return true;
  }
  bool end_object() override {
    Frame f = std::move(frames_.back());
    frames_.pop_back();
    Json obj = Json::object();
    auto &m = obj.get_ref<Json::object_t &>();
    m.reserve(f.members.size());
    // Assignment by key makes a repeated key overwrite the value while keeping its first position.
    for (auto &kv : f.members)
      m[std::move(kv.first)] = std::move(kv.second);
    return value(std::move(obj));
  }
  bool start_array(std::size_t) override {
    if (frames_.size() >= kMaxJsonDepth)
      return false;
    frames_.emplace_back();
    frames_.back().items = Json::array();
    return true;
  }
  bool end_array() override {
    Json arr = std::move(frames_.back().items);
    frames_.pop_back();
    return value(std::move(arr));
  }
  bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &) override {
    return false;
  }

private:
  struct Frame {
    bool object = false;
    std::string key;
    std::vector<std::pair<std::string, Json>> members;
    Json items;
  };

  // Routes a finished value: to root when no container is open, paired with the pending key inside
  // an object, or appended inside an array.
  bool value(Json v) {
    if (frames_.empty())
      root = std::move(v);
    else if (frames_.back().object)
      frames_.back().members.emplace_back(std::move(frames_.back().key), std::move(v));
    else
      frames_.back().items.get_ref<Json::array_t &>().push_back(std::move(v));
    return true;
  }

  std::vector<Frame> frames_;
};

// Hands the library's parser events on as JsonEvents.
class EventSax final : public nlohmann::json_sax<Json> {
public:
  explicit EventSax(JsonEvents &to) : to_(to) {}
  bool null() override { return to_.null(); }
  bool boolean(bool v) override { return to_.boolean(v); }
  bool number_integer(number_integer_t v) override { return to_.number(static_cast<double>(v)); }
  bool number_unsigned(number_unsigned_t v) override { return to_.number(static_cast<double>(v)); }
  bool number_float(number_float_t v, const string_t &) override { return std::isfinite(v) && to_.number(v); }
  bool string(string_t &v) override { return to_.string(v); }
  bool binary(binary_t &) override { return false; }
  // Refuses the opener that would make kMaxJsonDepth + 1 containers open.
  bool start_object(std::size_t) override { return ++depth_ <= kMaxJsonDepth && to_.start_object(); }
  bool key(string_t &k) override { return to_.key(k); }
  bool end_object() override {
    depth_--;
    return to_.end_object();
  }
  bool start_array(std::size_t) override { return ++depth_ <= kMaxJsonDepth && to_.start_array(); }
  bool end_array() override {
    depth_--;
    return to_.end_array();
  }
  bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &) override {
    return false;
  }

private:
  JsonEvents &to_;
  size_t depth_ = 0;
};

} // namespace

// Example: with the limit at 64, a text 65 arrays deep returns true on the 65th '['. A '[' inside
// a string is skipped, so it adds nothing.
bool json_too_deep(const std::string &text) {
  size_t depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); i++) {
    const char c = text[i];
    if (in_string) {
      // The backslash skips the escaped character, so an escaped quote does not end the string.
      if (c == '\\')
        i++;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxJsonDepth)
        return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      depth--;
    }
  }
  return false;
}

bool read_json(const std::string &text, JsonEvents &to) {
  EventSax sax(to);
  // The final true makes sax_parse require that the input end after the value.
  return Json::sax_parse(text, &sax, nlohmann::json::input_format_t::json, true);
}

// Adds the comma between array elements. Inside an object key() writes the comma, so a value after
// a key gets none.
void JsonWriter::before_value() {
  if (!open_.empty() && !open_.back().object) {
    if (open_.back().any)
      out_.push_back(',');
    open_.back().any = true;
  }
}

bool JsonWriter::null() {
  before_value();
  out_ += "null";
  return true;
}

bool JsonWriter::boolean(bool v) {
  before_value();
  out_ += v ? "true" : "false";
  return true;
}

bool JsonWriter::number(double v) {
  before_value();
  out_ += js_number(v);
  return true;
}

bool JsonWriter::string(const std::string &v) {
  before_value();
  js_quote_to(v, out_);
  return true;
}

bool JsonWriter::start_object() {
  before_value();
  out_.push_back('{');
  open_.push_back({true, false});
  return true;
}

// Assumes an object is open. The first member gets no comma and each later one gets a leading
// comma.
bool JsonWriter::key(const std::string &k) {
  if (open_.back().any)
    out_.push_back(',');
  open_.back().any = true;
  js_quote_to(k, out_);
  out_.push_back(':');
  return true;
}

bool JsonWriter::end_object() {
  open_.pop_back();
  out_.push_back('}');
  return true;
}

bool JsonWriter::start_array() {
  before_value();
  out_.push_back('[');
  open_.push_back({false, false});
  return true;
}

bool JsonWriter::end_array() {
  open_.pop_back();
  out_.push_back(']');
  return true;
}

// On failure the partly built tree is dropped and a discarded value is returned; it is neither
// array nor object, so checks like is_array fail on it.
Json js_parse(const std::string &text) {
  Builder b;
  if (!Json::sax_parse(text, &b, nlohmann::json::input_format_t::json, true))
    return Json(Json::value_t::discarded);
  return std::move(b.root);
}

void js_quote_to(const std::string &s, std::string &out) {
  static const char hex[] = "0123456789abcdef";
  out.push_back('"');
  size_t run = 0; // start of the bytes not yet written, which need no escape
  for (size_t i = 0; i < s.size(); i++) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // Bytes from 0x20 up, every UTF-8 byte included, pass through unescaped. Only quotes,
    // backslashes and control bytes break the run.
    if (c >= 0x20 && c != '"' && c != '\\')
      continue;
    out.append(s, run, i - run);
    run = i + 1;
    switch (c) {
    case '"':
      out += "\\\"";
      break;
    case '\\':
      out += "\\\\";
      break;
    case '\b':
      out += "\\b";
      break;
    case '\f':
      out += "\\f";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\r':
      out += "\\r";
      break;
    case '\t':
      out += "\\t";
      break;
    default:
      out += "\\u00";
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  out.append(s, run, std::string::npos);
  out.push_back('"');
}

// Shortest digits that read back as the same double, then JavaScript's layout rules: plain
// digits for exponents from -7 to 20, otherwise d.ddde+N.
std::string js_number(double v) {
  if (std::isnan(v) || std::isinf(v))
    return "null";
  if (v == 0)
    return "0";
  char buf[40];
  int prec = 1;
  // Tries 1 to 17 significant digits and stops at the first that round-trips, since 17 digits
  // always suffice for a double. Example: 0.1 round-trips at one digit as 1e-01.
  for (; prec <= 17; prec++) {
    std::snprintf(buf, sizeof buf, "%.*e", prec - 1, v);
    if (std::strtod(buf, nullptr) == v)
      break;
  }
  // buf is [-]d[.ddd]e[+-]x
  std::string s(buf);
  bool neg = s[0] == '-';
  if (neg)
    s.erase(0, 1);
  size_t e = s.find('e');
  int exp = std::atoi(s.c_str() + e + 1);
  std::string digits;
  for (size_t i = 0; i < e; i++)
    if (s[i] != '.')
      digits.push_back(s[i]);
  // Trailing zeros are dropped so that k counts significant digits; 100 gives digits "1" and exp
  // 2.
  while (digits.size() > 1 && digits.back() == '0')
    digits.pop_back();
  int k = static_cast<int>(digits.size());
  int n = exp + 1; // position of the decimal point after the first n digits
  std::string r;
  // Example traces: 100 has k=1 and n=3, giving "100"; 1.5 has k=2 and n=1, giving "1.5"; 0.001
  // has n=-2, giving "0.001"; 1e21 has n=22, giving "1e+21".
  if (k <= n && n <= 21) {
    r = digits + std::string(static_cast<size_t>(n - k), '0');
  } else if (0 < n && n <= 21) {
    r = digits.substr(0, static_cast<size_t>(n)) + "." + digits.substr(static_cast<size_t>(n));
  } else if (-6 < n && n <= 0) {
    r = "0." + std::string(static_cast<size_t>(-n), '0') + digits;
  } else {
    r = digits.substr(0, 1);
    if (k > 1)
      r += "." + digits.substr(1);
    r += (n - 1 >= 0 ? "e+" : "e-") + std::to_string(std::abs(n - 1));
  }
  return neg ? "-" + r : r;
}

namespace {

// A scalar's text; containers are written by js_stringify_to's own walk.
void scalar_to(const Json &v, std::string &out) {
  switch (v.type()) {
  case Json::value_t::boolean:
    out += v.get<bool>() ? "true" : "false";
    break;
  case Json::value_t::number_integer:
    out += js_number(static_cast<double>(v.get<int64_t>()));
    break;
  case Json::value_t::number_unsigned:
    out += js_number(static_cast<double>(v.get<uint64_t>()));
    break;
  case Json::value_t::number_float:
    out += js_number(v.get<double>());
    break;
  case Json::value_t::string:
    js_quote_to(v.get_ref<const std::string &>(), out);
    break;
  default: // null, discarded, binary
    out += "null";
    break;
  }
}

} // namespace

void js_stringify_to(const Json &v, std::string &out) {
  // One entry per open container: the container and where its walk stands.
  struct Open {
    const Json *value;
    Json::const_iterator at;
  };
  std::vector<Open> open;
  const Json *next = &v;
  // Each pass either emits the pending value or advances the top container by one member, so
  // nesting lives on the open vector and not on the call stack.
  for (;;) {
    if (next) {
      if (next->is_object() || next->is_array()) {
        out.push_back(next->is_object() ? '{' : '[');
        open.push_back({next, next->cbegin()});
      } else {
        scalar_to(*next, out);
      }
      next = nullptr;
    }
    if (open.empty())
      return;
    Open &top = open.back();
    if (top.at == top.value->cend()) {
      out.push_back(top.value->is_object() ? '}' : ']');
      open.pop_back();
      continue;
    }
    // A comma comes before every member except the first of its container.
    if (top.at != top.value->cbegin())
      out.push_back(',');
    if (top.value->is_object()) {
      js_quote_to(top.at.key(), out);
      out.push_back(':');
    }
    next = &*top.at;
    ++top.at;
  }
}

std::string js_stringify(const Json &value) {
  std::string out;
  js_stringify_to(value, out);
  return out;
}

// Each non-continuation byte starts a character. A lead byte of 0xF0 or above starts a
// supplementary character, which UTF-16 stores as two units. Example: "a" plus one four-byte
// character is 5 bytes and has length 3.
size_t utf16_length(const std::string &s) {
  size_t n = 0;
  for (unsigned char c : s) {
    if ((c & 0xC0) != 0x80)
      n += (c >= 0xF0) ? 2 : 1;
  }
  return n;
}

} // namespace vs
