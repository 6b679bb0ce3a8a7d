/*
 * Gives a text field its semantic id first and its label second, within one update of the field,
 * and passes the outcome back to the caller.
 */
#include "ui/workspace/field_identity.h"

#include <fmt/format.h>

#include "glaze/app/app.h"
#include "ui/input/text_input.h"
#include "ui/semantic_scene/semantic_scene.h"

namespace halvo::workspace {

bool bind_field_identity(glaze::Entity<input::TextInput>& field, const std::shared_ptr<semantic::SemanticScene>& scene,
                         const FieldIdentity& identity, glaze::App& app) {
  return field.update(app, [&](input::TextInput& f, glaze::Context<input::TextInput>& fcx) {
    // The label belongs to the identity: a field without one publishes neither.
    if (auto refused = f.set_semantic_id(scene, std::string(identity.id), fcx)) {
      fmt::print(stderr, "{}{}\n", identity.failure, refused->text());
      // Leaving here skips both the label and the notify below; the field itself stays usable.
      return false;
    }
    f.set_semantic_label(std::string(identity.label), fcx);
    fcx.notify();
    return true;
  });
}

}  // namespace halvo::workspace
