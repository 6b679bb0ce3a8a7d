#include "ui/actions/default_keys.h"

#include <memory>
#include <optional>

#include "glaze/app/app.h"
#include "glaze/keymap/keystroke_parse.h"
#include "ui/actions/actions.h"
#include "ui/input/text_input.h"

namespace halvo::actions {
namespace {

// The first keystroke types a character (no command modifier): a text field's own letter.
bool types_text(std::string_view keys) {
  const auto parsed = glaze::parse_keystroke(keys.substr(0, keys.find(' ')));
  if (!parsed) return false;
  const glaze::Modifiers& m = parsed->modifiers;
  if (m.control || m.alt || m.platform || m.function) return false;
  return parsed->key == "space" || parsed->key.size() == 1;
}

class Group {
 public:
  explicit Group(std::string_view name, std::optional<std::string_view> context = std::nullopt)
      : name_(name), context_(context) {}
  template <typename A>
  Group& bind(std::string_view keys) {
    return bind_in<A>(keys, context_);
  }
  // A key that types a character is bound only outside a focused text field, which takes it
  // as text: the files list's "j" must not eat the filter's letters.
  template <typename A>
  Group& bind_in(std::string_view keys, std::optional<std::string_view> context) {
    std::optional<std::string> where;
    if (context) where = std::string(*context);
    if (types_text(keys)) where = (where ? *where + " && " : std::string()) + "!" + std::string(input::kTextInputKeyContext);
    bindings_.push_back(glaze::KeyBinding::make(
        keys, std::make_unique<A>(), where ? std::optional<std::string_view>(*where) : std::nullopt));
    return *this;
  }
  KeyGroup done() { return KeyGroup{name_, std::move(bindings_)}; }

