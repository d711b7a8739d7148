// Reading what the browser sends.
//
// A message from the browser is untrusted input: a renderer that misbehaves,
// a protocol change or a cut string must never end the program. Every field
// is read through the accessors of `field`, which give the value when it is
// there with the right type and a default otherwise; readMessage() turns one
// raw message into a reply, an event, or a reason to drop it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vesmo::browser {

using Json = nlohmann::json;

// The largest message we accept: far above the largest legitimate one (a
// downloaded file as base64, a few tens of megabytes). A peer that sends
// more without ending the message ends the connection.
inline constexpr size_t kMaxMessageBytes = size_t{256} << 20;

namespace field {
// The member `key` of `obj`; null when obj is not an object or has no such member.
const Json& member(const Json& obj, std::string_view key);
// The member when it is a string, else `def`.
std::string str(const Json& obj, std::string_view key, std::string_view def = "");
// The member when it is an integer that fits int64_t.
std::optional<int64_t> integer(const Json& obj, std::string_view key);
// The member when it is a number (integer or not).
std::optional<double> number(const Json& obj, std::string_view key);
// The member when it is a boolean, else `def`.
bool flag(const Json& obj, std::string_view key, bool def = false);
// The member when it is an object, else an empty object.
const Json& object(const Json& obj, std::string_view key);
// The member when it is an array, else an empty array.
const Json& array(const Json& obj, std::string_view key);
}  // namespace field

// Lone UTF-16 surrogate escapes (\ud83d without its pair, as text cut in
// the middle of an emoji) written as \ufffd, which a strict reader accepts.
// Everything else is left as it is.
std::string replaceLoneSurrogates(std::string_view raw);

// One message, read.
struct Incoming {
  enum class Kind { Reply, Event, Dropped };
  Kind kind = Kind::Dropped;
  // Reply: the id; then either the result (always an object) or, when the
  // browser answered with an error or the reply could not be read, the
  // error's text ("<message> (<code>)").
  int64_t id = 0;
  Json result;
  std::optional<std::string> error;
  // Event: its method, its session ("" = the browser) and its parameters
  // (always an object).
  std::string method;
  std::string sessionId;
  Json params;
  // Dropped: why, for the trace.
  std::string why;
};

Incoming readMessage(std::string_view raw);

}  // namespace vesmo::browser
