/*
 * Turns a parsed JSON value into a Scope through the json_table record.
 */
#include "runtime/managed_worker/managed_project_scope.h"

namespace halvo::runtime::managed_project_scope {

Result<Scope> parse_scope(const json::Value& value) { return json::decode_value<Scope>(value); }

}  // namespace halvo::runtime::managed_project_scope
