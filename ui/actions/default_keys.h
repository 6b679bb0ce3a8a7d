#pragma once
// The fixed default keymap and the application menus. Keystroke texts use "secondary" for the
// platform's command modifier (Ctrl on Linux); a text that fails to parse stops the process.

#include <string_view>
#include <vector>

#include "glaze/app/menu.h"
#include "glaze/keymap/key_binding.h"

namespace glaze {
class App;
}

namespace halvo::actions {

// One bind call: the bindings in registration order.
struct KeyGroup {
  std::string_view name;
  std::vector<glaze::KeyBinding> bindings;
};

// The start routine's groups before the menus: TextInput, FileFinder, Catalogue, Sources,
// NoteEditor, Terminal.
std::vector<KeyGroup> start_key_groups_before_menus();
// The start routine's Halvo group, which ends with the context-free "secondary-q".
KeyGroup halvo_key_group();
// The workspace's mode keys, registered when the workspace is built.
KeyGroup mode_key_group();
// The standalone music window's group.
KeyGroup music_window_key_group();

// "Halvo", "Modes", "View" and "Browser", in this order.
std::vector<glaze::Menu> default_menus();

// Registers the start routine's groups and the menus on the application, in order: the groups
// before the menus, the menus, then the Halvo group.
void bind_default_keys(glaze::App& app);

}  // namespace halvo::actions
