/*
 * Keeps the state of a panel of small tools, turns named actions into requests, runs them in the
 * background and stores the replies for display. Field edits are copied into the panel's own
 * texts, an action reads those texts to build a request tree, and the answer comes back to the
 * panel through a weak handle. Two counters guard this path: the view revision rejects actions
 * made for an older view, and the request sequence drops replies nobody waits for any more.
 * Nothing runs until the initial load has finished, and changed preferences are adopted only after
 * they were written.
 */
#include "ui/multi_tool/multi_tool_panel.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include <fmt/format.h>

#include "foundation/uuid/uuid.h"
#include "glaze/app/app.h"
#include "platform/tool_web/web_tools.h"
#include "ui/clipboard/copy_verified.h"

namespace halvo::multi_tool {

using glaze::Context;
using Field = input::TextInput;
using Cx = MultiToolPanel::Cx;
using records::web_tools::Link;
using records::web_tools::Place;

namespace {

// Both counters stop here instead of wrapping to values already used: the view revision stays at
// it, and run_request refuses to start another request.
constexpr std::uint64_t kLargest = std::numeric_limits<std::uint64_t>::max();

// Accepts a string only if all of it is one decimal number: "12" gives 12, while "", "12x", "-1",
// " 1" and a number too large for 64 bits give nothing.
std::optional<std::uint64_t> unsigned_decimal(std::string_view text) {
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Returns a view into the argument, so the argument must outlive the result. For " a b " the first
// kept index is 1 and the last is 3, which gives the 3 characters "a b"; text of spaces alone
// gives an empty view.
std::string_view trimmed(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

Reply error_reply(std::string_view sentence) {
  Reply reply;
  reply.error = std::string(sentence);
  return reply;
}

}  // namespace

// Empty parts are skipped together with their separator: name "Paris", no region and country
// "France" give "Paris, France".
std::string place_label(const Place& place) {
  std::string out;
  for (const std::string* part : {&place.name, &place.region, &place.country}) {
    if (part->empty()) continue;
    if (!out.empty()) out += ", ";
    out += *part;
  }
  return out;
}

// The run and load closures share ownership of the web tools and pass that share on to their jobs,
// so a job still running after the panel is gone keeps what it uses alive.
MultiToolServices background_services(std::shared_ptr<tool_web::WebTools> web, std::string state_root) {
  MultiToolServices services;
  services.run = [web](glaze::App& app, std::string request) {
    return app.background_executor().spawn(
        [web, request = std::move(request)]() mutable { return run_request(std::move(request), *web); });
  };
  services.load = [web, state_root](glaze::App& app) {
    return app.background_executor().spawn([web, state_root] {
      PreferencesLoad load{load_preferences(state_root), {}};
      // The catalogue is asked for whatever became of the document.
      load.catalogue = run_request(R"({"op":"catalogue"})", *web);
      return load;
    });
  };
  // The store travels as a shared pointer and the document by value, so the background write
  // touches no panel state.
  services.write = [](glaze::App& app, std::shared_ptr<private_storage::PrivateStore> store, Preferences document) {
    return app.background_executor().spawn(
        [store = std::move(store), document = std::move(document)] { return write_preferences(*store, document); });
  };
  // Unlike the other services this one runs at once on the calling thread, and its result is known
  // on return.
  services.copy = [](glaze::App& app, std::string_view text) { return clipboard::copy_verified(app.platform(), text); };
  return services;
}

// The panel is returned by value, so its address here does not last. The callbacks set up below
// therefore get the panel as an argument or through a weak handle and capture no pointer to the
// local.
MultiToolPanel MultiToolPanel::create(MultiToolServices services, semantic::SemanticSceneHandle scene, Cx& cx) {
  MultiToolPanel panel;
  panel.services_ = std::move(services);
  panel.scene_ = std::move(scene);
  panel.text_of(FieldName::source) = "auto";
  panel.text_of(FieldName::target) = "en";
  panel.text_of(FieldName::record) = "A";
  for (FieldName name : kAllFields) {
    auto& slot = panel.fields_[static_cast<std::size_t>(name)];
    slot = cx.app().new_entity<Field>([&](Context<Field>& fcx) {
      auto input = Field::create(base_placeholder(name), fcx);
      input.make_tab_stop(fcx);
      input.set_single_line_font(glaze::SharedString::from_static(kUiFont), kFieldFontSize, fcx);
      // The key is a secret: drawn masked and never handed out in change events.
      if (name == FieldName::key) input.set_masked(true, fcx);
      // A failed binding is only printed; the field is still created and used.
      if (panel.scene_)
        if (auto failed = input.set_semantic_id(panel.scene_, fmt::format("multi-tool.{}", field_name(name)), fcx))
          std::fprintf(stderr, "Multi Tool input binding failed: %s\n", failed->message.c_str());
      return input;
    });
    cx.subscribe<input::InputChanged>(slot, [name](MultiToolPanel& p, const auto&, const input::InputChanged&,
                                                   Cx& pcx) { p.take_field_edit(name, pcx); })
        .detach();
  }
  // Copies the defaults set above, such as "auto" and "en", into the new widgets.
  panel.sync_fields(cx);
  auto job = panel.services_.load(cx.app());
  // The handle is kept in the panel so that shutdown can pass an unfinished load on to its caller.
  panel.load_task_ = cx.spawn([job = std::move(job)](glaze::WeakEntity<MultiToolPanel> weak,
                                                     glaze::AsyncApp app) mutable -> glaze::Future<void> {
    PreferencesLoad loaded = co_await std::move(job);
    (void)app.update([&](glaze::App& a) {
      (void)weak.update(a, [&](MultiToolPanel& p, Cx& pcx) { p.apply_loaded_preferences(std::move(loaded), pcx); });
    });
  });
  return panel;
}

// Actions carry the revision they were made for, so raising it makes the earlier ones stale. With
// the view at 7, "7:run" on the dns tool starts a request and moves the view to 8; a second
// "7:run" is then refused.
void MultiToolPanel::advance_view() {
  if (view_revision_ != kLargest) ++view_revision_;
}

void MultiToolPanel::show_error(std::string_view sentence) {
  reply_ = error_reply(sentence);
  advance_view();
}

void MultiToolPanel::show_refusal(std::string_view sentence, Cx& cx) {
  // A failure of the action itself is already the reply; a refusal before it ran leaves the
  // reply as it was and takes the notice line.
  if (reply_.error == sentence) return;
  // The revision is left alone, so a notice does not make the actions on screen stale.
  notice_ = std::string(sentence);
  cx.notify();
}

// A saved tool is selected by its own id but has the form and the request of the API tool. Code
// that branches on the sort of tool must use this value, not selected_.
std::string MultiToolPanel::kind() const { return saved_tool_selected() ? std::string("api_request") : selected_; }

std::vector<MultiToolPanel::KnownTool> MultiToolPanel::known_tools() const {
  std::vector<KnownTool> known;
  for (const auto& tool : built_in_tools()) known.push_back({std::string(tool.id)});
  for (const auto& recipe : preferences_.recipes) known.push_back({recipe.id});
  return known;
}

bool MultiToolPanel::saved_tool_selected() const {
  for (const auto& recipe : preferences_.recipes)
    if (recipe.id == selected_) return true;
  return false;
}

bool MultiToolPanel::can_run() const { return ready_ && runnable_kind(kind()); }

// Looks only at the fields on screen: the filter while browsing, otherwise the fields of the
// current form. Actions wait for a composition to end because sync_fields would set a field's text
// in the middle of it.
bool MultiToolPanel::composing(const glaze::App& app) const {
  const auto shown =
      browsing_ ? std::vector<FieldName>{FieldName::filter} : form_fields(kind(), post_, saved_tool_selected());
  for (FieldName name : shown)
    if (field(name).read(app).is_composing()) return true;
  return false;
}

// Takes "revision:name" and splits at the first colon only, so "12:choose:dns" means revision 12
// and name "choose:dns". The refusals ahead of dispatch change no state; a failure from dispatch
// itself becomes the reply. A caller can pass either kind to show_refusal, which tells them apart.
std::optional<std::string> MultiToolPanel::handle_named_action(std::string_view action, Cx& cx) {
  const auto colon = action.find(':');
  if (colon == std::string_view::npos) return std::string(kInvalidAction);
  const auto revision = unsigned_decimal(action.substr(0, colon));
  if (!revision || *revision != view_revision_) return std::string(kStale);
  if (composing(cx.app())) return std::string(kComposing);
  const std::string_view name = action.substr(colon + 1);
  // These three stay available during a request or a save; otherwise a long request could not be
  // cancelled or left.
  const bool always = name == "cancel" || name == "back" || name == "commands";
  if (running_ && !always) return std::string(kWaitForRequest);
  if (saving_ && !always) return std::string(kWaitForSaving);
  auto failed = dispatch(name, cx);
  if (failed) show_error(*failed);
  // Needed after dispatch because actions change the panel's texts, for example the endpoint
  // presets, and the widgets show them only after a sync.
  sync_fields(cx);
  if (name.starts_with("choose:") || name == "browse") {
    if (!failed) focus_wanted_ = FocusWanted::first_field;
  } else if (busy() && focus_map_.contains("multi-tool.action.commands")) {
    // Once an action has started work, focus is moved to the commands button, provided that button
    // is in the focus map.
    focus_wanted_ = FocusWanted::commands;
  }
  cx.notify();
  return failed;
}

// Returns the sentence to show on failure, or nothing on success. A name with a bad number, such
// as "forecast:x", falls through every branch and ends as unavailable.
std::optional<std::string> MultiToolPanel::dispatch(std::string_view name, Cx& cx) {
  if (name.starts_with("choose:")) {
    const std::string id(name.substr(7));
    // The id must be in the loaded catalogue or among the saved tools, so a tool removed since the
    // view was drawn cannot be selected.
    bool known = false;
    for (const auto& tool : catalogue_) known = known || tool.id == id;
    for (const auto& recipe : preferences_.recipes) known = known || recipe.id == id;
    if (!known) return std::string(kToolGone);
    select_tool(id, cx);
    return std::nullopt;
  }
  if (name.starts_with("forecast:"))
    if (auto position = unsigned_decimal(name.substr(9))) return forecast(*position, cx);
  if (name.starts_with("link:")) {
    if (auto position = unsigned_decimal(name.substr(5))) {
      const auto& links = reply_links(reply_);
      // The position is checked against the current reply: with 3 links, 0 to 2 are valid and 3 is
      // refused.
      if (*position >= links.size()) return std::string(kResultGone);
      cx.emit(MultiToolEvent{MultiToolEvent::OpenUrl{links[*position].url}});
      return std::nullopt;
    }
  }
  if (name == "back") {
    // The tool is left before the event goes out, so the request is given up and the key cleared
    // by the time the listener hears of it.
    leave_tool(cx);
    cx.emit(MultiToolEvent{MultiToolEvent::Back{}});
  } else if (name == "commands") {
    commands_ = !commands_;
    advance_view();
  } else if (name == "browse") {
    browsing_ = true;
    commands_ = false;
    advance_view();
  } else if (name == "return") {
    browsing_ = false;
    commands_ = false;
    advance_view();
  } else if (name == "cancel") {
    stop_waiting(true, cx);
  } else if (name == "run") {
    return run(cx);
  } else if (name == "copy") {
    return copy_result(cx);
  } else if (name == "calculator") {
    cx.emit(MultiToolEvent{MultiToolEvent::OpenCalculator{text(FieldName::input)}});
  } else if (name == "bookmarks") {
    cx.emit(MultiToolEvent{MultiToolEvent::OpenBookmarks{}});
  } else if (name == "passwords") {
    cx.emit(MultiToolEvent{MultiToolEvent::OpenPasswords{}});
  } else if (name == "open-url") {
    if (!reply_.url) return std::string(kNoResolvedPage);
    cx.emit(MultiToolEvent{MultiToolEvent::OpenUrl{*reply_.url}});
  } else if (name == "decode" || name == "units" || name == "method") {
    bool& flag = name == "decode" ? decode_ : name == "units" ? fahrenheit_ : post_;
    flag = !flag;
    advance_view();
  } else if (name == "deepl-free" || name == "deepl-pro") {
    text_of(FieldName::endpoint) = std::string(name == "deepl-free" ? kDeepLFree : kDeepLPro);
    advance_view();
  } else if (name == "save") {
    return save_new_tool(cx);
  } else if (name == "remove") {
    // The edit is made on a copy. The saved tool stays in preferences_ until finish_save sees that
    // the write succeeded.
    Preferences next = preferences_;
    std::erase_if(next.recipes, [&](const records::Recipe& r) { return r.id == selected_; });
    return save_preferences(std::move(next), selected_, cx);
  } else {
    return std::string(kUnavailable);
  }
  return std::nullopt;
}

// Second step of the weather tool: run fetches matching places, and this asks for the weather at
// one of them by its position in that reply.
std::optional<std::string> MultiToolPanel::forecast(std::size_t position, Cx& cx) {
  if (!reply_.places || position >= reply_.places->size()) return std::string(kLocationGone);
  const Place& place = (*reply_.places)[position];
  // The finite checks are needed as well as the limits, because NaN compares false with both and
  // would pass them. Exactly 90 and 180 degrees are accepted.
  if (!std::isfinite(place.latitude) || !std::isfinite(place.longitude) || std::abs(place.latitude) > 90 ||
      std::abs(place.longitude) > 180 || text(FieldName::key).size() > kMaxFieldBytes)
    return std::string(kLocationInvalid);
  tools::Tree request = tools::Tree::object();
  request.set("op", "weather");
  request.set("latitude", place.latitude);
  request.set("longitude", place.longitude);
  request.set("fahrenheit", fahrenheit_);
  request.set("api_key", text(FieldName::key));
  run_request(std::move(request), cx);
  return std::nullopt;
}

// Checks the fields, builds the request for the current sort of tool and hands it on. Refusals
// found here are returned; those from run_request are written into the reply instead.
std::optional<std::string> MultiToolPanel::run(Cx& cx) {
  const auto& input = text(FieldName::input);
  const auto& endpoint = text(FieldName::endpoint);
  const auto& key = text(FieldName::key);
  if (input.size() > kMaxInputBytes || endpoint.size() > kMaxFieldBytes || key.size() > kMaxFieldBytes)
    return std::string(kInvalidInput);
  for (FieldName name : {FieldName::input, FieldName::endpoint, FieldName::key, FieldName::source, FieldName::target,
                         FieldName::record})
    if (has_nul(text(name))) return std::string(kInvalidInput);
  const std::string tool = kind();
  tools::Tree request = tools::Tree::object();
  if (tool == "translation") {
    request.set("op", "translate");
    request.set("text", input);
    request.set("source", text(FieldName::source));
    request.set("target", text(FieldName::target));
    request.set("endpoint", endpoint);
    request.set("api_key", key);
  } else if (tool == "weather") {
    request.set("op", "weather_places");
    request.set("city", input);
    request.set("api_key", key);
  } else if (tool == "dns") {
    request.set("op", "dns");
    request.set("name", input);
    request.set("record_type", text(FieldName::record));
  } else if (tool == "api_request") {
    request.set("op", "api_request");
    request.set("endpoint", endpoint);
    request.set("method", post_ ? "post" : "get");
    request.set("bearer", key);
    // Only a POST carries a body, and input that does not parse is refused before anything is
    // sent. For a GET the input is ignored.
    if (post_) {
      auto body = tools::parse_tree(input);
      if (!body) return std::string(kInvalidBody);
      request.set("body", std::move(*body));
    }
  } else if (tool == "site_inspect") {
    request.set("op", "site_inspect");
    request.set("url", input);
  } else if (tool == "base64") {
    request.set("op", decode_ ? "base64_decode" : "base64_encode");
    request.set("text", input);
  } else if (tool == "uuid") {
    request.set("op", "uuid");
  } else if (runnable_kind(tool)) {
    // The remaining runnable tools need no special fields: their id is the operation name and the
    // input its text.
    request.set("op", tool);
    request.set("text", input);
  } else {
    return std::string(kExistingView);
  }
  // The endpoint a translation ran against is remembered; a refused save does not stop the run.
  if (tool == "translation" && is_safe_https_endpoint(endpoint)) {
    Preferences next = preferences_;
    next.translation_endpoint = endpoint;
    (void)save_preferences(std::move(next), std::nullopt, cx);
  }
  // run_request looks at running_ and ready_ but not at saving_, so the endpoint save just started
  // does not hold the translation back. Both may be under way at once.
  run_request(std::move(request), cx);
  return std::nullopt;
}

// Starts one request and returns at once; the reply arrives later in the coroutine. A call during
// a request or before the load has finished does nothing.
void MultiToolPanel::run_request(tools::Tree request, Cx& cx) {
  if (running_ || !ready_) return;
  // A cancelled request stays in this map until its job ends. The limit therefore counts abandoned
  // work too, and pressing run and cancel in turn cannot pile up jobs without bound.
  if (pending_runs_.size() >= kMaxPendingRuns) {
    show_error(kStillFinishing);
    return cx.notify();
  }
  // Writing the text comes before any state change, so a request that cannot be written leaves no
  // half-started run behind.
  auto text = tools::write_compact(request);
  if (!text) {
    show_error(kInvalidRequest);
    return cx.notify();
  }
  if (request_sequence_ == kLargest) {
    show_error("Multi Tool request sequence exhausted.");
    return cx.notify();
  }
  const std::uint64_t sequence = ++request_sequence_;
  running_ = true;
  // The old reply goes as the new request starts, so its links and places can no longer be acted
  // on.
  reply_ = {};
  notice_.reset();
  commands_ = false;
  advance_view();
  auto job = services_.run(cx.app(), std::move(*text));
  auto task = cx.spawn([job = std::move(job), sequence](glaze::WeakEntity<MultiToolPanel> weak,
                                                        glaze::AsyncApp app) mutable -> glaze::Future<void> {
    Reply answer = co_await std::move(job);
    (void)app.update([&](glaze::App& a) {
      (void)weak.update(a, [&](MultiToolPanel& p, Cx& pcx) {
        // This task is running: its handle is let go, not dropped.
        if (auto node = p.pending_runs_.extract(sequence)) std::move(node.mapped()).detach();
        if (p.request_sequence_ != sequence) return;  // the view moved on: the late reply is dropped
        p.reply_ = std::move(answer);
        p.running_ = false;
        p.advance_view();
        if (p.focus_map_.contains("multi-tool.action.commands")) p.focus_wanted_ = FocusWanted::commands;
        pcx.notify();
      });
    });
  });
  // Filed under its sequence number so that the finished task can remove its own entry and
  // shutdown can collect the rest.
  pending_runs_.emplace(sequence, std::move(task));
  cx.notify();
}

// Ends the waiting, not the job. If a request took sequence 5, this moves the counter to 6, and
// when reply 5 arrives the numbers differ and it is dropped. With report set, a request under way
// leaves the stopped sentence as the reply.
void MultiToolPanel::stop_waiting(bool report, Cx& cx) {
  if (request_sequence_ != kLargest) ++request_sequence_;
  if (report && running_) reply_ = error_reply(kStopped);
  running_ = false;
  advance_view();
  cx.notify();
}

void MultiToolPanel::leave_tool(Cx& cx) {
  stop_waiting(false, cx);
  text_of(FieldName::key).clear();
  // The key exists twice, in the panel's text and in the widget. Both are cleared here because not
  // every caller runs sync_fields afterwards.
  field(FieldName::key).update(cx.app(), [](Field& f, Context<Field>& fcx) { f.set_text("", fcx); });
  commands_ = false;
  cx.notify();
}

// Stops waiting first, so a late reply for the previous tool cannot appear under the new one.
// Input, key and reply are reset, while source, target and record type carry over between tools.
void MultiToolPanel::select_tool(std::string id, Cx& cx) {
  stop_waiting(false, cx);
  selected_ = std::move(id);
  text_of(FieldName::input).clear();
  text_of(FieldName::key).clear();
  reply_ = {};
  notice_.reset();
  browsing_ = commands_ = false;
  // Points into the saved tools and is used only within this call, while the list does not change.
  const records::Recipe* recipe = nullptr;
  for (const auto& r : preferences_.recipes)
    if (r.id == selected_) recipe = &r;
  if (recipe)
    text_of(FieldName::endpoint) = recipe->endpoint;
  else if (selected_ == "translation")
    text_of(FieldName::endpoint) = preferences_.translation_endpoint;
  else
    text_of(FieldName::endpoint).clear();
  // Tools without a saved recipe start with GET, even when the previous one used POST.
  post_ = recipe && recipe->post;
  advance_view();
  sync_fields(cx);
  cx.notify();
}

// The panel's texts are authoritative: this overwrites each widget with them. Call it after
// changing a text in code, or the screen keeps showing the old value.
void MultiToolPanel::sync_fields(Cx& cx) {
  const std::string tool = kind();
  const bool mono = monospace_input(tool, post_);
  for (FieldName name : kAllFields) {
    field(name).update(cx.app(), [&](Field& f, Context<Field>& fcx) {
      f.set_text(text(name), fcx);
      if (f.placeholder() != placeholder(name, tool)) f.set_placeholder(placeholder(name, tool), fcx);
      if (name == FieldName::input) {
        const std::string_view family = mono ? kMonospaceFont : kUiFont;
        f.set_single_line_font(glaze::SharedString::from_static(family), kFieldFontSize, fcx);
      }
    });
  }
}

void MultiToolPanel::take_field_edit(FieldName name, Cx& cx) {
  // While busy the field keeps what was typed on screen only; the next sync puts ours back.
  if (running_ || saving_) return;
  // Read from the field itself: the key's change event carries no text.
  std::string now(field(name).read(cx.app()).text());
  // Equal text ends here, so a change event caused by sync_fields writing the panel's own value
  // back does not count as an edit.
  if (now == text(name)) return;
  text_of(name) = std::move(now);
  // An action drawn before this edit becomes stale, so it cannot run with text its view did not
  // show.
  advance_view();
  notice_.reset();
  cx.notify();
}

void MultiToolPanel::focus_first_field(Cx& cx) {
  focus_wanted_ = FocusWanted::first_field;
  cx.notify();
}

std::optional<std::string> MultiToolPanel::copy_result(Cx& cx) {
  const std::string copied(reply_text(reply_));
  if (copied.empty()) return std::string(kNothingToCopy);
  if (!services_.copy(cx.app(), copied)) return std::string(kNotCopied);
  // The confirmation goes into the notice and the copied reply stays on screen.
  notice_ = std::string(kCopied);
  return std::nullopt;
}

std::optional<std::string> MultiToolPanel::save_new_tool(Cx& cx) {
  if (preferences_.recipes.size() >= tools::kMaxRecipes) return std::string(kTooManyTools);
  auto id = Uuid::random_v4();
  if (!id) return id.error().message;
  // Only the name is trimmed, "  My API " becoming "My API"; the endpoint is stored as typed. The
  // random id keeps two tools with the same name apart.
  records::Recipe recipe{id->to_string(), std::string(trimmed(text(FieldName::name))), text(FieldName::endpoint), post_};
  if (!recipe_is_valid(recipe)) return std::string(kInvalidRecipe);
  Preferences next = preferences_;
  next.recipes.push_back(std::move(recipe));
  return save_preferences(std::move(next), std::nullopt, cx);
}

// Returns a refusal at once, or nothing when the write has started. Success here does not mean
// saved: the outcome arrives in finish_save.
std::optional<std::string> MultiToolPanel::save_preferences(Preferences document, std::optional<std::string> removed,
                                                            Cx& cx) {
  if (saving_) return std::string(kWaitForCurrentSave);
  // Set by a failed load as well as by a failed write, so a document that could not be read is not
  // overwritten with defaults.
  if (preferences_error_) return *preferences_error_;
  if (!store_) return std::string(kStillLoading);
  if (auto refused = tools::validate_tool_preferences(document)) return refused;
  saving_ = true;
  advance_view();
  // The write gets its own copy of the document, and this call must stay ahead of the spawn below,
  // which moves the original into the coroutine.
  auto job = services_.write(cx.app(), store_, document);
  save_task_ = cx.spawn([job = std::move(job), document = std::move(document), removed = std::move(removed)](
                            glaze::WeakEntity<MultiToolPanel> weak, glaze::AsyncApp app) mutable -> glaze::Future<void> {
    Status written = co_await std::move(job);
    (void)app.update([&](glaze::App& a) {
      (void)weak.update(a, [&](MultiToolPanel& p, Cx& pcx) {
        p.finish_save(std::move(written), std::move(document), std::move(removed), pcx);
      });
    });
  });
  cx.notify();
  return std::nullopt;
}

void MultiToolPanel::finish_save(Status written, Preferences document, std::optional<std::string> removed, Cx& cx) {
  saving_ = false;
  // This runs inside the save task itself, so its handle is detached rather than destroyed under
  // it.
  if (save_task_) std::move(*save_task_).detach();
  save_task_.reset();
  if (!written) {
    // Every later save is refused with this: the file keeps what it held.
    preferences_error_ = written.error().message;
    advance_view();
    return cx.notify();
  }
  // Memory takes the new document only after the write succeeded; on failure the panel keeps the
  // preferences it had.
  preferences_ = std::move(document);
  text_of(FieldName::name).clear();
  notice_ = std::string(kSavedLocally);
  // A removed saved tool leaves the chooser; its selection falls back to the API request tool.
  if (removed && *removed == selected_) select_tool(tool_or_default(selected_, known_tools()), cx);
  sync_fields(cx);
  advance_view();
  cx.notify();
}

// The two halves of the load can fail separately: without preferences the tools still run but
// saves are refused, and without a catalogue the saved tools remain selectable.
void MultiToolPanel::apply_loaded_preferences(PreferencesLoad load, Cx& cx) {
  if (load.preferences) {
    store_ = std::move(load.preferences->store);
    preferences_ = std::move(load.preferences->document);
    // Fields can be edited before the load ends, so the stored endpoint is filled in only where
    // the text is still empty.
    if (selected_ == "translation" && text(FieldName::endpoint).empty()) {
      text_of(FieldName::endpoint) = preferences_.translation_endpoint;
      sync_fields(cx);
    }
  } else {
    preferences_error_ = load.preferences.error().message;
  }
  catalogue_ = load.catalogue.tools.value_or(std::vector<records::web_tools::Descriptor>{});
  if (load.catalogue.error) reply_ = error_reply(*load.catalogue.error);
  // Set even when part of the load failed; otherwise run_request would ignore every request.
  ready_ = true;
  if (load_task_) std::move(*load_task_).detach();
  load_task_.reset();
  advance_view();
  cx.notify();
}

// Gives up the request under way without a stopped message, since its answer belongs to the old
// configuration. The reply and key go too, while the other form texts stay.
void MultiToolPanel::web_configuration_changed(Cx& cx) {
  if (request_sequence_ != kLargest) ++request_sequence_;
  running_ = false;
  reply_ = {};
  text_of(FieldName::key).clear();
  field(FieldName::key).update(cx.app(), [](Field& f, Context<Field>& fcx) { f.set_text("", fcx); });
  commands_ = false;
  advance_view();
  cx.notify();
}

void MultiToolPanel::toggle_action_menu(Cx& cx) {
  commands_ = !commands_;
  advance_view();
  cx.notify();
}

// Returns whether the menu was open, so the caller can tell if the call closed anything. The
// revision advances in both cases.
bool MultiToolPanel::close_action_menu(Cx& cx) {
  const bool was = std::exchange(commands_, false);
  advance_view();
  cx.notify();
  return was;
}

// Hands the unfinished tasks to the caller, who then owns them and decides how long to wait.
// Leaving the tool first moves the sequence on, so replies that still arrive are dropped.
std::vector<glaze::Task<void>> MultiToolPanel::take_work_for_shutdown(Cx& cx) {
  leave_tool(cx);
  std::vector<glaze::Task<void>> work;
  if (save_task_) work.push_back(std::move(*save_task_));
  if (load_task_) work.push_back(std::move(*load_task_));
  // A moved-from optional still counts as filled. The resets make finish_save and
  // apply_loaded_preferences skip the detach if their task ends after this.
  save_task_.reset();
  load_task_.reset();
  for (auto& run : pending_runs_) work.push_back(std::move(run.second));
  pending_runs_.clear();
  return work;
}

void MultiToolPanel::set_display(bool dark, std::uint8_t palette, Cx& cx) {
  // Unchanged settings return early and spare an update of every field.
  if (dark == dark_ && palette == palette_) return;
  dark_ = dark;
  palette_ = palette;
  for (auto& f : fields_) f.update(cx.app(), [&](Field& input, Context<Field>& fcx) { input.set_display_flags(dark, palette, fcx); });
}

}  // namespace halvo::multi_tool
