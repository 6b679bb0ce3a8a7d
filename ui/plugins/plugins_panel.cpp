/*
 * Keeps the state behind the plugin panel and moves a plugin through editing, review, execution
 * and saving. Control ids enter through `activate_control`, which answers with a refusal sentence
 * or calls the method for that id. Slow work follows one pattern: a method sets `busy_`, a
 * background job works on its own copies, and a coroutine held in `task_` writes the result back
 * through a weak handle. `preview` has to succeed before `run`, because `run` compares the current
 * fields with the fingerprint stored at review. From then on `handle_next_step` emits one host
 * action at a time, and `advance` takes the report on it. `generation_` ties those reports to the
 * execution that asked for them.
 */
#include "ui/plugins/plugins_panel.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "foundation/json/writer.h"
#include "foundation/unique_fd.h"
#include "foundation/utf8.h"
#include "ui/plugins/filter_refresh.h"

namespace halvo::plugins {

using glaze::Context;
using Cx = Context<PluginsPanel>;
using Field = input::TextInput;

namespace {

std::string system_text(int error) { return fmt::format("{} (os error {})", std::strerror(error), error); }

// A rest of only decimal digits; a number too large for the index type saturates, so it is
// out of range rather than another number.
std::optional<std::size_t> decimal(std::string_view rest) {
  // With no digits at all there is no index, so an id such as "plugin-output-" falls through to
  // the later checks in `activate_control`.
  if (rest.empty()) return std::nullopt;
  std::size_t value = 0;
  for (char c : rest) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::size_t digit = static_cast<std::size_t>(c - '0');
    // The bound is tested before multiplying, so the sum cannot wrap. With a limit of 255, 25
    // followed by 5 passes because (255 - 5) / 10 is 25, and gives 255; 25 followed by 6 saturates
    // because (255 - 6) / 10 is 24. Once saturated, the value stays at the limit for further
    // digits.
    if (value > (std::numeric_limits<std::size_t>::max() - digit) / 10) value = std::numeric_limits<std::size_t>::max();
    else value = value * 10 + digit;
  }
  return value;
}

// Carries the prepared run back with its plan, so the panel can store both in the same update.
// When `plan` holds an error, `run` is not used.
struct PreviewOutcome {
  SkillRun run;
  Result<Plan> plan;
};

// Brings the session back from the worker together with the next step. The session travels even
// when `next` is an error, because the panel gave up its own copy to start the job.
struct RunOutcome {
  SkillRun run;
  Result<std::optional<HostActionRequest>> next;
};

// The first damaged file by name, and how many more were skipped; empty when none was.
std::string damaged_files_note(const std::vector<std::string>& damaged) {
  if (damaged.empty()) return {};
  // Three damaged files give the first entry followed by "(2 more damaged plugin files were
  // skipped.)"; a single one is shown without a count.
  if (damaged.size() == 1) return damaged.front();
  return fmt::format("{} ({} more damaged plugin files were skipped.)", damaged.front(), damaged.size() - 1);
}

}  // namespace

// Gives each kind of plugin the same contract shape, so preview and execution need no special
// cases. A skill must bring its own contract. For the others one is built from the table: kind
// "web" becomes a resource of kind "web" holding the target, one action "perform" with capability
// "web.open", a matching permission, and an output "result" of kind "web".
Result<Skill> plugin_contract(const Plugin& plugin) {
  if (plugin.kind == "skill") {
    if (!plugin.contract) return fail("Missing skill contract");
    return *plugin.contract;
  }
  struct Row {
    std::string_view kind, resource_kind, capability, permission_resource, output_kind;
  };
  // "resource" in the permission column is the id of the single resource pushed below, so web and
  // app permissions cover just that target. A note's permission names "workspace.notes" instead.
  static constexpr Row kRows[] = {
      {"note", "text", "note.create", "workspace.notes", "note"},
      {"web", "web", "web.open", "resource", "web"},
      {"app", "application", "application.open", "resource", "application"},
  };
  for (const Row& row : kRows) {
    if (plugin.kind != row.kind) continue;
    Skill skill;
    skill.version = 1;
    // A note's content is its template text; the other kinds carry the target address or
    // application.
    skill.resources.push_back(
        {"resource", std::string(row.resource_kind), row.kind == "note" ? plugin.template_body : plugin.target});
    skill.actions.push_back({"perform", std::string(row.capability), "resource"});
    skill.permissions.push_back({std::string(row.capability), std::string(row.permission_resource)});
    skill.outputs.push_back({"result", "perform", std::string(row.output_kind)});
    return skill;
  }
  return fail("Unknown plugin kind");
}

