/*
 * Drives the personal-apps list with one tracked background job at a time: a load, a refresh or a
 * claim. bind() clears the state and starts a load, whose success starts a refresh; both end in
 * show_catalog(), which replaces apps_ and rebuilds rows_, the indices that pass the search.
 * Buttons and keys go through handle_named_action(), which turns a refusal into the status line.
 * Each job remembers generation_ and drops its result if that or operation_ has moved on. An
 * opening has two stages, the claim job and then the wait for finish_open(), and opening_ spans
 * both.
 */
#include "ui/personal_apps/personal_apps_panel.h"

#include <charconv>
#include <limits>

#include <fmt/format.h>

#include <utf8proc.h>

#include "domain/validators/unicode_text.h"
#include "glaze/elements/div.h"
#include "glaze/elements/text_element.h"

namespace halvo::ui::personal_apps {

using glaze::Context;
using Cx = Context<PersonalAppsPanel>;

namespace {

// What a background job hands back to the panel.
struct LoadOutcome {
  // Set on failure, with apps left empty; no error and no apps can simply mean that nothing has
  // been saved yet.
  std::optional<std::string> error;
  std::vector<pa::PersonalApp> apps;
};
struct RefreshOutcome {
  std::optional<std::string> error;
  std::vector<pa::PersonalApp> apps;
  // Kept apart from error: the fetched apps can be shown even though the copy on disk was not
  // written.
  std::optional<std::string> save_error;
};

LoadOutcome load_saved(const std::string& directory, const Binding& binding) {
  auto store = pa::open_catalogue_store(directory);
  if (!store) return {store.error().message, {}};
  auto bytes = private_store::read_private_data(*store, pa::inventory_entry_name(binding.origin, binding.ns));
  if (!bytes) return {bytes.error().message, {}};
  if (!*bytes) return {};  // nothing saved yet: an empty list
  auto inventory = pa::decode_inventory((*bytes)->view());
  if (!inventory) return {std::string(kInventoryInvalid), {}};
  // The entry name is already built from origin and ns, yet the decoded contents must name the
  // same pair before the list is accepted.
  if (inventory->origin != binding.origin || inventory->ns != binding.ns) return {std::string(kInventoryForeign), {}};
  // A list that decodes can still break the catalogue rules, the same ones refresh_saved() applies
  // to a fetched list.
  if (!pa::validate_catalog(inventory->apps)) return {std::string(kInventoryInvalid), {}};
  return {std::nullopt, std::move(inventory->apps)};
}

// Validates before saving, so an invalid catalogue never replaces the saved copy. Until the list
// is validated a failure fills error; after that it fills only save_error, and the new list is
// still shown.
RefreshOutcome refresh_saved(const PersonalAppsOptions& options, const Binding& binding, const pa::CancelWatch& watch) {
  if (watch.read().first) return {"Personal-app refresh cancelled.", {}, {}};
  // Calling an empty std::function would throw on the worker, so this becomes an ordinary error.
  if (!options.fetch) return {std::string(kCatalogInvalid), {}, {}};
  auto catalog = options.fetch(binding, watch);
  if (!catalog) return {catalog.error().message, {}, {}};
  if (!pa::validate_catalog(catalog->apps)) return {std::string(kCatalogInvalid), {}, {}};
  RefreshOutcome outcome{std::nullopt, std::move(catalog->apps), std::nullopt};
  auto text = pa::encode_inventory({binding.origin, binding.ns, outcome.apps});
  if (!text) {
    outcome.save_error = std::string(kCatalogUnencodable);
    return outcome;
  }
  auto store = pa::open_catalogue_store(options.cache_directory);
  if (!store) {
    outcome.save_error = store.error().message;
    return outcome;
  }
  auto written = private_storage::write_private(*store, pa::inventory_entry_name(binding.origin, binding.ns), *text);
  if (!written) outcome.save_error = written.error().message;
  return outcome;
}

// Lower case, code point by code point; invalid bytes are kept as they are.
std::string lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    utf8proc_int32_t point = 0;
    const auto length = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + at),
                                         static_cast<utf8proc_ssize_t>(text.size() - at), &point);
    // A bad byte is copied and stepped over alone, so decoding resumes at the next byte and the
    // loop always advances.
    if (length <= 0) {
      out += text[at++];
      continue;
    }
    utf8proc_uint8_t encoded[4];
    const auto written = utf8proc_encode_char(utf8proc_tolower(point), encoded);
    out.append(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(written));
    // Advances by the length read, not the length written, as the two can differ: the Kelvin sign
    // U+212A takes three bytes, its lower case k one.
    at += static_cast<std::size_t>(length);
  }
  return out;
}

