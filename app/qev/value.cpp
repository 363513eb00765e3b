/*
 * Builds a small tree of values (null, bool, integer, text, list, object) and prints it either as
 * indented JSON or as readable "key: value" lines. The factories set the kind. add and push append
 * a child and return a reference to the stored copy, so nested values can be filled in place. Both
 * printers walk the tree recursively. Bytes that are not well-formed UTF-8, and control
 * characters, are escaped on the way out, so JSON stays valid and a terminal gets no raw controls.
 */
#include "app/qev/value.h"

#include <cstdio>

namespace qev {

Value Value::of_bool(bool b) {
  Value v;
  v.kind = Kind::Bool;
  v.boolean = b;
  return v;
}

Value Value::of_int(int64_t i) {
  Value v;
  v.kind = Kind::Int;
  v.integer = i;
  return v;
}

Value Value::of_text(std::string_view s) {
  Value v;
  v.kind = Kind::Text;
  v.text = std::string(s);
  return v;
}

Value Value::list() {
  Value v;
  v.kind = Kind::List;
  return v;
}

Value Value::object() {
  Value v;
  v.kind = Kind::Object;
  return v;
}

Value& Value::add(std::string key, Value v) {
  members.emplace_back(std::move(key), std::move(v));
  return members.back().second;
}

Value& Value::push(Value v) {
  items.push_back(std::move(v));
  return items.back();
}

namespace {

// Length of the well-formed UTF-8 sequence starting at s[i] (no overlong
// forms, no surrogates, nothing above U+10FFFF), or 0 when there is none.
size_t utf8_sequence_length(std::string_view s, size_t i) {
  auto at = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  const uint8_t b0 = at(i);
  if (b0 < 0x80) return 1;
  size_t n;
  // The lead byte narrows the second byte: after E0 it must be A0 or more (shorter forms are
  // overlong), after ED at most 9F (surrogates), after F0 at least 90, and after F4 at most 8F
  // (above U+10FFFF). C0, C1 and F5 upward are never lead bytes.
  uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  // A sequence cut off by the end of s counts as malformed; for example, E2 82 AC gives 3, but E2
  // 82 at the end gives 0.
  if (i + n > s.size()) return 0;
  if (at(i + 1) < lo || at(i + 1) > hi) return 0;
  for (size_t k = 2; k < n; ++k) {
    if (at(i + k) < 0x80 || at(i + k) > 0xBF) return 0;
  }
  return n;
}

void append_hex_escape(std::string& out, const char* format, unsigned value) {
  char buf[8];
  std::snprintf(buf, sizeof buf, format, value);
  out += buf;
}

void append_json(std::string& out, const Value& v, int indent);

void newline_indent(std::string& out, int indent) {
  out += '\n';
  out.append(static_cast<size_t>(indent), ' ');
}

// indent is the column of the line the value starts on. Children go on new lines at indent + 2 and
// the closing bracket goes back at indent, so [1, 2] at 0 prints "[", "  1,", "  2", "]". Empty
// lists and objects stay on one line.
void append_json(std::string& out, const Value& v, int indent) {
  switch (v.kind) {
    case Value::Kind::Null:
      out += "null";
      break;
    case Value::Kind::Bool:
      out += v.boolean ? "true" : "false";
      break;
    case Value::Kind::Int:
      out += std::to_string(v.integer);
      break;
    case Value::Kind::Text:
      json_append_string(out, v.text);
      break;
    case Value::Kind::List:
      if (v.items.empty()) {
        out += "[]";
        break;
      }
      out += '[';
      for (size_t i = 0; i < v.items.size(); ++i) {
        if (i != 0) out += ',';
        newline_indent(out, indent + 2);
        append_json(out, v.items[i], indent + 2);
      }
      newline_indent(out, indent);
      out += ']';
      break;
    case Value::Kind::Object:
      if (v.members.empty()) {
        out += "{}";
        break;
      }
      out += '{';
      for (size_t i = 0; i < v.members.size(); ++i) {
        if (i != 0) out += ',';
        newline_indent(out, indent + 2);
        json_append_string(out, v.members[i].first);
        out += ": ";
        append_json(out, v.members[i].second, indent + 2);
      }
      newline_indent(out, indent);
      out += '}';
      break;
  }
}

bool is_scalar(const Value& v) { return v.kind != Value::Kind::List && v.kind != Value::Kind::Object; }

// For example, "song_length" is shown as "song length".
std::string key_label(const std::string& key) {
  std::string label = key;
  for (char& c : label) {
    if (c == '_') c = ' ';
  }
  return label;
}

void append_scalar_text(std::string& out, const Value& v) {
  switch (v.kind) {
    case Value::Kind::Null:
      out += "none";
      break;
    case Value::Kind::Bool:
      out += v.boolean ? "yes" : "no";
      break;
    case Value::Kind::Int:
      out += std::to_string(v.integer);
      break;
    case Value::Kind::Text:
      text_append_escaped(out, v.text);
      break;
    default:
      break;
  }
}

// A small record of plain values reads best on one line.
bool fits_one_line(const Value& v) {
  // Up to four plain members qualify; for example, {rows: 64, speed: 6} is printed by
  // append_one_line as "rows 64, speed 6".
  if (v.kind != Value::Kind::Object || v.members.size() > 4) return false;
  for (const auto& m : v.members) {
    if (!is_scalar(m.second)) return false;
  }
  return true;
}

void append_one_line(std::string& out, const Value& v) {
  for (size_t i = 0; i < v.members.size(); ++i) {
    if (i != 0) out += ", ";
    out += key_label(v.members[i].first);
    out += ' ';
    append_scalar_text(out, v.members[i].second);
  }
}

void append_members_text(std::string& out, const Value& object, int indent, bool first_inline);

// One "key: ..." entry at the given indentation; first_inline means the
// caller has already written the indentation (after a list's "- ").
void append_member_text(std::string& out, const std::string& key, const Value& v, int indent, bool first_inline) {
  // An empty object or list prints "none", and a list of plain values goes on the key's line
  // joined by ", ". Any other list puts each item on its own "- " line two columns in, with an
  // object's first member right after the "- " and the rest four columns in.
  if (!first_inline) out.append(static_cast<size_t>(indent), ' ');
  out += key_label(key);
  out += ':';
  if (is_scalar(v)) {
    out += ' ';
    append_scalar_text(out, v);
    out += '\n';
    return;
  }
  if (v.kind == Value::Kind::Object) {
    if (v.members.empty()) {
      out += " none\n";
      return;
    }
    if (fits_one_line(v)) {
      out += ' ';
      append_one_line(out, v);
      out += '\n';
      return;
    }
    out += '\n';
    append_members_text(out, v, indent + 2, false);
    return;
  }
  // A list.
  if (v.items.empty()) {
    out += " none\n";
    return;
  }
  bool all_scalar = true;
  for (const Value& item : v.items) all_scalar = all_scalar && is_scalar(item);
  if (all_scalar) {
    out += ' ';
    for (size_t i = 0; i < v.items.size(); ++i) {
      if (i != 0) out += ", ";
      append_scalar_text(out, v.items[i]);
    }
    out += '\n';
    return;
  }
  out += '\n';
  for (const Value& item : v.items) {
    out.append(static_cast<size_t>(indent + 2), ' ');
    out += "- ";
    if (is_scalar(item)) {
      append_scalar_text(out, item);
      out += '\n';
    } else if (fits_one_line(item)) {
      append_one_line(out, item);
      out += '\n';
    } else if (item.kind == Value::Kind::Object && !item.members.empty()) {
      append_members_text(out, item, indent + 4, true);
    } else {
      out += "none\n";
    }
  }
}

void append_members_text(std::string& out, const Value& object, int indent, bool first_inline) {
  for (size_t i = 0; i < object.members.size(); ++i) {
    append_member_text(out, object.members[i].first, object.members[i].second, indent, first_inline && i == 0);
  }
}

}  // namespace

std::string text_as_utf8(std::string_view s) {
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    const size_t n = utf8_sequence_length(s, i);
    if (n == 0) {
      // A byte that starts no valid sequence is written as the two-byte encoding of the code point
      // with its value; for example, E9 becomes C3 A9, so the result is always well-formed.
      const auto b = static_cast<uint8_t>(s[i++]);
      out += static_cast<char>(0xC0 | (b >> 6));
      out += static_cast<char>(0x80 | (b & 0x3F));
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

void json_append_string(std::string& out, std::string_view s) {
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<uint8_t>(s[i]);
    switch (b) {
      case '"': out += "\\\""; ++i; continue;
      case '\\': out += "\\\\"; ++i; continue;
      case '\b': out += "\\b"; ++i; continue;
      case '\f': out += "\\f"; ++i; continue;
      case '\n': out += "\\n"; ++i; continue;
      case '\r': out += "\\r"; ++i; continue;
      case '\t': out += "\\t"; ++i; continue;
      default: break;
    }
    if (b < 0x20 || b == 0x7F) {
      append_hex_escape(out, "\\u%04x", b);
      ++i;
      continue;
    }
    const size_t n = utf8_sequence_length(s, i);
    if (n == 0) {
      append_hex_escape(out, "\\u%04x", b);
      ++i;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  out += '"';
}

// Newline and tab get their short escapes; other controls, DEL and any byte outside a well-formed
// sequence become \xNN.
void text_append_escaped(std::string& out, std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<uint8_t>(s[i]);
    if (b == '\n') {
      out += "\\n";
      ++i;
    } else if (b == '\t') {
      out += "\\t";
      ++i;
    } else if (b < 0x20 || b == 0x7F) {
      append_hex_escape(out, "\\x%02x", b);
      ++i;
    } else if (const size_t n = utf8_sequence_length(s, i); n == 0) {
      append_hex_escape(out, "\\x%02x", b);
      ++i;
    } else if (n == 2 && b == 0xC2 && static_cast<uint8_t>(s[i + 1]) < 0xA0) {
      // The C1 controls (U+0080 to U+009F) can steer a terminal too.
      append_hex_escape(out, "\\x%02x", b);
      append_hex_escape(out, "\\x%02x", static_cast<uint8_t>(s[i + 1]));
      i += 2;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
}

std::string value_to_json(const Value& v) {
  std::string out;
  append_json(out, v, 0);
  out += '\n';
  return out;
}

// An object's members start at column 0; a bare scalar stands on its own line, and a top-level
// list is printed as the member "items".
std::string value_to_text(const Value& v) {
  std::string out;
  if (v.kind == Value::Kind::Object) {
    append_members_text(out, v, 0, false);
  } else if (is_scalar(v)) {
    append_scalar_text(out, v);
    out += '\n';
  } else {
    append_member_text(out, "items", v, 0, false);
  }
  return out;
}

}  // namespace qev
