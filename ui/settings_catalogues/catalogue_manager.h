#pragma once
// The catalogue manager behind the Quicklinks, Commands and Extensions pages of Settings: one
// action router over the user catalogues, a record editor bound to the panel's text fields,
// and writes that run in the background one at a time. A write changes one file under the
// store's lock and never over a file another program changed since it was read; its outcome
// comes back on the main thread, where the lists are replaced by the store's snapshot.
//
//   CatalogueManager manager(host);          // the host runs jobs and owns the text fields
//   manager.adopt(store);                    // the store the workspace opened at start
//   auto refused = manager.act("catalogue:new");
//   page = build_catalogue_page(manager.state(), section, manager.working());

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "foundation/result.h"
#include "platform/user_catalogues/user_catalogues.h"
#include "ui/settings_catalogues/catalogue_page.h"

namespace halvo::settings_catalogues {

inline constexpr std::string_view kWaitForOperation = "Wait for the current catalogue operation.";
inline constexpr std::string_view kOpenManagerFirst = "Open a catalogue manager first.";
inline constexpr std::string_view kUnknownAction = "Unknown catalogue action.";
inline constexpr std::string_view kSelectRecord = "Select a record to save.";
inline constexpr std::string_view kOptionUnavailable = "This option is not available in the current editor.";
inline constexpr std::string_view kCatalogueUnavailable = "The catalogue is unavailable. Restore its data and reload.";
inline constexpr std::string_view kConnectedReadOnly =
    "Connected commands are read-only. Copy this command before editing it.";
inline constexpr std::string_view kCommandFields = "Enter a name and a command without null characters.";
inline constexpr std::string_view kCommandNameTaken = "A command with this name already exists.";
inline constexpr std::string_view kCommandNotRemovable = "Connected commands are read-only or this command was removed.";
inline constexpr std::string_view kQuicklinkGone = "This quicklink was removed.";
inline constexpr std::string_view kExportNameNotPlain = "Enter an export filename without directories.";
inline constexpr std::string_view kPickerFailed = "The catalogue file picker could not complete.";
inline constexpr std::string_view kDefaultExportName = "quicklinks.json";
inline constexpr std::string_view kImportPrompt = "Import quicklinks JSON or Tinycast SQLite database";
inline constexpr std::string_view kExportPrompt = "Choose quicklinks export folder";

using CatalogueDraft =
    std::variant<user_catalogues::CustomCommand, records::Quicklink, user_catalogues::ExtensionRegistry>;
using CatalogueSnapshot = std::shared_ptr<const user_catalogues::UserCatalogueSnapshot>;
using CatalogueStore = std::shared_ptr<user_catalogues::UserCatalogueStore>;

struct CatalogueOutcome {
  std::string path;
  std::uint64_t generation = 0;
  std::uint64_t count = 0;
};

// What a background job hands back to the main thread.
struct FinishedOperation {
  Result<CatalogueOutcome> result = CatalogueOutcome{};
  CatalogueSnapshot snapshot;  // the store's snapshot after the job, success or not
  CatalogueStore loaded;       // a first load's new store
  bool save = false;           // a successful save closes the editor
};

// The desktop's answer to a file prompt: the chosen paths, none when cancelled, or a failure.
using PickedPaths = Result<std::optional<std::vector<std::string>>>;

// What the manager needs of the panel that shows it.
struct CatalogueHost {
  // The catalogue section shown now; none outside the three catalogue pages.
  std::function<std::optional<CatalogueSection>()> section;
  std::function<std::string(std::string_view field)> read_field;
  std::function<void(std::string_view field, std::string text)> write_field;
  // Runs `job` off the main thread and hands its result to `finish_operation` on the main thread (unless
  // the manager is gone by then).
  std::function<void(std::function<FinishedOperation()> job)> run;
  std::function<void()> redraw;
  // Asks the desktop for one file (or, with `directories`, one folder) and hands the answer back
  // on the main thread.
  std::function<void(bool directories, std::string prompt, std::function<void(PickedPaths)> answer)> prompt;
  std::string state_directory;  // where a first load opens the store
};

class CatalogueManager {
 public:
  explicit CatalogueManager(CatalogueHost host) : host_(std::move(host)) {}

  // The store already opened elsewhere in the program, with its snapshot.
  void adopt(CatalogueStore store);
  // Opens the store in the background, while none is there.
  void load();

  std::optional<std::string> act(std::string_view action);
  void finish_operation(FinishedOperation finished);

  CatalogueManagerState state() const;
  bool working() const { return in_flight_; }
  const std::optional<CatalogueDraft>& draft() const { return draft_; }

 private:
  std::optional<std::string> record_action(CatalogueSection section, std::string_view verb, std::string_view id);
  std::optional<std::string> toggle(std::string_view option);
  std::optional<std::string> save();
  std::optional<std::string> start(std::function<FinishedOperation()> job);
  std::optional<std::string> choose_transfer_file(bool export_file);
  void finish_file_choice(bool export_file, const std::string& name, PickedPaths picked);
  void open_editor(CatalogueDraft draft);

  CatalogueHost host_;
  CatalogueStore store_;
  CatalogueSnapshot snapshot_ = std::make_shared<const user_catalogues::UserCatalogueSnapshot>();
  std::optional<CatalogueDraft> draft_;
  std::optional<std::string> status_;
  std::optional<std::string> notice_;
  bool in_flight_ = false;
};

// The background writes, each under the store's lock and its changed-on-disk check.
FinishedOperation save_quicklink(const CatalogueStore& store, records::Quicklink draft);
FinishedOperation save_command(const CatalogueStore& store, user_catalogues::CustomCommand draft);
FinishedOperation save_registry(const CatalogueStore& store, user_catalogues::ExtensionRegistry draft);
FinishedOperation remove_command(const CatalogueStore& store, Uuid id);
FinishedOperation remove_quicklink(const CatalogueStore& store, Uuid id);
FinishedOperation remove_registry(const CatalogueStore& store, std::string id);
FinishedOperation toggle_quicklink_pin(const CatalogueStore& store, Uuid id, bool was_pinned);
FinishedOperation reload_catalogues(const CatalogueStore& store);
// Quicklinks from a JSON file or a Tinycast database merged in, all or nothing; the count is the
// links read, skipped ones included.
FinishedOperation import_quicklinks(const CatalogueStore& store, const std::string& path);
// The saved quicklinks published at `target`, which is never replaced.
FinishedOperation export_quicklinks(const CatalogueStore& store, const std::string& target);

}  // namespace halvo::settings_catalogues
