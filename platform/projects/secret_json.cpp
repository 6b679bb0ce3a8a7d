#include "platform/projects/secret_json.h"

namespace halvo::projects {

void wipe_json(json::Value& value) {
  // The value is ours and not const: only its accessors are, so writing through them is sound.
  switch (value.type()) {
    case json::Value::Type::string: {
      auto& text = const_cast<std::string&>(value.as_string());
      wipe_memory(text.data(), text.size());
      break;
    }
    case json::Value::Type::array:
      for (auto& element : value.as_array()) wipe_json(element);
      break;
    case json::Value::Type::object:
      // Keys name members (never a secret) and keep the object searchable until it goes.
      for (auto& member : const_cast<json::Value::Object&>(value.as_object())) wipe_json(member.value);
      break;
    default:
      break;
  }
}

void wipe_headers(std::map<std::string, std::string>& headers) {
  for (auto& [name, value] : headers) wipe(value);
}

}  // namespace halvo::projects
