#pragma once
// A quicklink whose link holds placeholders is prepared in the background (its inputs
// collected) and then asks for its values in an argument form: one field per argument, a
// clipboard-history field when an argument is named "clipboard", a description naming the
// application that opens the result, and Submit and Cancel. Every control id carries the
// form's request generation, so a control drawn for an older form never acts on a newer one.
//
//   auto prepared = prepare_template(link);                  // on the background executor
//   auto form = app.new_entity<ArgumentForm>([&](auto& cx) {
//     return ArgumentForm::create({std::move(*prepared), quicklink, generation, scene}, cx);
//   });
//   // FormSubmitted / FormCancelled reach the host, which reads `argument_values`.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "glaze/app/context.h"
#include "glaze/keymap/focus.h"
#include "glaze/window/element.h"
#include "glaze/window/window.h"
#include "platform/records/quicklink_records.h"
#include "ui/chrome_keys/chrome_key_listeners.h"
#include "ui/quicklinks/opening.h"
#include "ui/input/text_input.h"
#include "ui/semantic_scene/semantic_scene.h"

namespace halvo::quicklinks {

inline constexpr std::string_view kVerbPrefix = "quicklink:";
inline constexpr std::string_view kTemplateChanged = "The selected quicklink changed during template preparation.";
inline constexpr std::string_view kClipboardHistoryLabel =
    "Optional clipboard history JSON (newest first; supplied explicitly)";

struct FormSubmitted {
  std::uint64_t generation = 0;
};
struct FormCancelled {
  std::uint64_t generation = 0;
};

struct ArgumentFormSetup {
  PreparedTemplate prepared;
  records::Quicklink quicklink;
  std::uint64_t generation = 0;
  semantic::SemanticSceneHandle scene;
  bool dark = true;
  std::uint8_t palette = 1;
};

class ArgumentForm {
 public:
  struct Field {
    glaze::Entity<input::TextInput> input;
    std::string name;
    std::size_t index = 0;
    std::vector<std::string> options;
  };

  static ArgumentForm create(ArgumentFormSetup setup, glaze::Context<ArgumentForm>& cx);

  glaze::AnyElement render(glaze::Window& window, glaze::Context<ArgumentForm>& cx);

  // One control as drawn: its element id, semantic id, text, accessible label and verb.
  struct Control {
    std::string element_id;
    std::string semantic_id;
    std::string text;
    std::string label;
    std::string verb;
    bool chip = false;
    bool primary = false;
    friend bool operator==(const Control&, const Control&) = default;
  };

  // "submit:<request>", "cancel:<request>" or "option:<request>:<i>:<j>" (the "quicklink:"
  // prefix taken off). A control of another request, or any while the opening runs, is refused
  // as no longer available; a malformed one with the sentence naming what is wrong. A chosen
  // option becomes its field's text and the field takes the focus at the next frame.
  std::optional<std::string> handle_named_action(std::string_view action, glaze::Context<ArgumentForm>& cx);

  // Argument name to field text, names and fields taken pairwise; for equal names the later
  // field wins.
  std::map<std::string, std::string> argument_values(const glaze::App& app) const;
  // The clipboard-history field's text, when the form has that field.
  std::optional<std::string> clipboard_history(const glaze::App& app) const;
  bool composing(const glaze::App& app) const;
  void focus_first(glaze::Window& window, glaze::Context<ArgumentForm>& cx);
  // The first field, or none when the form has no fields (Submit takes the focus then).
  std::optional<glaze::FocusId> first_focus(const glaze::App& app) const;
  glaze::FocusId submit_focus() const { return focus_map_.at(submit_id()).id(); }

  // The options, then Submit and Cancel, as the view draws them now.
  std::vector<Control> controls() const;
  void set_notice(std::optional<std::string> notice) { notice_ = std::move(notice); }
  // What the hosting workspace attaches to Submit and Cancel: Enter or Space routes the
  // control's verb through its shell, and a click on Cancel abandons the prompt there.
  struct HostListeners {
    std::function<KeyDownListener(const std::string& verb)> action_key;
    ClickListener cancel_click;
  };
  void set_host_listeners(HostListeners listeners) { host_ = std::move(listeners); }

  void set_submitting(bool submitting, glaze::Context<ArgumentForm>& cx);
  bool submitting() const { return submitting_; }

  std::uint64_t generation() const { return generation_; }
  const PreparedTemplate& prepared() const { return prepared_; }
  const records::Quicklink& quicklink() const { return quicklink_; }
  const std::vector<Field>& fields() const { return fields_; }
  const std::string& description() const { return description_; }
  std::string submit_id() const;
  std::string cancel_id() const;
  std::string option_id(std::size_t field, std::size_t option) const;

 private:
  ArgumentForm() = default;
  glaze::AnyElement button(const Control& control, glaze::FocusHandle handle, glaze::Context<ArgumentForm>& cx);
  glaze::FocusHandle focus_handle(const std::string& id, glaze::Context<ArgumentForm>& cx);

  PreparedTemplate prepared_;
  records::Quicklink quicklink_;
  std::uint64_t generation_ = 0;
  std::vector<Field> fields_;
  std::size_t argument_count_ = 0;
  std::string description_;
  std::optional<std::string> notice_;
  std::optional<glaze::FocusId> option_focus_;
  bool submitting_ = false;
  bool focus_wanted_ = true;
  bool dark_ = true;
  std::uint8_t palette_ = 1;
  std::map<std::string, glaze::FocusHandle> focus_map_;
  semantic::SemanticSceneHandle scene_;
  HostListeners host_;
};

}  // namespace halvo::quicklinks
