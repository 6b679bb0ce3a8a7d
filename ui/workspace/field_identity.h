#pragma once
// A panel field's accessible name and identity, given before the panel is first shown. A refused
// identity leaves the field working, only unpublished: the line printed says which field and why.

#include <memory>
#include <string>
#include <string_view>

namespace glaze {
class App;
template <typename T>
class Entity;
}  // namespace glaze

namespace halvo::input {
class TextInput;
}  // namespace halvo::input

namespace halvo::semantic {
class SemanticScene;
}  // namespace halvo::semantic

namespace halvo::workspace {

struct FieldIdentity {
  std::string_view id;
  std::string_view label;
  // Printed, followed by the error, when the identity is refused.
  std::string_view failure;
};

// True when the field took the identity.
bool bind_field_identity(glaze::Entity<input::TextInput>& field, const std::shared_ptr<semantic::SemanticScene>& scene,
                         const FieldIdentity& identity, glaze::App& app);

}  // namespace halvo::workspace
