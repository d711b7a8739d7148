/*
 * Turns the raw text of one browser message into an Incoming. readMessage refuses texts nested too
 * deeply, parses the rest, and repairs surrogate escapes for a second parse only when the first
 * has failed. A text that stays unreadable still becomes a failed reply if its leading id can be
 * read, and is dropped otherwise. A parsed object is sorted by its keys: an id makes it a reply,
 * else a method makes it an event. The field accessors all look members up through member().
 */
#include "browser/message.h"

#include <cctype>
#include <limits>

#include <fmt/format.h>

#include "base/json_parse.h"

namespace vesmo::browser {

namespace {

// Nesting deeper than this is refused before parsing: copying or printing
// such a value recurses once per level, and no message of the protocol
// comes near it.
constexpr size_t kMaxDepth = 1000;

// One constant null that lives on after the call, so member() can return a reference even when
// there is nothing to refer to.
const Json& nullJson() {
  static const Json v;
  return v;
}

// The code unit of a \uXXXX escape starting at raw[i] (the backslash).
std::optional<unsigned> escapedUnit(std::string_view raw, size_t i) {
  // The length test comes first because scan() also asks about i + 6, which may lie past the end.
  if (i + 6 > raw.size() || raw[i] != '\\' || raw[i + 1] != 'u') return std::nullopt;
  unsigned v = 0;
  for (size_t k = i + 2; k < i + 6; ++k) {
    char c = raw[k];
    v <<= 4;
    if (c >= '0' && c <= '9') v |= static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f') v |= static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') v |= static_cast<unsigned>(c - 'A' + 10);
    else return std::nullopt;
  }
  return v;
}

bool isHigh(unsigned u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLow(unsigned u) { return u >= 0xDC00 && u <= 0xDFFF; }

// One pass over the text: whether a string in it holds a lone surrogate
// escape and, when asked, the text with those escapes replaced.
struct Scan {
  bool loneSurrogate = false;
};

Scan scan(std::string_view raw, std::string* rewritten) {
  Scan s;
  bool inString = false;
  size_t i = 0;
  auto keep = [&](size_t n) {
    if (rewritten) rewritten->append(raw.substr(i, n));
    i += n;
  };
  while (i < raw.size()) {
    char c = raw[i];
    if (!inString) {
      if (c == '"') inString = true;
      keep(1);
      continue;
    }
    if (c == '"') {
      inString = false;
      keep(1);
      continue;
    }
    if (c != '\\') {
      keep(1);
      continue;
    }
    auto unit = escapedUnit(raw, i);
    if (!unit) {
      keep(std::min<size_t>(2, raw.size() - i));
      continue;
    }
    if (isHigh(*unit)) {
      auto next = escapedUnit(raw, i + 6);
      if (next && isLow(*next)) {
        keep(12);
        continue;
      }
    }
    if (isHigh(*unit) || isLow(*unit)) {
      s.loneSurrogate = true;
      // Six bytes replace six, so the rewritten text is as long as the original.
      if (rewritten) rewritten->append("\\ufffd");
      i += 6;
      continue;
    }
    keep(6);
  }
  return s;
}

// The id of a reply whose text could not be read, when it begins the way
// every reply of the browser begins: {"id":<digits>
std::optional<int64_t> leadingId(std::string_view raw) {
  size_t i = 0;
  while (i < raw.size() && std::isspace(static_cast<unsigned char>(raw[i]))) ++i;
  constexpr std::string_view kStart = "{\"id\":";
  if (raw.substr(i, kStart.size()) != kStart) return std::nullopt;
  i += kStart.size();
  int64_t id = 0;
  size_t digits = 0;
  // Eighteen digits always fit int64_t, so the sum cannot overflow.
  while (i < raw.size() && raw[i] >= '0' && raw[i] <= '9' && digits < 18) {
    id = id * 10 + (raw[i] - '0');
    ++i;
    ++digits;
  }
  // The number must be seen to end: in a text cut after {"id":12 more digits may have followed,
  // and 12 could fail the wrong call. A nineteenth digit is refused here too.
  if (digits == 0 || i >= raw.size() || (raw[i] != ',' && raw[i] != '}')) return std::nullopt;
  return id;
}

Incoming dropped(std::string why) {
  Incoming in;
  in.why = std::move(why);
  return in;
}

// A reply that could not be read: it fails its call, when its id is known.
Incoming unreadable(std::string_view raw, const std::string& why) {
  auto id = leadingId(raw);
  if (!id) return dropped(why);
  Incoming in;
  in.kind = Incoming::Kind::Reply;
  in.id = *id;
  in.error = "risposta del browser non leggibile (" + why + ")";
  return in;
}

std::string errorText(const Json& e) {
  if (e.is_string()) return e.get<std::string>();
  std::string message = field::str(e, "message", "errore sconosciuto");
  // With message "Not found" and code -5 this gives "Not found (-5)"; without an integer code the
  // message stands alone.
  if (auto code = field::integer(e, "code")) return fmt::format("{} ({})", message, *code);
  return message;
}

}  // namespace

namespace field {

// The result may point into obj, so it must not be used after obj is changed or destroyed.
const Json& member(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return nullJson();
  auto it = obj.find(key);
  return it == obj.end() ? nullJson() : *it;
}

std::string str(const Json& obj, std::string_view key, std::string_view def) {
  const Json& v = member(obj, key);
  return v.is_string() ? v.get<std::string>() : std::string(def);
}

std::optional<int64_t> integer(const Json& obj, std::string_view key) {
  const Json& v = member(obj, key);
  // Unsigned is tested first because is_number_integer() is true for it as well, and a value above
  // the int64_t maximum would come out wrong.
  if (v.is_number_unsigned()) {
    auto u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<int64_t>();
  return std::nullopt;
}

std::optional<double> number(const Json& obj, std::string_view key) {
  const Json& v = member(obj, key);
  if (!v.is_number()) return std::nullopt;
  return v.get<double>();
}

bool flag(const Json& obj, std::string_view key, bool def) {
  const Json& v = member(obj, key);
  return v.is_boolean() ? v.get<bool>() : def;
}

const Json& object(const Json& obj, std::string_view key) {
  static const Json empty = Json::object();
  const Json& v = member(obj, key);
  return v.is_object() ? v : empty;
}

const Json& array(const Json& obj, std::string_view key) {
  static const Json empty = Json::array();
  const Json& v = member(obj, key);
  return v.is_array() ? v : empty;
}

}  // namespace field

std::string replaceLoneSurrogates(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  scan(raw, &out);
  return out;
}

Incoming readMessage(std::string_view raw) {
  if (json::nestsDeeperThan(raw, kMaxDepth)) return unreadable(raw, json::tooDeepText(kMaxDepth));
  Json msg = Json::parse(raw, nullptr, false);
  // Strict parsing refuses a lone surrogate, so the scan is worth its pass only after a failure.
  if (msg.is_discarded() && scan(raw, nullptr).loneSurrogate) {
    msg = Json::parse(replaceLoneSurrogates(raw), nullptr, false);
  }
  if (msg.is_discarded()) return unreadable(raw, "JSON non valido");
  if (!msg.is_object()) return dropped("non è un oggetto");

  if (auto it = msg.find("id"); it != msg.end()) {
    auto id = field::integer(msg, "id");
    if (!id) return dropped("id non intero");
    Incoming in;
    in.kind = Incoming::Kind::Reply;
    in.id = *id;
    // An error key wins over any result, even when its value is null.
    if (auto e = msg.find("error"); e != msg.end()) {
      in.error = errorText(*e);
    } else if (auto r = msg.find("result"); r == msg.end()) {
      in.result = Json::object();
    } else if (r->is_object()) {
      // The move is sound because msg is local and not read again.
      in.result = std::move(*r);
    } else {
      in.error = "risposta del browser non valida (result non è un oggetto)";
    }
    return in;
  }

  auto m = msg.find("method");
  if (m == msg.end() || !m->is_string()) return dropped("né risposta né evento");
  Incoming in;
  in.kind = Incoming::Kind::Event;
  in.method = m->get<std::string>();
  if (auto sid = msg.find("sessionId"); sid != msg.end()) {
    // Falling back to "" would pass the event off as the browser's own.
    if (!sid->is_string()) return dropped("evento " + in.method + " con sessionId non valido");
    in.sessionId = sid->get<std::string>();
  }
  if (auto p = msg.find("params"); p == msg.end()) {
    in.params = Json::object();
  } else if (p->is_object()) {
    in.params = std::move(*p);
  } else {
    return dropped("evento " + in.method + " con params non valido");
  }
  return in;
}

}  // namespace vesmo::browser