// Words of a query, split at Unicode white space.
std::vector<std::string> query_words(std::string_view query) {
  std::vector<std::string> words;
  std::string word;
  std::size_t at = 0;
  while (at < query.size()) {
    utf8proc_int32_t point = 0;
    auto length = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(query.data() + at),
                                   static_cast<utf8proc_ssize_t>(query.size() - at), &point);
    // An invalid byte becomes a one-byte step with a point that cannot be white space, so it joins
    // the current word.
    if (length <= 0) length = 1, point = -1;
    if (point >= 0 && unicode_text::is_white_space(static_cast<char32_t>(point))) {
      // Leading and repeated white space adds no empty words: " tea  timer" gives "tea" and
      // "timer".
      if (!word.empty()) words.push_back(std::move(word));
      // A moved-from string has an unspecified value, so it is cleared before the next word is
      // built.
      word.clear();
    } else {
      word.append(query.substr(at, static_cast<std::size_t>(length)));
    }
    at += static_cast<std::size_t>(length);
  }
  // The last word may have no white space after it to push it.
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

}  // namespace

PersonalAppsPanel::PersonalAppsPanel(PersonalAppsOptions options, Cx& cx) : options_(std::move(options)) {
  search_field_ = cx.app().new_entity<input::TextInput>([](Context<input::TextInput>& fcx) {
    auto field = input::TextInput::create(kSearchPrompt, fcx);
    field.make_tab_stop(fcx);
    return field;
  });
  // Holds the field and the panel weakly: it ends once either is gone.
  search_subscription_ = cx.subscribe<input::InputChanged>(
      *search_field_, [](PersonalAppsPanel& p, const auto&, const input::InputChanged& changed, Cx& pcx) {
        p.search_changed(changed.text, pcx);
      });
}

// The flag also covers a claim job. A load has no flag; its result just finds no panel to update.
PersonalAppsPanel::~PersonalAppsPanel() {
  if (cancel_) cancel_->set(true);
}

std::optional<std::string> PersonalAppsPanel::set_semantic_scene(semantic::SemanticSceneHandle scene, Cx& cx) {
  semantic_scene_ = std::move(scene);
  // Without a scene, button() returns plain elements and the search field is left as it was.
  if (!semantic_scene_) return std::nullopt;
  return search_field_->update(cx.app(), [&](input::TextInput& f, Context<input::TextInput>& fcx) -> std::optional<std::string> {
    if (auto refused = f.set_semantic_id(semantic_scene_, std::string(kSearchIdentity), fcx)) return refused->message;
    f.set_semantic_label(std::string(kSearchPrompt), fcx);
    return std::nullopt;
  });
}

// The flag asks the worker to stop, but even if it runs on, the moved generation shuts its result
// out. opening_ is left alone here, so bind() and cancel() clear it themselves.
void PersonalAppsPanel::cancel_operation() {
  if (cancel_) cancel_->set(true);
  cancel_.reset();
  // Stops at the maximum instead of wrapping round to numbers that older rows and jobs may carry.
  if (generation_ != std::numeric_limits<std::uint64_t>::max()) ++generation_;
  task_.reset();
  operation_ = Operation::none;
}

// An equal binding does nothing, so repeated calls keep the list and the running job. A change
// during an opening is announced as BindingChanged, not CancelOpen. The search text survives and
// filters the next account's list too.
void PersonalAppsPanel::bind(std::optional<Binding> binding, Cx& cx) {
  if (binding == binding_) return;
  cx.emit(PersonalAppsEvent{BindingChanged{}});
  // Must come before start_load(), which captures the generation as moved here.
  cancel_operation();
  opening_.reset();
  apps_.clear();
  // rows_ holds indices into apps_, so the two are emptied together.
  rows_.clear();
  selected_.reset();
  status_ = std::string(kSignIn);
  binding_ = std::move(binding);
  if (binding_) {
    status_ = std::string(kLoadingSaved);
    start_load(cx);
  }
  cx.notify();
}

