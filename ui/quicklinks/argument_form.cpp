/*
 * Builds and runs the prompt that collects a quicklink's argument values before it is opened. One
 * text field is made per argument, plus a clipboard history field when an argument asks for the
 * clipboard, and the form reports the outcome by emitting submitted or cancelled events that carry
 * its generation number. Option chips, Submit and Cancel are all described as verbs such as
 * "quicklink:option:7:0:2", and button clicks come back through the same named-action parser that
 * checks them against the current generation. While submitting is set, Enter and every named
 * action are turned away and the fields are drawn as plain text. Focus changes that arise without
 * a window at hand are stored and carried out by the next render.
 */
#include "ui/quicklinks/argument_form.h"

#include <charconv>
#include <cstdio>
#include <utility>

#include <fmt/format.h>

#include "glaze/elements/div.h"
#include "glaze/elements/text_element.h"
#include "ui/panel_button/panel_button.h"
#include "ui/panel_button/tab_stop.h"
#include "ui/quicklinks/opening.h"
#include "ui/theme/theme.h"

namespace halvo::quicklinks {

namespace qt = quicklink_template;
using glaze::AbsoluteLength;
using glaze::Context;
using glaze::DefiniteLength;
using Cx = Context<ArgumentForm>;
using Input = input::TextInput;

namespace {

inline constexpr std::string_view kNoAutomaticHistory =
    "Clipboard and selection values are explicit inputs; no clipboard history is acquired automatically.";
// Shared by two refusals: a verb that is not known, and a submit or cancel that carries extra
// words.
inline constexpr std::string_view kUnknownAction = "Unknown Quicklink action.";

glaze::AnyElement line(std::string text, glaze::Hsla colour, float size) {
  return glaze::into_any_element(
      glaze::div().text_size(AbsoluteLength::px(size)).text_color(colour).child(glaze::text(glaze::SharedString(std::move(text)))));
}

// Accepts text only if the whole of it is an unsigned decimal number that fits. "12" gives 12,
// while "", "-1", "+1", " 1", "12a" and a number too large for size_t give nullopt. Leading zeros
// pass, so "007" reads as 7.
std::optional<std::size_t> read_index(std::string_view text) {
  std::size_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

// Takes ownership of the prepared arguments, the quicklink and the scene out of the setup, then
// builds the fields. Generation, scene and colours must be in the form before add_field runs,
// since it reads them for ids, semantics and display flags.
ArgumentForm ArgumentForm::create(ArgumentFormSetup setup, Cx& cx) {
  ArgumentForm form;
  form.prepared_ = std::move(setup.prepared);
  form.quicklink_ = std::move(setup.quicklink);
  form.generation_ = setup.generation;
  form.scene_ = std::move(setup.scene);
  form.dark_ = setup.dark;
  form.palette_ = setup.palette;
  (void)panel_button::tab_stop(form.focus_map_, form.submit_id(), cx);
  // Marks where the argument fields end. A field beyond this count is the clipboard history one,
  // which is how argument_values and clipboard_history tell them apart.
  form.argument_count_ = form.prepared_.arguments.size();

  auto add_field = [&](std::size_t index, const std::string& name, const std::string& text,
                       std::vector<std::string> options) {
    // Index and generation together keep ids distinct within the form and between requests:
    // argument 0 of generation 7 is "quicklink.argument.7.0".
    const std::string id = fmt::format("quicklink.argument.{}.{}", form.generation_, index);
    auto entity = cx.app().new_entity<Input>([&](Context<Input>& fcx) {
      auto field = Input::create(name, fcx);
      field.make_tab_stop(fcx);
      field.set_display_flags(form.dark_, form.palette_, fcx);
      if (!text.empty()) field.set_text(text, fcx);
      // Without a scene no semantic id is set. A failure to set one is only logged, and the field
      // is still added and usable.
      if (form.scene_)
        if (auto failed = field.set_semantic_id(form.scene_, id, fcx))
          std::fprintf(stderr, "Quicklink argument accessibility: %s\n", failed->message.c_str());
      field.set_semantic_label(name, fcx);
      return field;
    });
    // Enter in any field submits the form.
    cx.subscribe<input::InputSubmitted>(entity, [](ArgumentForm& f, const auto&, const input::InputSubmitted&, Cx& fcx) {
        // Works on f, the live form passed to the callback; the local form captured by add_field
        // is gone once create returns. Emitting does not set submitting_ here, that is left to
        // set_submitting, after which further Enter presses emit nothing.
        if (!f.submitting_) fcx.emit(FormSubmitted{f.generation_});
      }).detach();
    form.fields_.push_back(Field{std::move(entity), name, index, std::move(options)});
  };
  // A flag, not a count: two arguments keyed "clipboard" still lead to one history field.
  bool clipboard = false;
  for (std::size_t i = 0; i < form.prepared_.arguments.size(); ++i) {
    const auto& argument = form.prepared_.arguments[i];
    clipboard = clipboard || argument.key == "clipboard";
    add_field(i, argument.key, argument.default_text.value_or(""), argument.options);
  }
  // Must come after the argument loop, because the history field has to sit at index
  // argument_count_. It starts as the text "[]" and has no option chips.
  if (clipboard) add_field(form.prepared_.arguments.size(), std::string(kClipboardHistoryLabel), "[]", {});

  const auto& application = form.quicklink_.open_with_bundle_id;
  // Render splits this text at its first newline, so the name has to stay in front: it becomes the
  // title and the rest the smaller text below.
  form.description_ = fmt::format("{}\nOpen with: {}\n{}", form.quicklink_.name,
                                  application ? *application : std::string("Default application"), kNoAutomaticHistory);
  return form;
}

// The generation in these ids makes a control of one request distinct from the same control of
// another, for example "quicklink.submit.7" and "quicklink.submit.8".
std::string ArgumentForm::submit_id() const { return fmt::format("quicklink.submit.{}", generation_); }
std::string ArgumentForm::cancel_id() const { return fmt::format("quicklink.cancel.{}", generation_); }
std::string ArgumentForm::option_id(std::size_t field, std::size_t option) const {
  return fmt::format("quicklink.option.{}.{}.{}", generation_, field, option);
}

// Reads the current text of each argument field, leaving out the clipboard history field. Fields
// and prepared arguments share their indexes. If a key occurs twice, the later field's text
// replaces the earlier one.
std::map<std::string, std::string> ArgumentForm::argument_values(const glaze::App& app) const {
  std::map<std::string, std::string> values;
  const std::size_t count = std::min(argument_count_, fields_.size());
  for (std::size_t i = 0; i < count; ++i)
    values[prepared_.arguments[i].key] = std::string(fields_[i].input.read(app).text());
  return values;
}

// Returns nullopt when the form has no history field, which differs from a history field the user
// has emptied: that one gives an empty string.
std::optional<std::string> ArgumentForm::clipboard_history(const glaze::App& app) const {
  if (fields_.size() <= argument_count_) return std::nullopt;
  return std::string(fields_.back().input.read(app).text());
}

bool ArgumentForm::composing(const glaze::App& app) const {
  for (const Field& field : fields_)
    if (field.input.read(app).is_composing()) return true;
  return false;
}

// Gives nullopt for a quicklink without arguments; focus_first then falls back to the Submit
// button.
std::optional<glaze::FocusId> ArgumentForm::first_focus(const glaze::App& app) const {
  if (fields_.empty()) return std::nullopt;
  return fields_.front().input.read(app).focus_handle().id();
}

// Clears the pending request first, so render does not pull focus back to the first field on later
// frames.
void ArgumentForm::focus_first(glaze::Window& window, Cx& cx) {
  focus_wanted_ = false;
  window.focus(first_focus(cx.app()).value_or(submit_focus()));
}

// An unchanged value returns before notify, so repeated calls cause no extra redraw.
void ArgumentForm::set_submitting(bool submitting, Cx& cx) {
  if (submitting_ == submitting) return;
  submitting_ = submitting;
  cx.notify();
}

// Returns nullopt when the action was carried out, otherwise the text that explains the refusal.
// Checks run from the outside in: words present, number readable, generation current, then the
// verb and its own words. An unknown verb with an old generation is therefore refused as no longer
// available, not as unknown.
std::optional<std::string> ArgumentForm::handle_named_action(std::string_view action, Cx& cx) {
  using Refusal = std::optional<std::string>;
  // The words after the prefix, split at ":": the action, the request number, then the action's own.
  std::vector<std::string_view> words;
  // Empty pieces are kept, so "option:7:0:2" gives four words and "submit:7:" gives three, the
  // last one empty, which the size check below refuses. Even an empty action yields one word, so
  // words.front() is valid.
  for (std::size_t at = 0;;) {
    const std::size_t colon = action.find(':', at);
    words.push_back(action.substr(at, colon == std::string_view::npos ? std::string_view::npos : colon - at));
    if (colon == std::string_view::npos) break;
    at = colon + 1;
  }
  if (words.front().empty()) return Refusal("Missing Quicklink action.");
  if (words.size() < 2 || words[1].empty()) return Refusal("Missing Quicklink request.");
  const auto request = read_index(words[1]);
  if (!request) return Refusal("Invalid Quicklink request.");
  // A control drawn for another request, or any control while the opening runs, is refused.
  if (*request != generation_ || submitting_) return Refusal("This Quicklink action is no longer available.");
  const std::string_view verb = words.front();
  if (verb == "submit" || verb == "cancel") {
    if (words.size() != 2) return Refusal(std::string(kUnknownAction));
    if (verb == "submit") cx.emit(FormSubmitted{generation_});
    else cx.emit(FormCancelled{generation_});
    return std::nullopt;
  }
  if (verb != "option") return Refusal(std::string(kUnknownAction));
  if (words.size() < 3 || words[2].empty()) return Refusal("Missing argument.");
  const auto field = read_index(words[2]);
  if (!field) return Refusal("Invalid argument.");
  if (words.size() < 4 || words[3].empty()) return Refusal("Missing option.");
  const auto option = read_index(words[3]);
  if (!option) return Refusal("Invalid option.");
  if (words.size() > 4) return Refusal("Invalid Quicklink option action.");
  // The index counts the history field too, but that has no options, so the next check refuses it.
  if (*field >= fields_.size()) return Refusal("This argument is no longer available.");
  if (*option >= fields_[*field].options.size()) return Refusal("This option is no longer available.");
  // Setting the text now would replace the input while an input method is still composing in it.
  if (fields_[*field].input.read(cx.app()).is_composing())
    return Refusal("Finish the current input composition before choosing an option.");
  const std::string text = fields_[*field].options[*option];
  fields_[*field].input.update(cx.app(), [&](Input& input, Context<Input>& icx) { input.set_text(text, icx); });
  // The chosen option is the field's text now: the keys go on in that field.
  option_focus_ = fields_[*field].input.read(cx.app()).focus_handle().id();
  cx.notify();
  return std::nullopt;
}

// Uses the same map and id scheme as create does for Submit, so both refer to one entry per
// control.
glaze::FocusHandle ArgumentForm::focus_handle(const std::string& id, Cx& cx) {
  return panel_button::tab_stop(focus_map_, id, cx);
}

// Draws one control in one of two ways. Option chips, disabled buttons and buttons lacking the
// needed host handlers go through panel_button::actionable; Submit and Cancel otherwise get the
// host's key handler and their own semantics node.
glaze::AnyElement ArgumentForm::button(const Control& c, glaze::FocusHandle handle, Cx& cx) {
  auto weak = cx.weak_entity();
  // Holds the form weakly, so a handler kept by a drawn element does not keep the form alive. The
  // prefix is cut off because handle_named_action expects its words to start at the verb. A
  // refusal is dropped here.
  const auto run = [weak, action = c.verb.substr(kVerbPrefix.size())](glaze::App& app) {
    (void)weak.update(app, [&](ArgumentForm& f, Cx& fcx) { (void)f.handle_named_action(action, fcx); });
  };
  const bool disabled = submitting_;
  auto element = glaze::div()
                     .id(glaze::ElementId::name(glaze::SharedString(c.element_id)))
                     .p(DefiniteLength::px(c.chip ? 4 : 6))
                     .rounded(AbsoluteLength::px(6))
                     .bg(c.primary ? theme::terracotta_tint() : theme::surface(dark_, palette_))
                     .child(line(c.text, disabled ? theme::secondary_text(dark_, palette_) : theme::text(dark_), c.chip ? 12 : 13));
  const bool cancel = c.semantic_id == cancel_id();
  const bool hosted = c.semantic_id == submit_id() || cancel;
  // Cancel needs both host handlers, Submit just the key handler, as its click is run by the form
  // itself.
  if (!hosted || disabled || !host_.action_key || (cancel && !host_.cancel_click))
    return panel_button::actionable(std::move(element), {c.semantic_id, c.label, disabled, c.verb}, handle, run, scene_);
  // Submit and Cancel answer their keys through the host; Cancel its click too.
  (void)std::move(element).track_focus(handle).cursor(glaze::CursorStyle::PointingHand).on_key_down(host_.action_key(c.verb));
  if (cancel) {
    (void)std::move(element).on_click(host_.cancel_click);
  } else {
    (void)std::move(element).on_click([run](const glaze::ClickEvent&, glaze::Window&, glaze::App& app) {
      run(app);
      app.stop_propagation();
    });
  }
  if (!scene_) return glaze::into_any_element(std::move(element));
  semantic::PaintedSemantics node;
  node.author_key = c.semantic_id;
  node.role = semantic::Role::Button;
  node.label = c.label;
  node.focus_handle = handle.id();
  node.actions.push_back({semantic::ActionKind::Click, c.verb});
  return glaze::into_any_element(
      semantic::SemanticElement(c.semantic_id, scene_, glaze::into_any_element(std::move(element))).snapshot(std::move(node)));
}

// Order matters: chips by field, then by option, then Submit, then Cancel. Render walks this list
// with a single running index instead of looking controls up.
std::vector<ArgumentForm::Control> ArgumentForm::controls() const {
  std::vector<Control> out;
  for (std::size_t i = 0; i < fields_.size(); ++i)
    for (std::size_t j = 0; j < fields_[i].options.size(); ++j) {
      const std::string id = option_id(i, j);
      out.push_back({id, id, fields_[i].options[j], fields_[i].options[j],
                     fmt::format("quicklink:option:{}:{}:{}", generation_, i, j), true, false});
    }
  // The visible text changes while submitting, but the label stays "Open quicklink".
  out.push_back({"quicklink.submit", submit_id(),
                 submitting_ ? "Awaiting native launch acknowledgement\u2026" : "Open quicklink", "Open quicklink",
                 fmt::format("quicklink:submit:{}", generation_), false, true});
  out.push_back({"quicklink.cancel", cancel_id(), "Cancel", "Cancel quicklink",
                 fmt::format("quicklink:cancel:{}", generation_), false, false});
  return out;
}

glaze::AnyElement ArgumentForm::render(glaze::Window& window, Cx& cx) {
  // Runs before the option focus below, so if both are pending the chosen option's field ends up
  // focused.
  if (focus_wanted_) focus_first(window, cx);
  if (option_focus_) window.focus(*std::exchange(option_focus_, std::nullopt));
  const glaze::Hsla ink = theme::text(dark_);
  const glaze::Hsla secondary = theme::secondary_text(dark_, palette_);
  auto root = glaze::div()
                  .id(glaze::ElementId::name("quicklink.prompt"))
                  .size_full()
                  .flex_col()
                  .gap(DefiniteLength::px(10))
                  .p(DefiniteLength::px(16))
                  .overflow_hidden()
                  .bg(theme::palette_colour(palette_))
                  .text_color(ink);
  // The description's first line, the quicklink's name, is the prompt's title.
  const std::size_t first_break = description_.find('\n');
  (void)std::move(root).child(line(description_.substr(0, first_break), ink, 16));
  if (first_break != std::string::npos) (void)std::move(root).child(line(description_.substr(first_break + 1), secondary, 12));
  if (notice_) {
    auto strip = glaze::div()
                     .id(glaze::ElementId::name("workspace.feedback"))
                     .w(glaze::Length::relative(1.0f))
                     .p(DefiniteLength::px(8))
                     .text_size(AbsoluteLength::px(12))
                     .text_color(ink)
                     .child(glaze::text(glaze::SharedString(*notice_)));
    glaze::AnyElement drawn = glaze::into_any_element(std::move(strip));
    if (scene_) {
      semantic::PaintedSemantics node;
      node.author_key = "workspace.feedback";
      node.role = semantic::Role::Label;
      node.label = *notice_;
      drawn = glaze::into_any_element(semantic::SemanticElement("workspace.feedback", scene_, std::move(drawn)).snapshot(std::move(node)));
    }
    (void)std::move(root).child(std::move(drawn));
  }
  const std::vector<Control> drawn = controls();
  // Runs on across all fields. With 2, 0 and 3 options, the first field takes controls 0 and 1,
  // the third takes 2 to 4, and Submit and Cancel remain as 5 and 6.
  std::size_t next = 0;
  auto arguments = glaze::div().flex_col().gap(DefiniteLength::px(10));
  for (const Field& field : fields_) {
    auto block = glaze::div().flex_col().gap(DefiniteLength::px(4)).child(line(field.name, secondary, 12));
    // While the opening runs the field shows its text, no longer editable.
    glaze::AnyElement body = submitting_ ? line(std::string(field.input.read(cx.app()).text()), ink, 14)
                                         : glaze::into_any_element(field.input);
    (void)std::move(block).child(glaze::div()
                                     .h(glaze::Length::px(30))
                                     .pl(DefiniteLength::px(6))
                                     .flex_row()
                                     .items_center()
                                     .rounded(AbsoluteLength::px(6))
                                     .bg(theme::surface(dark_, palette_))
                                     .child(glaze::div().flex_grow(1).child(std::move(body))));
    if (!field.options.empty()) {
      auto chips = glaze::div().flex_row().flex_wrap().gap(DefiniteLength::px(6));
      for (std::size_t j = 0; j < field.options.size() && next < drawn.size(); ++j, ++next)
        (void)std::move(chips).child(button(drawn[next], focus_handle(drawn[next].semantic_id, cx), cx));
      (void)std::move(block).child(std::move(chips));
    }
    (void)std::move(arguments).child(std::move(block));
  }
  (void)std::move(root).child(std::move(arguments));
  // Whatever the chips did not use is drawn here, so this loop must follow the field loop.
  auto actions = glaze::div().flex_row().gap(DefiniteLength::px(8));
  for (; next < drawn.size(); ++next) {
    (void)std::move(actions).child(button(drawn[next], focus_handle(drawn[next].semantic_id, cx), cx));
  }
  (void)std::move(root).child(std::move(actions));
  return glaze::into_any_element(std::move(root));
}

}  // namespace halvo::quicklinks
