/*
 * Lets the user edit quicklinks, custom commands and extension registries through text actions,
 * and turns each change into a job that the host runs. An action either changes the open draft or
 * passes through a gate that admits one operation at a time. The job works on its own handle to
 * the store and returns a finished operation with a fresh snapshot; finish_operation then takes
 * that in and opens the gate again. Typed texts live in the host's fields while the draft keeps
 * the id and the options, so saving joins the two.
 */
#include "ui/settings_catalogues/catalogue_manager.h"

#include <algorithm>
#include <ctime>

#include <fmt/format.h>

#include "domain/validators/unicode_text.h"
#include "platform/user_catalogues/quicklinks_export.h"
#include "platform/user_catalogues/quicklinks_import.h"

namespace halvo::settings_catalogues {

namespace {

namespace uc = user_catalogues;

// UTC time to the second with a literal Z. With a four-digit year the text is 20 characters plus
// the terminator, well inside the 32-byte buffer.
std::string now_rfc3339() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  ::gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

std::string lowered(std::string_view text) {
  std::string out(text);
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which a
  // plain char can hold for bytes above 0x7F.
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Packs a store result for finish_operation. The snapshot is read after the write and is filled in
// on failure too, so the list is refreshed either way. The save flag is set on success alone,
// which keeps the editor open when a save fails.
FinishedOperation outcome_of(const CatalogueStore& store, Result<uc::SaveResult> saved, bool save = false) {
  FinishedOperation finished;
  finished.snapshot = store->current();
  if (!saved) {
    finished.result = std::unexpected(std::move(saved.error()));
    return finished;
  }
  finished.result = CatalogueOutcome{saved->path, saved->revision, saved->count};
  finished.save = save;
  return finished;
}

// Used for refusals made before the store is asked to write. The result has the same shape as a
// failed write, so finish_operation needs no separate path.
FinishedOperation refused(const CatalogueStore& store, std::string_view sentence) {
  FinishedOperation finished;
  finished.snapshot = store->current();
  finished.result = fail(std::string(sentence));
  return finished;
}

// Every record action names its record by this text.
std::string id_text(const uc::CustomCommand& c) { return c.id.to_string(); }
std::string id_text(const records::Quicklink& q) { return q.id.to_string(); }
std::string id_text(const uc::ExtensionRegistry& r) { return r.id; }

}  // namespace

// ---- the background writes

FinishedOperation save_quicklink(const CatalogueStore& store, records::Quicklink draft) {
  auto saved = store->save(uc::CatalogueFile::quicklinks, [&](uc::UserCatalogueSnapshot& doc) -> Status {
    // The stored version of the same quicklink is left out, so an edited link is not checked
    // against its own old self.
    std::vector<records::Quicklink> others;
    for (const auto& q : doc.quicklinks)
      if (q.id != draft.id) others.push_back(q);
    // The third argument tells an edit from an addition by comparing sizes. With five stored
    // links, editing one leaves four others, so it is true; a new link leaves all five, so it is
    // false.
    HALVO_TRY_STATUS(uc::validate_quicklink(draft, others, others.size() != doc.quicklinks.size(), draft.id));
    // An edited quicklink moves to the end of its file.
    others.push_back(draft);
    doc.quicklinks = std::move(others);
    return {};
  });
  return outcome_of(store, std::move(saved), true);
}

FinishedOperation save_command(const CatalogueStore& store, uc::CustomCommand draft) {
  if (draft.note) return refused(store, kConnectedReadOnly);
  // The trimmed name is what gets stored. The command is trimmed for the emptiness test alone and
  // is kept as typed, surrounding spaces included.
  draft.name = std::string(unicode_text::trim(draft.name));
  if (draft.name.empty() || unicode_text::trim(draft.command).empty() || has_nul(draft.name) || has_nul(draft.command))
    return refused(store, kCommandFields);
  auto saved = store->save(uc::CatalogueFile::commands, [&](uc::UserCatalogueSnapshot& doc) -> Status {
    // Names are compared without regard to ASCII case, so "Build" and "build" count as the same
    // name.
    const std::string name = lowered(draft.name);
    for (const auto& c : doc.commands) {
      // The test on the draft above saw the editor's copy; this one looks at the stored record,
      // which may have gained a note since the editor was opened.
      if (c.id == draft.id && c.note) return fail(std::string(kConnectedReadOnly));
      // Connected commands may share a name; two of the user's own may not.
      if (c.id != draft.id && !c.note && lowered(c.name) == name) return fail(std::string(kCommandNameTaken));
    }
    // Erasing by id and then appending serves both cases: a new id erases nothing, an existing one
    // is replaced.
    std::erase_if(doc.commands, [&](const uc::CustomCommand& c) { return c.id == draft.id; });
    doc.commands.push_back(draft);
    // The sort is stable because names can tie, a user's command with a connected one for
    // instance. Tied records keep their order, and the one just saved comes after its equals.
    std::ranges::stable_sort(doc.commands, {}, [](const uc::CustomCommand& c) { return lowered(c.name); });
    return {};
  });
  return outcome_of(store, std::move(saved), true);
}

// The draft goes on as it is: the checks for registries are not made here, unlike those for
// commands above.
FinishedOperation save_registry(const CatalogueStore& store, uc::ExtensionRegistry draft) {
  return outcome_of(store, uc::save_registry(*store, std::move(draft)), true);
}

FinishedOperation remove_command(const CatalogueStore& store, Uuid id) {
  auto saved = store->save(uc::CatalogueFile::commands, [&](uc::UserCatalogueSnapshot& doc) -> Status {
    // An id that is no longer stored and a command with a note get the same refusal, so a
    // connected command cannot be removed here even if the caller asks for it.
    if (std::ranges::none_of(doc.commands, [&](const uc::CustomCommand& c) { return c.id == id && !c.note; }))
      return fail(std::string(kCommandNotRemovable));
    std::erase_if(doc.commands, [&](const uc::CustomCommand& c) { return c.id == id; });
    return {};
  });
  return outcome_of(store, std::move(saved));
}

FinishedOperation remove_quicklink(const CatalogueStore& store, Uuid id) {
  auto saved = store->save(uc::CatalogueFile::quicklinks, [&](uc::UserCatalogueSnapshot& doc) -> Status {
    // An id that is already gone erases nothing and the edit still succeeds, whereas
    // remove_command reports it.
    std::erase_if(doc.quicklinks, [&](const records::Quicklink& q) { return q.id == id; });
    return {};
  });
  return outcome_of(store, std::move(saved));
}

FinishedOperation remove_registry(const CatalogueStore& store, std::string id) {
  auto saved = store->save(uc::CatalogueFile::registries, [&](uc::UserCatalogueSnapshot& doc) -> Status {
    std::erase_if(doc.registries, [&](const uc::ExtensionRegistry& r) { return r.id == id; });
    return {};
  });
  return outcome_of(store, std::move(saved));
}

// The pin has no flag of its own: a quicklink is pinned when pinned_at holds a time. The caller
// passes the state from its snapshot, while the record itself is looked up again in the store's
// document.
FinishedOperation toggle_quicklink_pin(const CatalogueStore& store, Uuid id, bool was_pinned) {
  auto saved = store->save(uc::CatalogueFile::quicklinks, [&](uc::UserCatalogueSnapshot& doc) -> Status {
    auto found = std::ranges::find_if(doc.quicklinks, [&](const records::Quicklink& q) { return q.id == id; });
    if (found == doc.quicklinks.end()) return fail(std::string(kQuicklinkGone));
    // What the user saw decides, so a second press undoes the first.
    if (was_pinned) found->pinned_at.reset();
    else found->pinned_at = now_rfc3339();
    return {};
  });
  return outcome_of(store, std::move(saved));
}

FinishedOperation reload_catalogues(const CatalogueStore& store) { return outcome_of(store, store->reload()); }

FinishedOperation import_quicklinks(const CatalogueStore& store, const std::string& path) {
  // The source is read before the store's lock is taken.
  auto links = uc::read_quicklinks_import(path);
  // A source that cannot be read ends here with the reader's own message, before any write is
  // tried.
  if (!links) return refused(store, links.error().message);
  auto saved = store->save(uc::CatalogueFile::quicklinks, [&](uc::UserCatalogueSnapshot& doc) -> Status {
    doc.quicklinks = HALVO_TRY(uc::merge_quicklinks(doc.quicklinks, *links));
    return {};
  });
  // Replaces the count from the save with the number of links read from the source. Importing a
  // file of 3 into a catalogue of 10 therefore reports 3.
  if (saved) saved->count = links->size();
  return outcome_of(store, std::move(saved));
}

// Writes a separate file and leaves the store unchanged. The bytes, the revision and the count
// come from one snapshot, so they agree even if the store moves on meanwhile.
FinishedOperation export_quicklinks(const CatalogueStore& store, const std::string& target) {
  FinishedOperation finished;
  finished.snapshot = store->current();
  auto bytes = uc::encode_quicklinks(finished.snapshot->quicklinks);
  if (!bytes) {
    finished.result = std::unexpected(std::move(bytes.error()));
    return finished;
  }
  if (auto published = uc::publish_export(target, *bytes); !published) {
    finished.result = std::unexpected(std::move(published.error()));
    return finished;
  }
  finished.result = CatalogueOutcome{target, finished.snapshot->revision, finished.snapshot->quicklinks.size()};
  return finished;
}

// ---- the manager

void CatalogueManager::adopt(CatalogueStore store) {
  // An empty handle is ignored, so it cannot displace a store already in use. The snapshot is
  // replaced together with the store, to keep the two in step.
  if (!store) return;
  store_ = std::move(store);
  snapshot_ = store_->current();
}

// Does nothing once a store is held or while an operation runs, so it can be called again after a
// failed opening. The job captures a copy of the directory and not the manager; the opened store
// travels back in the result and is installed by finish_operation.
void CatalogueManager::load() {
  if (in_flight_ || store_) return;
  in_flight_ = true;
  host_.run([directory = host_.state_directory]() -> FinishedOperation {
    FinishedOperation finished;
    auto opened = uc::open_user_catalogues(directory);
    if (!opened) {
      finished.result = fail(opened.error().message);
      return finished;
    }
    finished.loaded = std::move(*opened);
    const std::string path = finished.loaded->directory();
    finished.snapshot = finished.loaded->current();
    // The count of 0 is not shown, since finish_operation writes no notice for a load.
    finished.result = CatalogueOutcome{path, finished.snapshot->revision, 0};
    return finished;
  });
}

// Takes in the result of a job and releases the gate. The three outcomes differ: a failure sets
// the status and leaves the draft open for correction, a load installs the store, and any other
// success posts a notice.
void CatalogueManager::finish_operation(FinishedOperation finished) {
  in_flight_ = false;
  // Done before the result is looked at, because failed operations can bring a snapshot too. A
  // failed opening brings none, and the old one stays.
  if (finished.snapshot) snapshot_ = std::move(finished.snapshot);
  if (!finished.result) {
    status_ = finished.result.error().message;
  } else if (finished.loaded) {
    store_ = std::move(finished.loaded);
    status_.reset();
  } else {
    // A finished save closes the editor. Removing or pinning a record leaves the flag false, so a
    // draft the user is still working on survives.
    if (finished.save) draft_.reset();
    notice_ = fmt::format("Completed: {} record(s), {}", finished.result->count, finished.result->path);
  }
  if (host_.redraw) host_.redraw();
}

// The gate for jobs that need an open store. A returned sentence means nothing was started; an
// empty return means the job was handed to the host, and its outcome arrives through
// finish_operation.
std::optional<std::string> CatalogueManager::start(std::function<FinishedOperation()> job) {
  if (in_flight_) return std::string(kWaitForOperation);
  if (!store_) return std::string(kCatalogueUnavailable);
  // Set, and the old messages cleared, before the host gets the job. If the host finished it at
  // once, doing this afterwards would leave the gate shut and wipe the new message.
  in_flight_ = true;
  status_.reset();
  notice_.reset();
  host_.run(std::move(job));
  if (host_.redraw) host_.redraw();
  return std::nullopt;
}

// Puts the texts into the host's fields and keeps the whole record as the draft, replacing any
// earlier one. The field names have to match those read in save; commands and quicklinks share
// "target".
void CatalogueManager::open_editor(CatalogueDraft draft) {
  std::visit(
      [&](const auto& record) {
        using T = std::decay_t<decltype(record)>;
        if constexpr (std::is_same_v<T, uc::CustomCommand>) {
          host_.write_field("name", record.name);
          host_.write_field("target", record.command);
        } else if constexpr (std::is_same_v<T, records::Quicklink>) {
          host_.write_field("name", record.name);
          host_.write_field("target", record.link);
          // No application is shown as an empty field, and save turns an empty field back into no
          // value.
          host_.write_field("application", record.open_with_bundle_id.value_or(""));
        } else {
          host_.write_field("name", record.name);
          host_.write_field("owner", record.owner);
          host_.write_field("repository", record.repository);
          host_.write_field("directory", record.path);
          host_.write_field("revision", record.ref);
        }
      },
      draft);
  // Moved last, since the visit above reads the same object by reference.
  draft_ = std::move(draft);
  status_.reset();
  notice_.reset();
  if (host_.redraw) host_.redraw();
}

// Entry point for actions given as text. A returned sentence is a refusal to show; an empty return
// means the action was done or started. Nothing is accepted during an operation, not even
// "cancel", so the draft cannot change under a running save.
std::optional<std::string> CatalogueManager::act(std::string_view action) {
  if (action.starts_with(kControlTokenPrefix)) action.remove_prefix(kControlTokenPrefix.size());
  if (in_flight_) return std::string(kWaitForOperation);
  const auto section = host_.section ? host_.section() : std::nullopt;
  if (!section) return std::string(kOpenManagerFirst);
  if (action == "new") {
    // The id is made when the editor opens, so saving the same draft again after a failure still
    // refers to the same record.
    auto id = Uuid::random_v4();
    if (!id) return id.error().message;
    switch (*section) {
      case CatalogueSection::quicklinks:
        open_editor(records::Quicklink{.id = *id, .shows_in_root_search = true, .created_at = now_rfc3339()});
        break;
      case CatalogueSection::commands:
        open_editor(uc::CustomCommand{.id = *id});
        break;
      case CatalogueSection::extensions:
        open_editor(uc::ExtensionRegistry{
            .id = id->to_string(), .kind = "github", .path = "extensions", .ref = "main", .is_enabled = true});
        break;
    }
    return std::nullopt;
  }
  if (action == "cancel") {
    draft_.reset();
    if (host_.redraw) host_.redraw();
    return std::nullopt;
  }
  if (action == "reload") {
    // Without a store there is nothing to reload, so the action serves as another try at opening
    // it.
    if (!store_) {
      load();
      if (host_.redraw) host_.redraw();
      return std::nullopt;
    }
    return start([store = store_] { return reload_catalogues(store); });
  }
  // In the other sections these two words fall through to the end, where the absent colon makes
  // them an unknown action.
  if ((action == "import" || action == "export") && *section == CatalogueSection::quicklinks)
    return choose_transfer_file(action == "export");
  if (action == "save") return save();
  if (action == "environment" || action == "confirmation" || action == "show-confirmation" ||
      action == "root-search" || action == "enabled")
    return toggle(action);
  // Splits at the first colon: "edit:abc" gives the verb "edit" and the id "abc". Further colons
  // stay in the id.
  const auto colon = action.find(':');
  if (colon == std::string_view::npos) return std::string(kUnknownAction);
  return record_action(*section, action.substr(0, colon), action.substr(colon + 1));
}

std::optional<std::string> CatalogueManager::choose_transfer_file(bool export_file) {
  std::string name(unicode_text::trim(host_.read_field("export-name")));
  if (name.empty()) name = std::string(kDefaultExportName);
  // For an export the name is appended to the chosen directory, so a slash or a dot name would
  // point somewhere other than a file directly inside it. An import ignores the name, hence the
  // test on export_file.
  if (export_file && (name.find('/') != std::string::npos || name == "." || name == ".."))
    return std::string(kExportNameNotPlain);
  if (!host_.prompt) return std::string(kPickerFailed);
  // The picker counts as an operation: nothing else may start while it is open.
  in_flight_ = true;
  // The callback captures this, so the manager has to stay alive until the picker answers.
  host_.prompt(export_file, std::string(export_file ? kExportPrompt : kImportPrompt),
               [this, export_file, name](PickedPaths picked) { finish_file_choice(export_file, name, std::move(picked)); });
  if (host_.redraw) host_.redraw();
  return std::nullopt;
}

void CatalogueManager::finish_file_choice(bool export_file, const std::string& name, PickedPaths picked) {
  // Must come before start, which would otherwise refuse the transfer because of the picker's own
  // hold on the gate.
  in_flight_ = false;
  if (picked && !*picked) {  // cancelled
    if (host_.redraw) host_.redraw();
    return;
  }
  // After the cancelled case, a picker error and a selection of anything but one path share a
  // message. Past this point the element at index 0 exists.
  if (!picked || (*picked)->size() != 1) {
    status_ = std::string(kPickerFailed);
    if (host_.redraw) host_.redraw();
    return;
  }
  const std::string chosen = (**picked)[0];
  // For an export the choice is a directory: "/data" with the name "links.json" gives
  // "/data/links.json". For an import it is the file itself.
  const std::string path = export_file ? chosen + "/" + name : chosen;
  // The action that opened the picker has already returned, so a refusal goes into the status
  // instead of back to a caller.
  if (auto refused = start(export_file ? std::function<FinishedOperation()>([store = store_, path] {
                                           return export_quicklinks(store, path);
                                         })
                                       : std::function<FinishedOperation()>([store = store_, path] {
                                           return import_quicklinks(store, path);
                                         }))) {
    status_ = std::move(*refused);
    if (host_.redraw) host_.redraw();
  }
}

// Changes the draft alone; the store sees the new value when the draft is saved. An option that
// does not belong to the draft's kind, or a call with no draft, ends in the refusal at the bottom.
std::optional<std::string> CatalogueManager::toggle(std::string_view option) {
  if (draft_) {
    if (auto* c = std::get_if<uc::CustomCommand>(&*draft_)) {
      bool* flag = option == "environment"         ? &c->loads_shell_environment
                   : option == "confirmation"      ? &c->requires_confirmation
                   : option == "show-confirmation" ? &c->shows_confirmation
                                                   : nullptr;
      if (flag) *flag = !*flag;
      if (flag && host_.redraw) host_.redraw();
      if (flag) return std::nullopt;
    } else if (auto* q = std::get_if<records::Quicklink>(&*draft_); q && option == "root-search") {
      q->shows_in_root_search = !q->shows_in_root_search;
      if (host_.redraw) host_.redraw();
      return std::nullopt;
    } else if (auto* r = std::get_if<uc::ExtensionRegistry>(&*draft_); r && option == "enabled") {
      r->is_enabled = !r->is_enabled;
      if (host_.redraw) host_.redraw();
      return std::nullopt;
    }
  }
  return std::string(kOptionUnavailable);
}

std::optional<std::string> CatalogueManager::save() {
  if (!draft_) return std::string(kSelectRecord);
  // The texts as typed; the background operation trims and checks them.
  CatalogueDraft copy = *draft_;
  // The texts go into a copy, so the draft stays as it was if the job is refused or fails. It is
  // dropped when finish_operation sees a successful save.
  if (auto* q = std::get_if<records::Quicklink>(&copy)) {
    q->name = host_.read_field("name");
    q->link = host_.read_field("target");
    std::string application(unicode_text::trim(host_.read_field("application")));
    q->open_with_bundle_id = application.empty() ? std::nullopt : std::optional(std::move(application));
    return start([store = store_, draft = *q] { return save_quicklink(store, draft); });
  }
  if (auto* c = std::get_if<uc::CustomCommand>(&copy)) {
    c->name = host_.read_field("name");
    c->command = host_.read_field("target");
    return start([store = store_, draft = *c] { return save_command(store, draft); });
  }
  // The other two kinds have returned by now, so the draft can only be a registry and this access
  // cannot throw.
  auto& r = std::get<uc::ExtensionRegistry>(copy);
  r.name = host_.read_field("name");
  r.owner = host_.read_field("owner");
  r.repository = host_.read_field("repository");
  r.path = host_.read_field("directory");
  r.ref = host_.read_field("revision");
  return start([store = store_, draft = r] { return save_registry(store, draft); });
}

std::optional<std::string> CatalogueManager::record_action(CatalogueSection section, std::string_view verb,
                                                           std::string_view id) {
  // Looks in the snapshot on display, not in the store, and gives a null pointer for an unknown
  // id. The pointer refers into that snapshot, so the jobs below capture ids or copies instead of
  // it.
  const auto find = [&](const auto& list) {
    auto found = std::ranges::find_if(list, [&](const auto& record) { return id_text(record) == id; });
    return found == list.end() ? nullptr : &*found;
  };
  switch (section) {
    case CatalogueSection::commands: {
      const auto* command = find(snapshot_->commands);
      if (!command) return std::string("The command was removed.");
      // The comma runs open_editor, which returns nothing, and then yields the empty value that
      // means success.
      if (verb == "edit") return open_editor(*command), std::nullopt;
      if (verb == "copy") {
        // A new id makes the later save add a record instead of replacing the source. Dropping the
        // note makes a copy of a connected command editable. "Build" becomes "Build copy", which
        // save_command still refuses if the user already has a command of that name.
        auto fresh = Uuid::random_v4();
        if (!fresh) return fresh.error().message;
        uc::CustomCommand copy = *command;
        copy.id = *fresh;
        copy.name += " copy";
        copy.note.reset();
        return open_editor(std::move(copy)), std::nullopt;
      }
      if (verb == "remove") return start([store = store_, id = command->id] { return remove_command(store, id); });
      return std::string("Unknown command action.");
    }
    case CatalogueSection::quicklinks: {
      const auto* quicklink = find(snapshot_->quicklinks);
      if (!quicklink) return std::string("The quicklink was removed.");
      if (verb == "edit") return open_editor(*quicklink), std::nullopt;
      if (verb == "pin")
        return start([store = store_, id = quicklink->id, pinned = quicklink->pinned_at.has_value()] {
          return toggle_quicklink_pin(store, id, pinned);
        });
      if (verb == "remove") return start([store = store_, id = quicklink->id] { return remove_quicklink(store, id); });
      return std::string("Unknown quicklink action.");
    }
    case CatalogueSection::extensions: {
      const auto* registry = find(snapshot_->registries);
      if (!registry) return std::string("The registry was removed.");
      if (verb == "edit") return open_editor(*registry), std::nullopt;
      if (verb == "toggle") {
        // The whole record from the snapshot is written back with one flag turned, through the
        // same path as an edited registry.
        uc::ExtensionRegistry flipped = *registry;
        flipped.is_enabled = !flipped.is_enabled;
        return start([store = store_, flipped] {
          auto finished = save_registry(store, flipped);
          finished.save = false;  // a toggle leaves the editor as it is
          return finished;
        });
      }
      if (verb == "remove") return start([store = store_, id = registry->id] { return remove_registry(store, id); });
      return std::string("Unknown registry action.");
    }
  }
  return std::string(kUnknownAction);
}

// Builds a separate copy for display from the snapshot, the draft's options and the two messages.
// The editor's texts are not included, because they stay in the host's fields.
CatalogueManagerState CatalogueManager::state() const {
  CatalogueManagerState state;
  // The pin time is reduced to presence: a pinned link carries 0 and an unpinned one carries no
  // value, so the number gives no order among pins.
  for (const auto& q : snapshot_->quicklinks)
    state.quicklinks.push_back(QuicklinkEntry{q.id.bytes(), q.name, q.link,
                                              q.pinned_at ? std::optional<std::uint32_t>(0) : std::nullopt});
  for (const auto& c : snapshot_->commands) state.commands.push_back(CommandEntry{c.id.bytes(), c.name, c.command, c.note});
  for (const auto& r : snapshot_->registries)
    state.registries.push_back(RegistryEntry{r.id, r.name, r.owner, r.repository, r.path, r.ref, r.is_enabled});
  if (draft_) {
    CatalogueEditor editor;
    if (const auto* c = std::get_if<uc::CustomCommand>(&*draft_)) {
      editor.kind = EditorKind::command;
      editor.load_shell_environment = c->loads_shell_environment;
      editor.require_confirmation = c->requires_confirmation;
      editor.show_confirmation = c->shows_confirmation;
    } else if (const auto* q = std::get_if<records::Quicklink>(&*draft_)) {
      editor.kind = EditorKind::quicklink;
      editor.show_in_root_search = q->shows_in_root_search;
    } else {
      editor.kind = EditorKind::registry;
      editor.enabled = std::get<uc::ExtensionRegistry>(*draft_).is_enabled;
    }
    state.editor = editor;
  }
  state.error = status_;
  state.notice = notice_;
  return state;
}

}  // namespace halvo::settings_catalogues