void PersonalAppsPanel::set_visible(bool visible, Cx& cx) {
  if (visible_ == visible) return;
  visible_ = visible;
  cx.notify();
}

void PersonalAppsPanel::search_changed(std::string text, Cx& cx) {
  search_ = std::move(text);
  apply_query();
  cx.notify();
}

// Each query word must occur in the name or description, in any order and also inside a word: "me
// te" finds "Tea Timer". An empty query lets every app through. selected_ is not touched, so a
// selected app can be filtered out of the rows and still be opened.
void PersonalAppsPanel::apply_query() {
  const std::vector<std::string> words = query_words(lower(search_));
  rows_.clear();
  for (std::size_t i = 0; i < apps_.size(); ++i) {
    // The space keeps a word from matching across the join: "xi" does not find the name "Tax" with
    // the description "Ideas".
    const std::string haystack = lower(apps_[i].name) + " " + lower(apps_[i].description);
    bool all = true;
    for (const auto& w : words) all = all && haystack.find(w) != std::string::npos;
    if (all) rows_.push_back(i);
  }
}

// The selection is an id, so it survives a reordered list and is dropped only when the id is gone.
void PersonalAppsPanel::show_catalog(std::vector<pa::PersonalApp> apps) {
  apps_ = std::move(apps);
  apply_query();
  if (selected_) {
    bool kept = false;
    for (const auto& app : apps_) kept = kept || app.id == *selected_;
    if (!kept) selected_.reset();
  }
}

// Dereferences binding_, so it may run only with one set; bind() has checked that and ended any
// earlier operation.
void PersonalAppsPanel::start_load(Cx& cx) {
  operation_ = Operation::load;
  const std::uint64_t generation = generation_;
  // The worker gets its own copies, as the panel may be rebound or destroyed while it runs.
  auto job = cx.app().background_executor().spawn(
      [directory = options_.cache_directory, binding = *binding_] { return load_saved(directory, binding); });
  task_ = cx.spawn([job = std::move(job), generation](glaze::WeakEntity<PersonalAppsPanel> weak,
                                                      glaze::AsyncApp app) mutable -> glaze::Future<void> {
    LoadOutcome outcome = co_await std::move(job);
    (void)app.update([&](glaze::App& a) {
      (void)weak.update(a, [&](PersonalAppsPanel& p, Cx& pcx) {
        // If a rebind moved generation_ from 3 to 4 while this job holds 3, the late result is
        // dropped before it touches the new account's state.
        if (p.generation_ != generation || p.operation_ != Operation::load) return;
        // Cleared first, because refresh() below refuses while an operation is set.
        p.operation_ = Operation::none;
        // A failed load starts no refresh, but the panel is idle again, so one can be asked for.
        if (outcome.error) {
          p.status_ = *outcome.error;
          pcx.notify();
          return;
        }
        p.show_catalog(std::move(outcome.apps));
        // Lasts only if the refresh below is refused, since a started one writes its own status.
        p.status_ = std::string(kSavedCatalog);
        (void)p.refresh(pcx);
        pcx.notify();
      });
    });
  });
}

// Returns a refusal, or nullopt once the job has started; how the job ends shows up later in
// status_. generation_ is left as it is, so rows already drawn can still be selected during the
// refresh.
std::optional<std::string> PersonalAppsPanel::refresh(Cx& cx) {
  if (operation_ != Operation::none || opening_) return std::string(kWaitForOperation);
  if (!binding_) return std::string(kSignInToRefresh);
  // The panel keeps the flag to raise; the worker gets the watch that reads it.
  auto [flag, watch] = pa::make_cancel_flag();
  cancel_.emplace(std::move(flag));
  operation_ = Operation::refresh;
  status_ = std::string(kRefreshing);
  const std::uint64_t generation = generation_;
  auto job = cx.app().background_executor().spawn(
      [options = options_, binding = *binding_, watch = std::move(watch)] { return refresh_saved(options, binding, watch); });
  task_ = cx.spawn([job = std::move(job), generation](glaze::WeakEntity<PersonalAppsPanel> weak,
                                                      glaze::AsyncApp app) mutable -> glaze::Future<void> {
    RefreshOutcome outcome = co_await std::move(job);
    (void)app.update([&](glaze::App& a) {
      (void)weak.update(a, [&](PersonalAppsPanel& p, Cx& pcx) {
        if (p.generation_ != generation || p.operation_ != Operation::refresh) return;
        p.operation_ = Operation::none;
        p.cancel_.reset();
        // After a failed fetch the list already shown stays, and only the status changes.
        if (outcome.error) {
          p.status_ = *outcome.error;
        } else {
          // Read before the move below, which may leave the vector empty.
          const std::size_t count = outcome.apps.size();
          p.show_catalog(std::move(outcome.apps));
          p.status_ = outcome.save_error ? fmt::format("Catalog refreshed, but not saved: {}", *outcome.save_error)
                                         : fmt::format("Catalog refreshed. {} apps.", count);
        }
        pcx.notify();
      });
    });
  });
  cx.notify();
  return std::nullopt;
}

