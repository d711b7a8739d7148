/*
 * Serializes a JSON value to text, either on one line or indented by two spaces per level.
 * compact() and indented() both start the recursive write(), which appends to one shared output
 * string and passes scalars to writeNumber and writeString. Object keys and quoteString() go
 * through the same string escaping as values.
 */
#include "base/json.h"

#include <cmath>

#include <fmt/format.h>

#include "base/utf8.h"

namespace vesmo::json {
namespace {

void writeString(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '<':
        case '>':
        case '&':
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
          break;
        default:
          if (c < 0x20) {
            out += "\\u00";
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
          } else {
            out.push_back(static_cast<char>(c));
          }
      }
      i++;
      continue;
    }
    auto [cp, len] = utf8::decode(s.substr(i));
    if (cp == utf8::kInvalid) {
      out += "\\ufffd";
      // Each undecodable byte becomes one replacement character, and decoding resumes at the next
      // byte.
      i += 1;
      continue;
    }
    // These line and paragraph separators are legal in JSON strings, but older JavaScript treats
    // them as line ends inside a literal.
    if (cp == 0x2028 || cp == 0x2029) {
      out += cp == 0x2028 ? "\\u2028" : "\\u2029";
    } else {
      out.append(s.substr(i, len));
    }
    i += len;
  }
  out.push_back('"');
}

void writeNumber(std::string& out, const Value& v) {
  if (v.is_number_integer()) {
    // is_number_integer() holds for both signed and unsigned values. Reading an unsigned one above
    // the int64_t maximum as signed would turn it negative.
    if (v.is_number_unsigned()) out += fmt::format("{}", v.get<uint64_t>());
    else out += fmt::format("{}", v.get<int64_t>());
    return;
  }
  double d = v.get<double>();
  // JSON has no notation for infinity or NaN.
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  // Whole values below 1e21 are written without point or exponent: 2.0 gives 2 and 1e20 gives all
  // 21 digits. Others take the shortest form that reads back the same, such as 0.5 or 1e+21.
  if (d == std::floor(d) && std::fabs(d) < 1e21) {
    out += fmt::format("{:.0f}", d);
  } else {
    out += fmt::format("{}", d);
  }
}

void write(std::string& out, const Value& v, bool indent, int depth) {
  // Does nothing in compact mode, so one code path serves both layouts.
  auto newline = [&](int d) {
    if (!indent) return;
    out.push_back('\n');
    out.append(static_cast<size_t>(d) * 2, ' ');
  };
  switch (v.type()) {
    case Value::value_t::null:
    case Value::value_t::discarded: out += "null"; break;
    case Value::value_t::boolean: out += v.get<bool>() ? "true" : "false"; break;
    case Value::value_t::number_integer:
    case Value::value_t::number_unsigned:
    case Value::value_t::number_float: writeNumber(out, v); break;
    case Value::value_t::string: writeString(out, v.get_ref<const std::string&>()); break;
    case Value::value_t::binary: out += "null"; break;
    case Value::value_t::array: {
      // Empty arrays and objects stay on one line even when indenting; the general path would put
      // a line break between the brackets.
      if (v.empty()) {
        out += "[]";
        break;
      }
      out.push_back('[');
      bool first = true;
      for (const auto& item : v) {
        if (!first) out.push_back(',');
        first = false;
        newline(depth + 1);
        write(out, item, indent, depth + 1);
      }
      // Uses depth rather than depth + 1 so the closing bracket lines up with the line that opened
      // it.
      newline(depth);
      out.push_back(']');
      break;
    }
    case Value::value_t::object: {
      if (v.empty()) {
        out += "{}";
        break;
      }
      out.push_back('{');
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out.push_back(',');
        first = false;
        newline(depth + 1);
        writeString(out, it.key());
        out += indent ? ": " : ":";
        write(out, it.value(), indent, depth + 1);
      }
      newline(depth);
      out.push_back('}');
      break;
    }
  }
}

}  // namespace

std::string compact(const Value& v) {
  std::string out;
  write(out, v, false, 0);
  return out;
}

std::string indented(const Value& v) {
  std::string out;
  write(out, v, true, 0);
  return out;
}

std::string quoteString(std::string_view s) {
  std::string out;
  writeString(out, s);
  return out;
}

}  // namespace vesmo::json