 private:
  std::string_view name_;
  std::optional<std::string_view> context_;
  std::vector<glaze::KeyBinding> bindings_;
};

KeyGroup file_finder_group() {
  namespace f = file_finder;
  constexpr std::string_view sort = "FileFinder && FilesSort";
  return Group("FileFinder", "FileFinder")
      .bind<f::Up>("up").bind<f::Up>("k")
      .bind<f::Down>("down").bind<f::Down>("j")
      .bind<f::Left>("left").bind<f::Left>("h")
      .bind<f::Right>("right").bind<f::Right>("l")
      .bind<f::Open>("enter")
      .bind<f::TogglePreview>("tab")
      .bind<f::ExpandPreview>("space")
      .bind<f::ToggleMedia>("secondary-shift-space")
      .bind<f::ToggleSort>("secondary-shift-o")
      .bind_in<f::SortByName>("n", sort)
      .bind_in<f::SortByModified>("m", sort)
      .bind_in<f::SortBySize>("s", sort)
      .bind<f::Open>("secondary-down")
      .bind<f::Open>("secondary-o")
      .bind<f::Left>("secondary-up")
      .bind<f::Filter>("/")
      .bind<f::Refresh>("secondary-r")
      .bind<f::Filter>("secondary-f")
      .bind<f::ClearFilter>("escape")
      .bind<f::ToggleHidden>("secondary-shift-.")
      .bind<f::CopyPath>("secondary-alt-c")
      .bind<f::CopySelected>("secondary-c")
      .bind<f::ViewAsColumns>("secondary-1")
      .bind<f::ViewAsList>("secondary-2")
      .bind<f::ViewAsGallery>("secondary-3")
      .done();
}

KeyGroup catalogue_group() {
  namespace c = catalogue;
  return Group("Catalogue", "Catalogue")
      .bind<c::Up>("up")
      .bind<c::Down>("down")
      .bind<c::Open>("enter")
      .bind<c::Reveal>("secondary-enter")
      .bind<c::FilterSymbols>("tab")
      .done();
}

KeyGroup sources_group() {
  namespace s = sources;
  return Group("Sources")
      .bind_in<s::Activate>("enter", "SourcesButton")
      .bind_in<s::Activate>("space", "SourcesButton")
      .bind_in<s::Previous>("alt-up", "Sources")
      .bind_in<s::Next>("alt-down", "Sources")
      .bind_in<s::Open>("ctrl-o", "Sources")
      .bind_in<s::Search>("ctrl-enter", "Sources")
      .bind_in<s::Cancel>("escape", "Sources")
      .done();
}

KeyGroup note_editor_group() {
  namespace n = note_editor;
  return Group("NoteEditor", "NoteEditor")
      .bind<n::Backspace>("backspace")
      .bind<n::Delete>("delete")
      .bind<n::Left>("left")
      .bind<n::Right>("right")
      .bind<n::Up>("up")
      .bind<n::Down>("down")
      .bind<n::SelectLeft>("shift-left")
      .bind<n::SelectRight>("shift-right")
      .bind<n::SelectUp>("shift-up")
      .bind<n::SelectDown>("shift-down")
      .bind<n::Home>("home")
      .bind<n::End>("end")
      .bind<n::SelectHome>("shift-home")
      .bind<n::SelectEnd>("shift-end")
      .bind<n::DocumentStart>("secondary-up")
      .bind<n::DocumentEnd>("secondary-down")
      .bind<n::Newline>("enter")
      .bind<n::Tab>("tab")
      .bind<n::SelectAll>("secondary-a")
      .bind<n::Copy>("secondary-c")
      .bind<n::Cut>("secondary-x")
      .bind<n::Paste>("secondary-v")
      .bind<n::Undo>("secondary-z")
      .bind<n::Redo>("secondary-shift-z")
      .bind<n::Redo>("secondary-y")
      .done();
}

KeyGroup terminal_group() {
  namespace t = terminal;
  return Group("Terminal", "Terminal")
      .bind<t::BareEscape>("escape")
      .bind<t::PasteTerminal>("secondary-v")
      .bind<t::CopyTerminal>("secondary-shift-c")
      .bind<t::CopyHistory>("secondary-shift-a")
      .bind<t::ScrollOlder>("shift-pageup")
      .bind<t::ScrollNewer>("shift-pagedown")
      .bind<t::ScrollBottom>("secondary-end")
      .done();
}

template <typename A>
glaze::MenuItem item(std::string label) {
  return glaze::MenuItem::action_item(std::move(label), A{});
}

}  // namespace

std::vector<KeyGroup> start_key_groups_before_menus() {
  std::vector<KeyGroup> groups;
  groups.push_back(KeyGroup{"TextInput", input::text_input_key_bindings()});
  groups.push_back(file_finder_group());
  groups.push_back(catalogue_group());
  groups.push_back(sources_group());
  groups.push_back(note_editor_group());
  groups.push_back(terminal_group());
  return groups;
}

KeyGroup halvo_key_group() {
  namespace w = workspace;
  return Group("Halvo", "Halvo")
      .bind<w::ToggleSidebar>("secondary-g")
      .bind<w::ToggleFooter>("secondary-b")
      .bind<file_finder::Filter>("secondary-f")
      .bind<w::ToggleSize>("secondary-shift-w")
      .bind<w::ToggleFullsize>("secondary-shift-f")
      .bind<w::ToggleFocus>("secondary-shift-enter")
      .bind<w::ChooseMode>("secondary-shift-k")
      .bind<w::Settings>("secondary-comma")
      .bind<w::Notes>("secondary-shift-n")
      .bind<w::Music>("secondary-shift-m")
      .bind<w::Save>("secondary-s")
      .bind<w::ExportState>("secondary-shift-e")
      .bind<w::AskAboutView>("secondary-shift-a")
      .bind<w::BackToSource>("secondary-[")
      .bind<w::Collapse>("escape")
      .bind_in<w::Quit>("secondary-q", std::nullopt)
      .done();
}

KeyGroup mode_key_group() {
  namespace w = workspace;
  return Group("Modes", "Halvo")
      .bind<w::Search>("ctrl-alt-1")
      .bind<w::Terminal>("ctrl-alt-2")
      .bind<w::Conversations>("ctrl-alt-3")
      .bind<w::Projects>("ctrl-alt-4")
      .bind<w::MusicTopLeft>("ctrl-alt-7")
      .bind<w::MusicTopRight>("ctrl-alt-9")
      .bind<w::Search>("alt-f")
      .bind<w::Terminal>("alt-t")
      .bind<w::Browser>("alt-s")
      .bind<w::Conversations>("alt-h")
      .bind<w::Music>("alt-m")
      .bind<w::Notes>("alt-n")
      .bind<w::Symbols>("alt-e")
      .bind<w::Sources>("alt-r")
      .bind<w::Projects>("alt-v")
      .bind<w::System>("alt-d")
      .bind<w::Tools>("alt--")
      .bind<w::Paper>("alt-p")
      .bind<w::Settings>("alt-shift-=")
      // An X11 keyboard reports Shift+= as "+" with shift consumed, which "alt-shift-=" never
      // matches: the same press is bound as it arrives.
      .bind<w::Settings>("alt-+")
      .done();
}

KeyGroup music_window_key_group() {
  namespace w = workspace;
  return Group("HalvoMusic", "HalvoMusic")
      .bind_in<w::Quit>("secondary-q", std::nullopt)
      .bind<w::Quit>("secondary-w")
      .bind<w::Search>("secondary-k")
      .bind<w::ToggleSidebar>("secondary-g")
      .bind<w::ToggleFooter>("secondary-b")
      .bind<w::ToggleSize>("secondary-shift-w")
      .done();
}

std::vector<glaze::Menu> default_menus() {
  namespace w = workspace;
  std::vector<glaze::Menu> menus;
  glaze::Menu halvo{"Halvo", {}};
  halvo.items.push_back(item<w::ShowBar>("Show bar"));
  halvo.items.push_back(item<w::ToggleBar>("Toggle bar"));
  halvo.items.push_back(item<w::Settings>("Settings"));
  halvo.items.push_back(item<w::Quit>("Quit"));
  menus.push_back(std::move(halvo));

  glaze::Menu modes{"Modes", {}};
  modes.items.push_back(item<w::ChooseMode>("Choose mode"));
  modes.items.push_back(item<w::Search>("Search"));
  modes.items.push_back(item<w::Terminal>("Terminal"));
  modes.items.push_back(item<w::Conversations>("Conversations"));
  modes.items.push_back(item<w::Browser>("Browser"));
  modes.items.push_back(item<w::Notes>("Notes"));
  modes.items.push_back(item<w::Voice>("Voice"));
  modes.items.push_back(item<w::Music>("Music"));
  modes.items.push_back(item<w::System>("System"));
  modes.items.push_back(item<w::OpenDevices>("Devices"));
  modes.items.push_back(item<w::Symbols>("Symbols"));
  modes.items.push_back(item<w::Sources>("Sources"));
  modes.items.push_back(item<w::Projects>("Projects"));
  modes.items.push_back(item<w::Tools>("Plugins"));
  modes.items.push_back(item<w::Paper>("Paper"));
  modes.items.push_back(item<w::MultiTool>("Multi Tool"));
  modes.items.push_back(item<w::WindowCommands>("Window Commands"));
  modes.items.push_back(item<w::SystemCommands>("System Commands"));
  menus.push_back(std::move(modes));

  glaze::Menu view{"View", {}};
  view.items.push_back(item<w::ToggleSidebar>("Toggle sidebar"));
  view.items.push_back(item<w::ToggleFooter>("Toggle footer"));
  view.items.push_back(item<w::ToggleSize>("Work / tall"));
  view.items.push_back(item<w::ToggleFullsize>("Fullsize / overlay"));
  view.items.push_back(item<w::ToggleFocus>("Focus / previous presentation"));
  view.items.push_back(item<w::AskAboutView>("Ask about this view"));
  view.items.push_back(item<w::BackToSource>("Back to source"));
  menus.push_back(std::move(view));

  glaze::Menu browser{"Browser", {}};
  browser.items.push_back(item<w::ImportBrowserCookies>("Import cookies from clipboard"));
  menus.push_back(std::move(browser));
  return menus;
}

void bind_default_keys(glaze::App& app) {
  for (KeyGroup& group : start_key_groups_before_menus()) app.bind_keys(std::move(group.bindings));
  app.set_menus(default_menus());
  app.bind_keys(halvo_key_group().bindings);
}

}  // namespace halvo::actions