// Refuses when busy, then when the page yields no path, then when signed out; no state changes
// until all three pass.
std::optional<std::string> PersonalAppsPanel::open(pa::AppPage page, Cx& cx) {
  if (operation_ != Operation::none || opening_) return std::string(kWaitToOpen);
  auto path = pa::app_page_path(page);
  if (!path) return path.error().message;
  if (!binding_) return std::string(kSignInToOpen);
  // Moves on before the job captures it, which also retires rows drawn earlier: going from 4 to 5,
  // "select:4:notes" is refused.
  if (generation_ != std::numeric_limits<std::uint64_t>::max()) ++generation_;
  if (requests_ == std::numeric_limits<std::uint64_t>::max()) return std::string("The personal-app request counter is exhausted.");
  // Numbers start at 1 and are not reused; finish_open() gets the number back to tell which
  // opening is being answered.
  const std::uint64_t request = ++requests_;
  opening_ = request;
  if (cancel_) cancel_->set(true);
  auto [flag, watch] = pa::make_cancel_flag();
  cancel_.emplace(std::move(flag));
  status_ = std::string(kPreparing);
  operation_ = Operation::open;
  const std::uint64_t generation = generation_;
  auto job = cx.app().background_executor().spawn(
      [claim = options_.claim, binding = *binding_, page = std::move(page),
       watch = std::move(watch)]() -> Result<native_page::PortalClaim> {
        // Arrives as a failed claim, in place of the exception an empty std::function would throw.
        if (!claim) return fail("Private app pages are unavailable.");
        return claim(binding, page, watch);
      });
  task_ = cx.spawn([job = std::move(job), generation, request](glaze::WeakEntity<PersonalAppsPanel> weak,
                                                               glaze::AsyncApp app) mutable -> glaze::Future<void> {
    Result<native_page::PortalClaim> claimed = co_await std::move(job);
    (void)app.update([&](glaze::App& a) {
      (void)weak.update(a, [&](PersonalAppsPanel& p, Cx& pcx) {
        if (p.generation_ != generation || p.opening_ != request || p.operation_ != Operation::open) return;
        // Only the job is over. After a successful claim opening_ stays set, so refresh and open
        // are still refused and Cancel stays enabled until finish_open() or a cancel.
        p.operation_ = Operation::none;
        p.cancel_.reset();
        if (!claimed) {
          // No event goes out for a failed claim, so no answer would come to clear this.
          p.opening_.reset();
          p.status_ = claimed.error().message;
        } else {
          pcx.emit(PersonalAppsEvent{
              OpenPrivatePage{request, std::make_shared<const native_page::PortalClaim>(std::move(*claimed))}});
        }
        pcx.notify();
      });
    });
  });
  cx.notify();
  return std::nullopt;
}

void PersonalAppsPanel::finish_open(std::uint64_t request, const Status& outcome, Cx& cx) {
  // With opening_ at 8 an answer for 7 is ignored, and an empty opening_ differs from every
  // number, so answers to cancelled requests end here too.
  if (opening_ != request) return;
  // Must come before the refresh below, which is refused while an opening is set.
  opening_.reset();
  if (!outcome) {
    status_ = outcome.error().message;
  } else {
    status_ = std::string(kOpened);
    (void)refresh(cx);
  }
  cx.notify();
}

