// JSON text exactly as a browser's JSON.stringify writes it, and the UTF-16 view of UTF-8 text
// that the page's string functions see. Fingerprints are computed over this text, so a byte of
// difference here would make the service and the page disagree about every item.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace vs {

using Json = nlohmann::ordered_json;

// Arrays and objects nested deeper than this are refused by every reader here, so that nothing
// that walks a value (stringify, compare, copy) meets a depth a client chose.
constexpr size_t kMaxJsonDepth = 64;

// Whether `text` opens more than kMaxJsonDepth arrays and objects inside one another (brackets
// inside strings do not count). A scan of the bytes, cheap enough to run before anything else.
bool json_too_deep(const std::string &text);

// JSON.parse(text): the parsed value, or a discarded value when the text is not JSON or nests
// deeper than kMaxJsonDepth. The same
// tree as Json::parse builds (a repeated key keeps its first place and its last value), built
// without copying: the library grows an ordered object member by member, and as its keys are
// const every growth copies the members' whole subtrees, which for a year of days is most of
// the work of a push.
Json js_parse(const std::string &text);

// JSON.stringify(value) without indentation: keys in insertion order, no white space. Walks the
// value with a stack of its own, so any depth is written without recursion.
std::string js_stringify(const Json &value);
void js_stringify_to(const Json &value, std::string &out);

// A string literal as JSON.stringify writes it (quotes included).
void js_quote_to(const std::string &utf8, std::string &out);

// A number as JavaScript's Number.prototype.toString writes it (NaN and infinities as null,
// which is what JSON.stringify does).
std::string js_number(double v);

// The events of a JSON text in order, numbers as the doubles JavaScript reads them. A handler
// returns false to stop reading.
class JsonEvents {
public:
  virtual ~JsonEvents() = default;
  virtual bool null() = 0;
  virtual bool boolean(bool v) = 0;
  virtual bool number(double v) = 0;
  virtual bool string(const std::string &v) = 0;
  virtual bool start_object() = 0;
  virtual bool key(const std::string &k) = 0;
  virtual bool end_object() = 0;
  virtual bool start_array() = 0;
  virtual bool end_array() = 0;
};

// Feeds the events of `text` to `to`: false when the text is not JSON (as JSON.parse would
// refuse it), nests deeper than kMaxJsonDepth, or the handler stopped.
bool read_json(const std::string &text, JsonEvents &to);

// Writes what it is fed as JSON.stringify writes the same value, without building it first.
// Repeated keys of an object are written as they come (JSON.parse would keep one of them).
class JsonWriter final : public JsonEvents {
public:
  explicit JsonWriter(std::string &out) : out_(out) {}
  bool null() override;
  bool boolean(bool v) override;
  bool number(double v) override;
  bool string(const std::string &v) override;
  bool start_object() override;
  bool key(const std::string &k) override;
  bool end_object() override;
  bool start_array() override;
  bool end_array() override;
  // Containers open; 0 once the value is whole.
  size_t depth() const { return open_.size(); }

private:
  void before_value();
  std::string &out_;
  // Per open container: whether it is an object, and whether it has had a member yet.
  struct Open {
    bool object;
    bool any;
  };
  std::vector<Open> open_;
};

// Number of UTF-16 code units of well-formed UTF-8 text (what String.length counts).
size_t utf16_length(const std::string &utf8);

} // namespace vs
