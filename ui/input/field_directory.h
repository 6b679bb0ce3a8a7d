#pragma once
// Every text field that names itself in a window's semantic tree, found again by that name.
// Assistive technology addresses a field by its semantic id; the directory turns the id back
// into the field, so a field is reachable the moment it is given an id, whichever panel holds
// it, and no panel keeps a list of its own fields for that.
//
//   FieldDirectory::of(scene).find("settings.input.base-url")  // the field, while it lives

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "glaze/app/entity.h"

namespace halvo::input {

class TextInput;

class FieldDirectory {
 public:
  // The directory of one semantic scene (keyed by the scene's address; main thread only).
  static FieldDirectory& of(const void* scene);

  void enter(const std::string& id, glaze::WeakEntity<TextInput> field);
  // The live field named `id`; a field that was dropped is forgotten here.
  std::optional<glaze::Entity<TextInput>> find(const std::string& id);
  std::size_t size() const { return fields_.size(); }

 private:
  std::map<std::string, glaze::WeakEntity<TextInput>, std::less<>> fields_;
};

}  // namespace halvo::input