// Leaves the notify to its caller, handle_named_action().
std::optional<std::string> PersonalAppsPanel::cancel(Cx& cx) {
  if (operation_ == Operation::none && !opening_) return std::string(kNothingRunning);
  // Reads opening_, so it goes before the reset. It also covers a claim already handed over, when
  // no job is left to stop.
  if (opening_) cx.emit(PersonalAppsEvent{CancelOpen{*opening_}});
  opening_.reset();
  cancel_operation();
  status_ = std::string(kCancelled);
  return std::nullopt;
}

// Takes what follows "select:", such as "3:notes". It splits at the first colon, so an id may
// itself hold colons: "3:a:b" gives 3 and "a:b".
std::optional<std::string> PersonalAppsPanel::select(std::string_view rest) {
  const auto colon = rest.find(':');
  if (colon == std::string_view::npos) return std::string(kStaleRow);
  const std::string_view number = rest.substr(0, colon);
  const std::string_view id = rest.substr(colon + 1);
  std::uint64_t generation = 0;
  auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), generation);
  // The whole prefix must be a number: "3x" stops early, and an empty or too large one is an
  // error. It must then equal the current generation.
  if (number.empty() || error != std::errc{} || end != number.data() + number.size() || generation != generation_)
    return std::string(kStaleRow);
  // Searches the filtered rows, not all of apps_, so an app the query has since hidden cannot be
  // selected.
  for (std::size_t row : rows_)
    if (apps_[row].id == id) {
      selected_ = std::string(id);
      return std::nullopt;
    }
  return std::string(kStaleRow);
}

std::optional<std::string> PersonalAppsPanel::handle_named_action(std::string_view name, Cx& cx) {
  std::optional<std::string> refused;
  // Holds for every action, Back included.
  if (!visible_) {
    refused = std::string(kNotVisible);
  } else if (name == "back") {
    cx.emit(PersonalAppsEvent{Back{}});
  } else if (name == "refresh") {
    refused = refresh(cx);
  } else if (name == "create") {
    // A pending opening blocks a new app, while a load or refresh is cancelled to make way. A
    // direct call can get here even when the toolbar shows the button disabled.
    if (opening_) {
      refused = std::string(kWaitToOpen);
    } else {
      if (operation_ != Operation::none) cancel_operation();
      refused = open(pa::NewApp{}, cx);
    }
  } else if (name == "open") {
    const pa::PersonalApp* app = nullptr;
    // Looks in the full list, not in rows_, so the current search does not matter.
    if (selected_)
      for (const auto& a : apps_)
        if (a.id == *selected_) app = &a;
    refused = app ? open(pa::App{app->id}, cx) : std::optional<std::string>(std::string(kSelectFirst));
  } else if (name == "cancel") {
    refused = cancel(cx);
  } else if (name.starts_with("select:")) {
    refused = select(name.substr(7));
  } else {
    refused = std::string(kUnknownControl);
  }
  // A refusal replaces the status line, so it never outlives the next state the panel reports.
  if (refused) status_ = *refused;
  cx.notify();
  return refused;
}

// The disabled flags only affect the buttons; handle_named_action() makes its own checks.
std::vector<Control> PersonalAppsPanel::toolbar() const {
  const bool any_running = operation_ != Operation::none || opening_.has_value();
  const bool no_account = !binding_;
  return {
      {"personal-apps.back", "Back", "back", false},
      {"personal-apps.refresh", "Refresh apps", "refresh", no_account || any_running || busy()},
      {"personal-apps.cancel", "Cancel", "cancel", !any_running},
      {"personal-apps.create", "Make a personal app", "create", no_account || any_running || busy()},
      {"personal-apps.open", "Open selected app", "open", !selected_ || any_running || busy()},
  };
}

std::vector<Control> PersonalAppsPanel::row_controls() const {
  std::vector<Control> rows;
  rows.reserve(rows_.size());
  for (std::size_t row : rows_) {
    const auto& app = apps_[row];
    // The element id leaves out the generation, so a row keeps its focus handle when its action
    // text changes.
    rows.push_back({"personal-apps.app." + app.id, app.name, fmt::format("select:{}:{}", generation_, app.id), false});
  }
  return rows;
}

// An empty result makes render() leave the detail block out.
std::string PersonalAppsPanel::detail() const {
  if (!selected_) return {};
  for (const auto& app : apps_)
    if (app.id == *selected_)
      return fmt::format("{}\n{}\nVersion {} \u00b7 {}", app.name, app.description, app.active_version, app.updated_at);
  return {};
}