Result<Plugin> read_plugin_import(const std::filesystem::path& path) {
  // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer, and O_NOFOLLOW makes it
  // fail when the last path component is a symbolic link.
  const int opened = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (opened < 0) return fail(system_text(errno));
  UniqueFd fd(opened);
  struct stat st {};
  // The check uses the open descriptor rather than the path, so it describes the very file that is
  // read below even if the path is replaced meanwhile.
  if (::fstat(fd.get(), &st) != 0) return fail(system_text(errno));
  if (!S_ISREG(st.st_mode) || st.st_size > static_cast<off_t>(kMaxPluginFileBytes)) return fail(std::string(kChooseSmaller));
  // One byte past the bound shows a file that grew after the check.
  std::string bytes(kMaxPluginFileBytes + 1, '\0');
  std::size_t have = 0;
  // A read may return fewer bytes than asked for, so the loop goes on until end of file or a full
  // buffer. An interrupted read is retried with `have` unchanged.
  while (have < bytes.size()) {
    const ssize_t n = ::read(fd.get(), bytes.data() + have, bytes.size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(system_text(errno));
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  bytes.resize(have);
  if (!is_valid_utf8(bytes)) return fail("stream did not contain valid UTF-8");
  if (bytes.size() > kMaxPluginFileBytes) return fail(std::string(kImportTooLarge));
  auto plugin = parse_plugin(bytes);
  if (!plugin) return fail("Invalid plugin: " + plugin.error().message);
  plugin->id.clear();
  return std::move(*plugin);
}

// Builds a field with the panel's current theme, so fields made later for contract inputs match
// the fixed ones. Without a scene the field gets no semantic id here; `set_semantic_scene` assigns
// it later.
glaze::Entity<Field> PluginsPanel::new_field(std::string_view placeholder, std::string semantic_id, Cx& cx) {
  auto field = cx.app().new_entity<Field>([&](Context<Field>& fcx) {
    auto input = Field::create(placeholder, fcx);
    input.make_tab_stop(fcx);
    input.set_display_flags(dark_, palette_, fcx);
    if (scene_) (void)input.set_semantic_id(scene_, std::move(semantic_id), fcx);
    return input;
  });
  return field;
}

// The panel is assembled as a local and returned by value, so the callbacks receive it as the
// argument `p` and capture nothing. A captured reference to the local would dangle.
PluginsPanel PluginsPanel::create(PluginsPanelOptions options, Cx& cx) {
  PluginsPanel panel;
  panel.options_ = std::move(options);
  panel.search_ = panel.new_field("Find a plugin", "plugins.search", cx);
  panel.name_ = panel.new_field("Name", "plugins.name", cx);
  panel.target_ = panel.new_field("HTTPS or local web app address", "plugins.target", cx);
  panel.body_ = panel.new_field("Note template", "plugins.body", cx);
  panel.subscriptions_.push_back(cx.subscribe<input::InputChanged>(
      panel.search_, [](PluginsPanel& p, const auto&, const input::InputChanged&, Cx& pcx) { p.refilter(pcx); }));
  // Enter in the search field opens the selected entry.
  panel.subscriptions_.push_back(cx.subscribe<input::InputSubmitted>(
      panel.search_, [](PluginsPanel& p, const auto&, const input::InputSubmitted&, Cx& pcx) {
        // The search belongs to the list, so Enter does nothing while the builder is shown.
        if (p.detail_view_) return;
        if (auto refused = p.activate_control("plugins-open-selected", pcx)) p.set_status(std::move(*refused), pcx);
      }));
  // Runs the same filter as `refilter` with an empty query, so the list and selection are set
  // before the first keystroke.
  std::vector<const NativeRow*> visible;
  std::uint8_t selected = kNoSelection;
  refresh_plugin_filter(plugins::native_rows(), "", [](const NativeRow& row, std::string_view q) {
    return native_plugin_matches(*row.entry, q);
  }, visible, selected);
  panel.visible_ = std::move(visible);
  panel.selected_ = selected;
  return panel;
}

// The filter receives `visible_` and `selected_` by reference, so the list and its selection are
// updated together for the new query.
void PluginsPanel::refilter(Cx& cx) {
  const std::string query(search_.read(cx.app()).text());
  refresh_plugin_filter(plugins::native_rows(), query, [](const NativeRow& row, std::string_view q) {
    return native_plugin_matches(*row.entry, q);
  }, visible_, selected_);
  cx.notify();
}

// Changes only the text. `busy_`, `task_` and the session stay as they are, so an operation in
// progress can still overwrite the status when it finishes.
void PluginsPanel::set_status(std::string status, Cx& cx) {
  status_ = std::move(status);
  cx.notify();
}

void PluginsPanel::set_account_binding(std::optional<settings_account::AccountBinding> binding, Cx& cx) {
  if (binding == account_binding_) return;
  account_binding_ = std::move(binding);
  cx.notify();
}

// The values are stored as well as applied, because `new_field` reads them for fields created
// afterwards.
void PluginsPanel::set_display(bool dark, std::uint8_t palette, Cx& cx) {
  if (dark == dark_ && palette == palette_) return;
  dark_ = dark;
  palette_ = palette;
  const auto apply = [&](const glaze::Entity<Field>& field) {
    field.update(cx.app(), [&](Field& f, Context<Field>& fcx) { f.set_display_flags(dark, palette, fcx); });
  };
  for (const auto* field : {&search_, &name_, &target_, &body_}) apply(*field);
  for (const auto& input : inputs_) apply(input.field);
}

void PluginsPanel::set_semantic_scene(semantic::SemanticSceneHandle scene, Cx& cx) {
  scene_ = std::move(scene);
  // Clearing the scene only forgets the handle; the fields are not touched.
  if (!scene_) return;
  // A refused identity leaves the field unpublished; the refusal is told once, on standard error.
  const auto name = [&](const glaze::Entity<Field>& field, std::string id, std::optional<std::string_view> label) {
    field.update(cx.app(), [&](Field& f, Context<Field>& fcx) {
      if (auto refused = f.set_semantic_id(scene_, std::move(id), fcx)) {
        fmt::print(stderr, "Plugin accessibility binding failed: {}\n", refused->text());
        return;
      }
      if (label) f.set_semantic_label(std::string(*label), fcx);
    });
  };
  name(search_, "plugins.search", "Find a plugin");
  name(name_, "plugins.name", "Plugin name");
  name(target_, "plugins.target", "Plugin destination");
  name(body_, "plugins.body", "Note template text");
  // These ids follow the same "plugins.input." pattern as `open_plugin`, so an input keeps its
  // identity whether the scene or the field came first.
  for (const auto& input : inputs_) name(input.field, "plugins.input." + input.id, std::nullopt);
}

// Covers the contract's input fields as well as the four fixed ones. `open_native` and
// `move_selection` hold back while this is true.
bool PluginsPanel::composing(const glaze::App& app) const {
  for (const auto* field : {&search_, &name_, &target_, &body_})
    if (field->read(app).is_composing()) return true;
  for (const auto& input : inputs_)
    if (input.field.read(app).is_composing()) return true;
  return false;
}

void PluginsPanel::set_field(const glaze::Entity<Field>& field, std::string_view text, glaze::App& app) {
  field.update(app, [&](Field& f, Context<Field>& fcx) { f.set_text(text, fcx); });
}

// The order of the tests matters. Exact ids and longer prefixes come before the bare "plugin-"
// lookup at the end, so "plugin-run" starts a run and is not searched for among the installed
// plugins. An empty result means the id was recognised, not that work began: `run`, `install` and
// similar methods return quietly while busy and report failures through `status_`.
std::optional<std::string> PluginsPanel::activate_control(std::string_view id, Cx& cx) {
  const auto refuse = [](std::string_view sentence) { return std::optional<std::string>(std::string(sentence)); };
  if (id == "plugins-inventory") {
    detail_view_ = false;
    cx.notify();
    return std::nullopt;
  }
  if (id.starts_with("plugin-builtin-")) return open_native(id.substr(15), cx);
  // "plugin-output-2" opens index 2. If the rest is not a plain number, the id goes on to the
  // later tests.
  if (id.starts_with("plugin-output-"))
    if (auto index = decimal(id.substr(14))) return open_output(*index, cx);
  if (id == "plugins-back") {
    cx.emit(PluginsPanelEvent{PluginsPanelEvent::Back{}});
    return std::nullopt;
  }
  if (id == "plugins-previous" || id == "plugins-next") {
    move_selection(id == "plugins-next" ? 1 : -1, cx);
    return std::nullopt;
  }
  if (id == "plugins-open-selected") {
    // The selection counts only while its row is visible; otherwise the search is reported as
    // having no match.
    for (const NativeRow* row : visible_)
      if (row->id == selected_) return open_native(row->entry->id, cx);
    return refuse(kNoMatch);
  }
  if (id == "plugins-reload") return reload(cx), std::nullopt;
  if (id == "plugins-import") return import(cx), std::nullopt;
  if (id == "plugin-install") return install(cx), std::nullopt;
  if (id == "plugin-preview") return preview(cx), std::nullopt;
  if (id == "plugin-run") return run(cx), std::nullopt;
  if (id == "plugin-cancel") return cancel(cx), std::nullopt;
  if (id.starts_with("plugin-template-"))
    if (auto index = decimal(id.substr(16))) {
      auto templates = builtin_plugins();
      // A saturated index from `decimal` ends here too, like any other index past the end.
      if (*index >= templates.size()) return refuse(kGone);
      open_plugin(std::move(templates[*index]), cx);
      return std::nullopt;
    }
  if (id == "plugin-new-app") return refuse(kAppUnsupported);
  if (id == "plugin-new-web" || id == "plugin-new-note") {
    Plugin blank;
    // The kind is the rest of the id: "plugin-new-web" gives "web" and "plugin-new-note" gives
    // "note". Both are kinds that `plugin_contract` knows.
    blank.kind = std::string(id.substr(11));
    open_plugin(std::move(blank), cx);
    return std::nullopt;
  }
  if (id.starts_with("plugin-")) {
    const std::string_view wanted = id.substr(7);
    for (const Plugin& plugin : installed_)
      if (!plugin.id.empty() && plugin.id == wanted) {
        open_plugin(plugin, cx);
        return std::nullopt;
      }
  }
  return refuse(kGone);
}

// The selection changes only after every check has passed, so a refused activation leaves the
// panel as it was.
std::optional<std::string> PluginsPanel::open_native(std::string_view id, Cx& cx) {
  if (composing(cx.app())) return std::string(kFinishComposing);
  if (busy_ || running_) return std::string(kFinishOperation);
  const NativeRow* found = nullptr;
  // Only rows that pass the current search are considered, so an id from an outdated drawing of
  // the list is refused.
  for (const NativeRow* row : visible_)
    if (row->entry->id == id) found = row;
  if (!found) return std::string(kNotInSearch);
  if (auto reason = native_unavailable_reason(*found->entry, options_.connected)) return std::string(*reason);
  selected_ = found->id;
  const NativePluginTarget target = *native_target(found->id);
  // The builder is part of this panel and opens in place; other targets are handed to the owner as
  // an event.
  if (target == NativePluginTarget::plugin_builder) detail_view_ = true;
  else cx.emit(PluginsPanelEvent{PluginsPanelEvent::OpenNative{target}});
  cx.notify();
  return std::nullopt;
}

// Opens the note that a finished run reported. An output with kind "note", state "completed" and
// value "/notes/a.md" emits `OpenNote` with that path. Another kind or state, or a value that is
// not a string, gives a refusal sentence.
std::optional<std::string> PluginsPanel::open_output(std::size_t index, Cx& cx) {
  if (busy_ || running_) return std::string(kWaitForOutput);
  if (!session_ || index >= session_->outputs.size()) return std::string(kOutputGone);
  const json::Value& output = session_->outputs[index];
  // Gives null for a non-object output, a missing key or a non-string value, so malformed outputs
  // end in a refusal.
  const auto text = [&](std::string_view key) -> const std::string* {
    const json::Value* v = output.is_object() ? output.find(key) : nullptr;
    return v && v->is_string() ? &v->as_string() : nullptr;
  };
  const std::string* kind = text("kind");
  const std::string* state = text("state");
  if (!kind || *kind != "note" || !state || *state != "completed") return std::string(kNoNoteReceipt);
  const std::string* value = text("value");
  if (!value) return std::string(kNoNotePath);
  cx.emit(PluginsPanelEvent{PluginsPanelEvent::OpenNote{*value}});
  return std::nullopt;
}

// Only the sign of `step` counts, and the ends do not wrap. With three rows, a step forward from
// index 2 stays at min(3, 2) = 2. A selection that is not visible is treated as index 0.
void PluginsPanel::move_selection(int step, Cx& cx) {
  if (detail_view_ || composing(cx.app()) || visible_.empty()) return;
  std::size_t position = 0;
  for (std::size_t i = 0; i < visible_.size(); ++i)
    if (visible_[i]->id == selected_) position = i;
  if (step < 0) position = position == 0 ? 0 : position - 1;
  else position = std::min(position + 1, visible_.size() - 1);
  selected_ = visible_[position]->id;
  cx.notify();
}

void PluginsPanel::show_builder(Cx& cx) {
  detail_view_ = true;
  cx.notify();
}

// Replaces what the builder edits. The old execution is dropped first, so a session or review of
// the previous plugin cannot be run against the new fields. While an operation is in progress the
// call does nothing.
void PluginsPanel::open_plugin(Plugin plugin, Cx& cx) {
  if (busy_ || running_) return;
  drop_execution(cx);
  detail_view_ = true;
  set_field(name_, plugin.name, cx.app());
  set_field(target_, plugin.target, cx.app());
  set_field(body_, plugin.template_body, cx.app());
  inputs_.clear();
  if (plugin.contract)
    for (const Input& input : plugin.contract->inputs) {
      auto field = new_field(input.label, "plugins.input." + input.id, cx);
      // An input without a default starts empty, which also means `current_request` sends it as an
      // empty string and does not leave it out.
      set_field(field, input.default_value.value_or(""), cx.app());
      inputs_.push_back({input.id, input.label, std::move(field)});
    }
  // The move comes last because the fields above are filled from `plugin`.
  open_ = std::move(plugin);
  status_.clear();
  cx.notify();
}

// Starts from a copy of the open plugin, so parts without a field, such as its kind and contract,
// carry over, and then puts the edited texts on top. The fingerprint is a JSON array of the
// encoded plugin and its inputs. Inputs "b" = "2" and "a" = "1" end it with {"a":"1","b":"2"},
// since the map sorts its keys; equal content therefore gives equal text.
Result<PluginRequest> PluginsPanel::current_request(const glaze::App& app) const {
  if (!open_) return fail(std::string(kChooseFirst));
  PluginRequest request;
  request.plugin = *open_;
  request.plugin.name = std::string(name_.read(app).text());
  request.plugin.target = std::string(target_.read(app).text());
  request.plugin.template_body = std::string(body_.read(app).text());
  for (const auto& input : inputs_) request.inputs[input.id] = std::string(input.field.read(app).text());
  const std::string plugin = HALVO_TRY(encode_plugin(request.plugin));
  json::Writer w;
  w.begin_array();
  // `plugin` is already encoded JSON, so it is inserted raw; writing it as a string would quote
  // it.
  w.raw(plugin);
  w.begin_object();
  for (const auto& [id, value] : request.inputs) {
    w.key(id);
    w.string(value);
  }
  w.end_object();
  w.end_array();
  auto text = std::move(w).finish();
  if (!text) return fail(text.error().message);
  request.fingerprint = std::move(*text);
  return request;
}

// Ends the current execution and invalidates its review. `session_` itself stays when present, so
// outputs it already has can still be opened, but with no fingerprint `run` refuses until the next
// preview.
void PluginsPanel::drop_execution(Cx& cx) {
  task_.reset();
  busy_ = false;
  installing_ = false;
  cancellable_ = false;
  // The event goes out before the counter moves, so the owner receives the number it saw in the
  // matching `RunHostAction`.
  cx.emit(PluginsPanelEvent{PluginsPanelEvent::Cancelled{generation_}});
  // The counter stops at its maximum and does not wrap, so a number from an old execution never
  // comes round again.
  if (generation_ != std::numeric_limits<std::uint64_t>::max()) ++generation_;
  if (session_) plugins::cancel(*session_);
  running_ = false;
  reviewed_plan_.reset();
  reviewed_fingerprint_.reset();
}

void PluginsPanel::cancel(Cx& cx) {
  // Loading, installing and importing set `busy_` without `cancellable_`, so a cancel is ignored
  // during them. A run waiting for the host is not busy and can be cancelled.
  if (busy_ && !cancellable_) return;
  drop_execution(cx);
  status_ = std::string(kCancelledStatus);
  cx.notify();
}

// Lists the plugins on a background thread, with its own copy of the root path because the job
// does not touch the panel. On failure the previous `installed_` list stays and only the status
// changes.
void PluginsPanel::reload(Cx& cx) {
  if (busy_ || running_) return;
  cancellable_ = false;
  busy_ = true;
  status_ = "Loading plugins\u2026";
  auto job = cx.app().background_executor().spawn([root = options_.workspace_root]() -> Result<plugins::LocalPlugins> {
    if (!is_valid_utf8(root)) return fail("Workspace is not valid text");
    return list_local_plugins(root);
  });
  auto finish = [job = std::move(job)](glaze::WeakEntity<PluginsPanel> weak,
                                       glaze::AsyncApp app) mutable -> glaze::Future<void> {
    auto listed = co_await std::move(job);
    (void)app.update([&](glaze::App& a) {
      (void)weak.update(a, [&](PluginsPanel& p, Cx& pcx) {
        p.busy_ = false;
        if (listed) {
          p.installed_ = std::move(listed->plugins);
          p.status_ = damaged_files_note(listed->damaged);
        } else {
          p.status_ = listed.error().message;
        }
        pcx.notify();
      });
    });
  };
  task_ = cx.spawn(std::move(finish));
  cx.notify();
}

void PluginsPanel::preview(Cx& cx) {
  if (busy_ || running_) return;
  auto request = current_request(cx.app());
  if (!request) return set_status(request.error().message, cx);
  // The old session and review are cleared before the job starts, so a preview that fails leaves
  // nothing that could be run.
  session_.reset();
  reviewed_plan_.reset();
  reviewed_fingerprint_.reset();
  cancellable_ = true;
  busy_ = true;
  status_ = "Preparing review\u2026";
  auto job = cx.app().background_executor().spawn([plugin = request->plugin, inputs = request->inputs] {
    PreviewOutcome out{{}, fail("")};
    auto contract = plugin_contract(plugin);
    if (!contract) {
      out.plan = std::unexpected(std::move(contract).error());
      return out;
    }
    out.run.name = plugin.name;
    out.run.contract = std::move(*contract);
    out.run.inputs = inputs;
    out.plan = plugins::preview(out.run);
    return out;
  });
  // The fingerprint is taken when the preview starts. If a field is edited while the job runs, the
  // stored value no longer matches and `run` asks for another preview.
  auto finish = [job = std::move(job), fingerprint = request->fingerprint](
                    glaze::WeakEntity<PluginsPanel> weak, glaze::AsyncApp app) mutable -> glaze::Future<void> {
    PreviewOutcome out = co_await std::move(job);
    (void)app.update([&](glaze::App& a) {
      (void)weak.update(a, [&](PluginsPanel& p, Cx& pcx) {
        p.busy_ = false;
        p.cancellable_ = false;
        if (!out.plan) {
          p.status_ = out.plan.error().message;
        } else {
          p.session_ = std::move(out.run);
          p.reviewed_plan_ = std::move(*out.plan);
          p.reviewed_fingerprint_ = fingerprint;
          p.status_ = std::string(kReviewReady);
        }
        pcx.notify();
      });
    });
  };
  task_ = cx.spawn(std::move(finish));
  cx.notify();
}

// Starts the reviewed session only if the fields still produce the fingerprint of the review;
// changing so much as the name requires a new preview. A request that cannot be built gets the
// same sentence.
void PluginsPanel::run(Cx& cx) {
  if (busy_ || running_) return;
  auto request = current_request(cx.app());
  if (!request || !reviewed_fingerprint_ || request->fingerprint != *reviewed_fingerprint_ || !session_)
    return set_status(std::string(kPreviewFirst), cx);
  // The session moves to the worker and `session_` stays empty until the result returns, so there
  // is only one owner at a time.
  SkillRun session = std::move(*session_);
  session_.reset();
  cancellable_ = true;
  busy_ = true;
  status_ = "Checking reviewed plan\u2026";
  auto job = cx.app().background_executor().spawn([session = std::move(session)]() mutable {
    RunOutcome out{std::move(session), fail("")};
    // `run` leaves the fingerprint in place, so a second press with unchanged fields can get this
    // far; a session that is already armed is refused here.
    if (out.run.armed) out.next = fail("Already running.");
    else out.next = plugins::start(out.run);
    return out;
  });
  auto finish = [job = std::move(job)](glaze::WeakEntity<PluginsPanel> weak,
                                       glaze::AsyncApp app) mutable -> glaze::Future<void> {
    RunOutcome out = co_await std::move(job);
    (void)app.update([&](glaze::App& a) {
      (void)weak.update(a, [&](PluginsPanel& p, Cx& pcx) {
        p.busy_ = false;
        p.cancellable_ = false;
        p.session_ = std::move(out.run);
        // Each started run gets its own number, set before `handle_next_step` puts it into the
        // emitted action. If Run was pressed at 4, the action carries 5, and a report still marked
        // 4 is ignored by `advance`.
        if (p.generation_ != std::numeric_limits<std::uint64_t>::max()) ++p.generation_;
        p.handle_next_step(std::move(out.next), pcx);
      });
    });
  };
  task_ = cx.spawn(std::move(finish));
  cx.notify();
}

// Continues a run after the host reports on an action. Reports from another generation are
// ignored, as is one that arrives while an earlier report is still being processed, because
// `busy_` is set then. `running_` stays true throughout.
void PluginsPanel::advance(std::uint64_t generation, HostResult completion, std::uint64_t sequence, Cx& cx) {
  if (generation != generation_ || !running_ || busy_ || !session_) return;
  SkillRun session = std::move(*session_);
  session_.reset();
  cancellable_ = true;
  busy_ = true;
  auto job = cx.app().background_executor().spawn(
      [session = std::move(session), completion = std::move(completion), sequence]() mutable {
        RunOutcome out{std::move(session), fail("")};
        // The report must name the action the session is waiting for. A different sequence number
        // becomes a failure, which `handle_next_step` treats as the end of the run.
        if (!out.run.pending || out.run.pending->token != sequence) out.next = fail(std::string(kSuperseded));
        else out.next = report_result(out.run, sequence, completion);
        return out;
      });
  auto finish = [job = std::move(job), generation](glaze::WeakEntity<PluginsPanel> weak,
                                                   glaze::AsyncApp app) mutable -> glaze::Future<void> {
    RunOutcome out = co_await std::move(job);
    (void)app.update([&](glaze::App& a) {
      (void)weak.update(a, [&](PluginsPanel& p, Cx& pcx) {
        p.busy_ = false;
        p.cancellable_ = false;
        // A cancel during the job has moved the counter on, so the returned session and its next
        // step are discarded.
        if (p.generation_ != generation) return;
        p.session_ = std::move(out.run);
        p.handle_next_step(std::move(out.next), pcx);
      });
    });
  };
  task_ = cx.spawn(std::move(finish));
  cx.notify();
}

// Shared last stage of `run` and `advance`. An error ends the run, no further action means it
// finished, and an action keeps it running until the host reports back. Callers must restore
// `session_` first, because the finished case reads its last outcome.
void PluginsPanel::handle_next_step(Result<std::optional<HostActionRequest>> next, Cx& cx) {
  if (!next) {
    running_ = false;
    status_ = next.error().message;
  } else if (!*next) {
    running_ = false;
    const Outcome* last = session_ && !session_->completed.empty() ? &session_->completed.back() : nullptr;
    // A run can reach its end with a failed last step; that step's message is shown in place of
    // the general closing sentence.
    if (last && last->state == "failed" && last->message) status_ = *last->message;
    else status_ = std::string(kFinished);
  } else {
    running_ = true;
    // The capability is read before the action is moved into the event on the next line. A note
    // action shows "Waiting for note.create…".
    status_ = fmt::format("Waiting for {}\u2026", (*next)->step.capability);
    cx.emit(PluginsPanelEvent{RunHostAction{std::move(**next), generation_}});
  }
  cx.notify();
}

// Saves the current field texts, with no preview required. It cannot be cancelled, and
// `installing_` is set from here until the result arrives so that the owner can wait for the save.
void PluginsPanel::install(Cx& cx) {
  if (busy_ || running_) return;
  auto request = current_request(cx.app());
  if (!request) return set_status(request.error().message, cx);
  cancellable_ = false;
  busy_ = true;
  installing_ = true;
  status_ = "Installing\u2026";
  auto job = cx.app().background_executor().spawn(
      [root = options_.workspace_root, plugin = std::move(request->plugin)] { return save_local_plugin(root, plugin); });
  auto finish = [job = std::move(job)](glaze::WeakEntity<PluginsPanel> weak,
                                       glaze::AsyncApp app) mutable -> glaze::Future<void> {
    auto saved = co_await std::move(job);
    (void)app.update([&](glaze::App& a) {
      (void)weak.update(a, [&](PluginsPanel& p, Cx& pcx) {
        p.busy_ = false;
        p.installing_ = false;
        if (!saved) {
          p.status_ = saved.error().message;
        } else {
          p.installed_ = std::move(saved->plugins);
          // Later requests build on the stored version of the plugin. If saving failed, `open_`
          // and any existing review are left alone.
          p.open_ = std::move(saved->saved);
          // The saved plugin needs a review of its own.
          p.session_.reset();
          p.reviewed_plan_.reset();
          p.reviewed_fingerprint_.reset();
          p.status_ = std::string(kInstalled);
          if (auto note = damaged_files_note(saved->damaged); !note.empty()) p.status_ += " " + note;
        }
        pcx.notify();
      });
    });
  };
  task_ = cx.spawn(std::move(finish));
  cx.notify();
}

// `busy_` covers both the file dialog and the reading that follows, so no other operation can
// start between them.
void PluginsPanel::import(Cx& cx) {
  if (busy_ || running_) return;
  cancellable_ = false;
  busy_ = true;
  glaze::PathPromptOptions options;
  options.files = true;
  options.directories = false;
  options.multiple = false;
  options.prompt = std::string(kImportPrompt);
  auto answer = cx.app().platform().prompt_for_paths(std::move(options));
  status_ = "Choose a plugin JSON file\u2026";
  auto background = cx.app().background_executor();
  auto finish = [answer = std::move(answer), background](glaze::WeakEntity<PluginsPanel> weak,
                                                         glaze::AsyncApp app) mutable -> glaze::Future<void> {
    auto paths = co_await std::move(answer);
    // Carries the path out of the update callback. It stays empty on an error, on a dismissed
    // dialog, or when the panel is gone, and the coroutine then stops before reading.
    std::optional<std::filesystem::path> chosen;
    (void)app.update([&](glaze::App& a) {
      (void)weak.update(a, [&](PluginsPanel& p, Cx& pcx) {
        if (!paths) {
          p.busy_ = false;
          p.status_ = paths.error().message;
        } else if (!*paths || (*paths)->empty()) {
          p.busy_ = false;
          p.status_ = std::string(kImportCancelled);
        } else {
          chosen = (*paths)->front();
        }
        pcx.notify();
      });
    });
    if (!chosen) co_return;
    // A named task: g++ 12 destroys a temporary awaited in a coroutine twice.
    auto reading = background.spawn([path = *chosen] { return read_plugin_import(path); });
    auto read = co_await std::move(reading);
    (void)app.update([&](glaze::App& a) {
      (void)weak.update(a, [&](PluginsPanel& p, Cx& pcx) {
        // `busy_` has to be cleared first, because `open_plugin` returns at once while it is set.
        // The imported status is written afterwards, since `open_plugin` clears the status.
        p.busy_ = false;
        if (!read) {
          p.status_ = read.error().message;
        } else {
          p.open_plugin(std::move(*read), pcx);
          p.status_ = std::string(kImported);
        }
        pcx.notify();
      });
    });
  };
  task_ = cx.spawn(std::move(finish));
  cx.notify();
}

// Uses the same availability check as `open_native`, so a row drawn as disabled is also refused
// when activated. An available row is labelled "Open", not with its name.
std::vector<PluginControl> PluginsPanel::native_rows() const {
  std::vector<PluginControl> rows;
  for (const NativeRow* row : visible_) {
    const auto reason = native_unavailable_reason(*row->entry, options_.connected);
    rows.push_back({"plugin-builtin-" + std::string(row->entry->id), std::string(reason.value_or("Open")), reason.has_value()});
  }
  return rows;
}

std::vector<PluginControl> PluginsPanel::local_rows() const {
  std::vector<PluginControl> rows;
  for (const Plugin& plugin : installed_) rows.push_back({"plugin-" + plugin.id, plugin.name + " \u00b7 " + plugin.kind});
  const auto templates = builtin_plugins();
  // The position in the list becomes part of the id. `activate_control` fetches the templates
  // again and uses that number as the index, so both places depend on the same order.
  for (std::size_t i = 0; i < templates.size(); ++i)
    rows.push_back({fmt::format("plugin-template-{}", i), templates[i].name});
  rows.push_back({"plugin-new-web", "Web app"});
  rows.push_back({"plugin-new-note", "Note template"});
  return rows;
}

}  // namespace halvo::plugins
