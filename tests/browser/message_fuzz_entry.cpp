#include "message_fuzz_entry.h"

#include <string_view>

#include "browser/message.h"

namespace vesmo::browser {

void readMessageForFuzzing(const uint8_t* data, size_t size) {
  std::string_view raw(reinterpret_cast<const char*>(data), size);
  (void)replaceLoneSurrogates(raw);
  Incoming in = readMessage(raw);
  const Json& params = in.kind == Incoming::Kind::Reply ? in.result : in.params;
  // What our listeners and callers read.
  const Json& aux = field::object(field::object(params, "context"), "auxData");
  (void)field::flag(aux, "isDefault");
  (void)field::str(aux, "frameId");
  for (const auto& t : field::array(params, "targetInfos")) (void)field::str(t, "targetId");
  (void)field::str(field::object(field::object(params, "frameTree"), "frame"), "id");
  (void)field::integer(field::object(params, "node"), "backendNodeId");
  (void)field::number(params, "x");
  (void)field::member(params, "exceptionDetails").dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace vesmo::browser
