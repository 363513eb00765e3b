// A small tree of values (the shape of a JSON document) that the info command
// fills once and prints either as JSON or as indented text, so that both
// forms always say the same.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qev {

struct Value {
  enum class Kind : uint8_t { Null, Bool, Int, Text, List, Object };

  Kind kind = Kind::Null;
  bool boolean = false;
  int64_t integer = 0;
  std::string text;  // raw bytes; escaped only when printed
  std::vector<Value> items;
  std::vector<std::pair<std::string, Value>> members;

  static Value null() { return Value{}; }
  static Value of_bool(bool b);
  static Value of_int(int64_t i);
  static Value of_text(std::string_view s);
  static Value list();
  static Value object();

  // Appends a member (objects) and returns the stored value.
  Value& add(std::string key, Value v);
  // Appends an item (lists) and returns the stored value.
  Value& push(Value v);
};

// The whole tree as one JSON object, two-space indented, ending in a newline.
std::string value_to_json(const Value& v);
// The tree as indented "key: value" lines for people.
std::string value_to_text(const Value& v);

// One JSON string literal. Bytes that form valid UTF-8 pass through; any
// other byte is taken as the Latin-1 character of the same number.
void json_append_string(std::string& out, std::string_view bytes);
// The bytes as UTF-8: valid UTF-8 passes; any other byte is taken as the
// Latin-1 character of the same number.
std::string text_as_utf8(std::string_view bytes);
// Text for a terminal: valid UTF-8 passes, control characters and stray
// bytes become \n, \t or \xNN escapes.
void text_append_escaped(std::string& out, std::string_view bytes);

}  // namespace qev
