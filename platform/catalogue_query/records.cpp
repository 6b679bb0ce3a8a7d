/*
 * Builds the text under which a set of eligible objects is cached, by extending the request's own
 * JSON with the retrieval members its table leaves out.
 */
#include "platform/catalogue_query/records.h"

#include <cmath>

#include "foundation/json/writer.h"

namespace halvo::catalogue {

std::string eligibility_key_json(const QueryRequest& request) {
  std::string json = json::encode(request).value_or("{}");
  json.pop_back();  // the closing brace; the retrieval members follow in their fixed order
  json::Value::Array vector;
  // JSON has no form for NaN or infinity, so such a component is written as null and keeps its
  // place in the array.
  for (float v : request.vector) if (std::isfinite(v)) vector.emplace_back(static_cast<double>(v)); else vector.emplace_back(nullptr);
  json += ",\"kind\":" + json::write(json::Value(request.kind)).value_or("\"\"");
  json += ",\"model\":" + json::write(json::Value(request.model)).value_or("\"\"");
  json += ",\"vector\":" + json::write(json::Value(std::move(vector))).value_or("[]");
  json += ",\"objectId\":" + (request.object_id ? std::to_string(*request.object_id) : std::string("null"));
  json += request.rank_passages ? ",\"rankPassages\":true}" : ",\"rankPassages\":false}";
  return json;
}

}  // namespace halvo::catalogue