glaze::AnyElement PersonalAppsPanel::button(const Control& control, Cx& cx) {
  auto focus = control_focus_.find(control.element_id);
  // Made once per element id and then reused; a new handle on each frame would lose the keyboard
  // focus.
  if (focus == control_focus_.end()) focus = control_focus_.emplace(control.element_id, cx.focus_handle()).first;
  // The action's refusal goes to the status line (handle_named_action puts it there).
  auto element = glaze::into_any_element(
      glaze::div()
          .id(glaze::ElementId::name(glaze::SharedString(control.element_id)))
          .track_focus(focus->second)
          .p(glaze::DefiniteLength::px(6))
          .opacity(control.disabled ? 0.5f : 1.0f)
          .on_click([weak = cx.weak_entity(), action = control.action, disabled = control.disabled](
                        const glaze::ClickEvent& click, glaze::Window&, glaze::App& app) {
            // Enter and Space are the key listener's below, which also keeps the key.
            if (disabled || std::holds_alternative<glaze::KeyboardClickEvent>(click)) return;
            (void)weak.update(app, [&](PersonalAppsPanel& p, Cx& pcx) { (void)p.handle_named_action(action, pcx); });
          })
          // Enter and Space act like a click; a disabled control leaves the key to its owners,
          // an enabled one keeps it even when the action is refused.
          .on_key_down([weak = cx.weak_entity(), action = control.action, disabled = control.disabled](
                           const glaze::KeyDownEvent& event, glaze::DispatchPhase phase, glaze::Window&,
                           glaze::App& app) {
            if (phase != glaze::DispatchPhase::Bubble || disabled) return;
            const std::string& key = event.keystroke.key;
            if (key != "enter" && key != "space") return;
            // Stays false if the panel is gone, and the key then travels on.
            bool ran = false;
            (void)weak.update(app, [&](PersonalAppsPanel& p, Cx& pcx) {
              (void)p.handle_named_action(action, pcx);
              ran = true;
            });
            if (ran) app.stop_propagation();
          })
          .child(glaze::text(glaze::SharedString(control.label))));
  if (!semantic_scene_) return element;
  // Contains the action, so a row's identity includes the generation, as in
  // "personal-apps:select:3:notes".
  const std::string identity = "personal-apps:" + control.action;
  semantic::PaintedSemantics node;
  node.author_key = identity;
  node.role = semantic::Role::Button;
  node.label = control.label;
  node.disabled = control.disabled;
  // A disabled control is still published with its label, but offers no click.
  if (!control.disabled) node.actions.push_back({semantic::ActionKind::Click, identity});
  return glaze::into_any_element(
      semantic::SemanticElement(identity, semantic_scene_, std::move(element)).snapshot(std::move(node)));
}

// Rebuilds the tree from current state, so a change shows only after a cx.notify().
glaze::AnyElement PersonalAppsPanel::render(glaze::Window&, Cx& cx) {
  auto toolbar_row = glaze::div().flex_row().gap(glaze::DefiniteLength::px(6));
  for (const auto& control : toolbar()) (void)std::move(toolbar_row).child(button(control, cx));
  auto list = glaze::div().id(glaze::ElementId::name("personal-apps.catalog")).flex_col();
  for (const auto& control : row_controls()) (void)std::move(list).child(button(control, cx));
  auto root = glaze::div()
                  .id(glaze::ElementId::name("personal-apps"))
                  .size_full()
                  .flex_col()
                  .gap(glaze::DefiniteLength::px(8))
                  .p(glaze::DefiniteLength::px(12))
                  .child(glaze::into_any_element(*search_field_))
                  .child(std::move(toolbar_row))
                  .child(glaze::text(glaze::SharedString(status_)))
                  .child(std::move(list));
  if (const std::string shown = detail(); !shown.empty())
    (void)std::move(root).child(glaze::div().id(glaze::ElementId::name("personal-apps.detail"))
                                    .child(glaze::text(glaze::SharedString(shown))));
  (void)std::move(root).child(glaze::text(glaze::SharedString(std::string(kNote))));
  return glaze::into_any_element(std::move(root));
}

}  // namespace halvo::ui::personal_apps
