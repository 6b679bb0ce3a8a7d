#pragma once
// The tool scope of one managed conversation, as the project runtime writes it into the
// "project_scope" member of the worker's start message. Decoding guarantees the three members
// and their JSON types only; the worker checks their contents itself.

#include <string>
#include <vector>

#include "foundation/json/record.h"
#include "foundation/json/value.h"
#include "foundation/result.h"

namespace halvo::runtime::managed_project_scope {

struct Scope {
  std::string workspace;
  std::vector<std::string> allowed_paths;
  std::vector<std::string> tools;
  friend bool operator==(const Scope&, const Scope&) = default;
};

constexpr auto json_table(std::type_identity<Scope>) {
  using namespace halvo::json;
  return record<Scope>("Scope", strict, required("workspace", &Scope::workspace),
                       required("allowed_paths", &Scope::allowed_paths), required("tools", &Scope::tools));
}

// From the already parsed start message's member; errors carry no position.
Result<Scope> parse_scope(const json::Value& value);

}  // namespace halvo::runtime::managed_project_scope
