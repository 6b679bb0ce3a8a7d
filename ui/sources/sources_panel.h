#pragma once
// The Sources panel: questions answered from the passages of the user's approved sources,
// lexically or by meaning. Everything the user does arrives as one action string (a control's
// click, its accessibility press, or a shell "sources:" command), checked against the results,
// configuration and selection it was drawn for. Retrieval, status reads and the source actions
// run in the background on copies; their outcomes are applied on the main thread only while
// the generations they captured are still current. The panel emits `SourcesEvent`s for what
// leaves it (Chat, the clipboard, a document, a configuration edit); the workspace handles them.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "foundation/result.h"
#include "glaze/app/app.h"
#include "glaze/app/context.h"
#include "glaze/elements/div.h"
#include "glaze/window/element.h"
#include "platform/catalogue_service/catalogue_service.h"
#include "platform/catalogue_service/semantic_jobs.h"
#include "platform/records/source_configuration_record.h"
#include "ui/input/text_input.h"
#include "ui/semantic_scene/semantic_scene.h"
#include "ui/sources/model_install.h"
#include "ui/sources/sources_actions.h"

namespace halvo::sources {

using catalogue::Passage;
using catalogue_service::SemanticJobToken;
using Service = std::shared_ptr<catalogue_service::CatalogueService>;

inline constexpr std::size_t kResultLimit = 20;
inline constexpr std::size_t kSemanticListLimit = 8;
inline constexpr std::string_view kNotVisible = "Sources is not visible";
inline constexpr std::string_view kUnknownAction = "Unknown Sources action";
inline constexpr std::string_view kNoCatalogue = "Source catalogue is unavailable.";
inline constexpr std::string_view kCancelling = "Cancellation requested; waiting for owned work to finish";

enum class SourcesField : std::uint8_t { query = 0, model = 1, root = 2, tags = 3 };
std::string_view field_name(SourcesField field);
// The field's placeholder, which is also its label for assistive technology.
std::string_view field_placeholder(SourcesField field);

enum class PassageOrigin : std::uint8_t { selection = 0, retrieved = 1, semantic = 2 };

// What leaves the panel; the workspace is its one subscriber.
namespace event {
struct CopySource {
  Passage passage;
  std::string body;
  std::uint64_t identity = 0;
};
struct AskChat {
  std::string question;
  std::vector<Passage> passages;
  PassageOrigin origin = PassageOrigin::selection;
  std::uint64_t identity = 0;
};
struct AttachToChat {
  std::vector<Passage> passages;
  PassageOrigin origin = PassageOrigin::selection;
  std::uint64_t identity = 0;
};
struct OpenSource {
  Passage passage;
  std::uint64_t identity = 0;
};
struct OpenCitation {
  Passage passage;
  std::uint64_t identity = 0;
};
struct EditSourceConfiguration {
  records::SourceConfiguration configuration;
  std::uint64_t identity = 0;
  std::uint64_t revision = 0;
};
struct OpenRuntimeInstructions {
  std::string address;
};
}  // namespace event
using SourcesEvent = std::variant<event::CopySource, event::AskChat, event::AttachToChat, event::OpenSource,
                                  event::OpenCitation, event::EditSourceConfiguration, event::OpenRuntimeInstructions>;

// What the status job read of the catalogue.
struct SourceStatus {
  records::SourceConfiguration configuration;
  std::vector<std::int64_t> scopes;
  // The listed sources, in the catalogue's order, with their states and object counts.
  std::vector<catalogue::sources::SourceStatusRow> sources;
  std::uint64_t revision = 0;
  // The catalogue's objects of each kind in the approved sources.
  std::uint64_t apps = 0;
  std::uint64_t files = 0;
  std::uint64_t notes = 0;
  std::uint64_t snippets = 0;
  std::optional<std::string> application;
  // The catalogue's own failures (its filename builder, content indexing, folder watch) that no
  // source row above already says.
  std::vector<std::string> catalogue;
  catalogue::embedding::EmbeddingModelPaths model_paths;
  catalogue_service::SemanticJobStatus semantic;
};

struct RetrievalResult {
  std::vector<Passage> passages;
  std::vector<std::string> notices;
  std::string status;  // a semantic status code, empty when none
};
struct PendingRetrieval {
  RetrievalResult result;
  SemanticJobToken token;
  catalogue_service::SemanticProgress progress;
};
// Failed (its text), Ready, or Pending (a semantic job goes on indexing in the background).
using RetrievalOutcome = std::variant<std::string, RetrievalResult, PendingRetrieval>;

struct RetrievalJob {
  bool continuation = false;
  SemanticJobToken token;
  catalogue::QueryRequest query;  // carries the job's cancellation flag
  std::uint64_t query_generation = 0;
  Service service;
  bool semantic = false;
  std::optional<Passage> related;  // the passage the retrieval searches around
};
// The background half of a retrieval.
RetrievalOutcome run_retrieval(RetrievalJob job);

// Whether two passages are the same cut of the same source (a selection survives new results
// only when it is).
bool same_passage(const Passage& a, const Passage& b);

// `text` cut to `limit` characters (code points, not bytes); when anything was cut,
// "… (display preview)" follows, so a shortened text never passes for the whole one.
std::string display_preview(std::string_view text, std::size_t limit);
inline constexpr std::string_view kPreviewMarker = "… (display preview)";

class SourcesPanel {
 public:
  using Cx = glaze::Context<SourcesPanel>;

  // The query field may be one the host draws elsewhere (the mode's composer); the other three
  // are the panel's own.
  // `model_source` replaces the build's model download (a test's loopback host and fixture).
  static SourcesPanel create(Service service, std::optional<glaze::Entity<input::TextInput>> query_field, Cx& cx,
                             std::optional<ModelSource> model_source = std::nullopt);
  SourcesPanel(SourcesPanel&&) = default;
  SourcesPanel& operator=(SourcesPanel&&) = default;
  ~SourcesPanel();

  // The action table; the refusal sentence when the action changed nothing.
  Status handle_action(std::string_view action, Cx& cx);

  void set_visible(bool visible, Cx& cx);
  void refresh_status(Cx& cx);
  void start_retrieval(bool continue_semantic, Cx& cx);
  void reset_results(Cx& cx);
  void select_result(std::size_t index, Cx& cx);
  void search(Cx& cx);
  void cancel_work(Cx& cx);
  // Kinds: 0 answer, 1 attach, 2 open, 3 citation, 4 copy.
  void ask_chat(int kind, bool selected, Cx& cx);
  // None: a file-name root; else a content root of that kind.
  void add_source_root(std::optional<records::SourceKind> kind, Cx& cx);
  // The desktop's folder picker; the folder chosen fills the root field, to be added as a root.
  void choose_root(Cx& cx);
  void propose_source_configuration(records::SourceConfiguration configuration, Cx& cx);
  // Loads the user's snippet templates in the background; dropped while a load runs, and its
  // outcome dropped when the query moved on meanwhile.
  void load_templates(Cx& cx);
  // The semantic model's installation; dropped while one runs.
  void install_model(ModelInstallRequest request, Cx& cx);
  std::string field_text(SourcesField field, const glaze::App& app) const;
  glaze::Entity<input::TextInput>& field(SourcesField field);
  const glaze::Entity<input::TextInput>& field(SourcesField field) const;
  bool composing(const glaze::App& app) const;
  void set_display_flags(bool dark, std::uint8_t palette, Cx& cx);
  // Publishes the four fields, a lent query field among them, under "sources.input.{kind}" with
  // their placeholders as labels. A refused identity is a broken invariant and stops the program.
  void set_semantic_scene(semantic::SemanticSceneHandle scene, Cx& cx);

  // The end of a configuration edit this panel proposed (the workspace's source policy step):
  // a receipt installs the configuration and restarts retrieval; a failure becomes the message.
  void settle_source_edit(std::uint64_t identity, Result<records::SourceConfiguration> outcome, Cx& cx);
  // A notice (status line) or refusal (message line) for the request `identity`; dropped when
  // the selection moved on since.
  void tell(std::uint64_t identity, bool refusal, std::string text, Cx& cx);
  // The source policy's sentence shown as the message, whatever the selection.
  void set_message(std::string text, Cx& cx);

  // The panel's element tree ("sources.panel"); every control hands its action key to
  // `handle_action`, and a refusal becomes the panel's message.
  glaze::AnyElement render(glaze::Window& window, Cx& cx);
  // A text element "sources.{name}", published to assistive technology as a label.
  glaze::AnyElement label(std::string_view name, std::string text) const;
  // A focusable control "sources:{key}" (accessible id "sources.control.{key}", or `control_id`
  // when given) in the `SourcesButton` key context; a disabled one is dimmed and does nothing.
  glaze::AnyElement control(const std::string& key, std::string text, bool enabled, bool selected, Cx& cx,
                            const std::optional<std::string>& control_id = std::nullopt,
                            const std::optional<std::string>& focus_key = std::nullopt);
  // Work the status line reports as running: a retrieval or an index refresh.
  bool work_running() const { return retrieval_in_flight_; }

  // Read by the host and tests.
  bool visible() const { return visible_; }
  bool semantic_requested() const { return semantic_requested_; }
  // Kept for tests (the owner reads these members itself):
  bool retrieving() const { return retrieval_in_flight_; }
  bool status_loading() const { return status_in_flight_; }
  bool source_action_running() const { return source_job_in_flight_; }
  bool pending_edit() const { return pending_edit_.has_value(); }
  const std::vector<Passage>& results() const { return results_; }
  // Kept for tests: the owner reads the member itself.
  const RetrievalResult& result_status() const { return result_status_; }
  const std::optional<SourceStatus>& source_status() const { return source_status_; }
  const std::optional<Passage>& selected() const { return selected_; }
  // Kept for tests: the owner reads the member itself.
  const std::optional<Passage>& related_anchor() const { return related_anchor_; }
  const std::optional<std::string>& message() const { return message_; }
  const std::optional<std::string>& status_message() const { return status_message_; }
  const catalogue::QueryRequest& query() const { return query_; }
  // Kept for tests: the owner reads the member itself.
  std::uint64_t results_generation() const { return results_generation_; }
  std::uint64_t selection_generation() const { return selection_generation_; }
  std::uint64_t query_generation() const { return query_generation_; }
  // Kept for tests: the owner reads the member itself.
  bool semantic_pending() const { return continuation_.has_value(); }
  const Service& service() const { return service_; }
  bool installing() const { return installation_running_; }
  const std::optional<ModelInstallReceipt>& install_receipt() const { return install_receipt_; }
  const std::set<std::pair<std::int64_t, std::int64_t>>& ticked() const { return ticked_; }
  const std::map<std::string, std::string>& templates() const { return templates_; }
  // Kept for tests (the owner reads these members itself):
  bool templates_loaded() const { return templates_loaded_; }
  bool templates_loading() const { return templates_loading_; }

  // For tests: how many retrieval jobs started.
  std::uint64_t retrievals_started() const { return retrievals_started_; }

 private:
  SourcesPanel() = default;
  void apply_outcome(std::uint64_t generation, RetrievalOutcome outcome, Cx& cx);
  void start_notifications(Cx& cx);
  void start_refresh(Cx& cx);
  void restart(Cx& cx);
  void redraw(Cx& cx);
  static void raise(catalogue::CancelFlag& flag);

  Service service_;
  std::vector<std::pair<SourcesField, glaze::Entity<input::TextInput>>> fields_;
  std::vector<glaze::Subscription> subscriptions_;
  semantic::SemanticSceneHandle scene_;
  // The query field is the panel's own (drawn in its view) unless the host lent one.
  bool own_query_ = true;
  // Kept across frames so the keyboard focus stays on a control while the view redraws;
  // result rows are keyed by their position, so the map stays bounded.
  std::map<std::string, glaze::FocusHandle> focus_;
  std::optional<glaze::FocusHandle> root_focus_;
  glaze::ScrollHandle surface_scroll_;
  glaze::ScrollHandle results_scroll_;

  catalogue::QueryRequest query_;
  std::optional<SemanticJobToken> continuation_;
  std::optional<std::uint64_t> pending_edit_;
  bool sources_updating_ = false;
  std::optional<Passage> selected_;
  std::optional<Passage> related_anchor_;
  std::vector<Passage> results_;
  RetrievalResult result_status_;
  std::optional<SourceStatus> source_status_;
  std::optional<std::string> message_;
  std::optional<std::string> status_message_;
  std::optional<glaze::Task<void>> notification_task_;
  std::set<std::pair<std::int64_t, std::int64_t>> ticked_;
  std::uint64_t query_generation_ = 0;
  std::uint64_t results_generation_ = 0;
  std::uint64_t selection_generation_ = 0;
  catalogue::CancelFlag retrieval_cancel_;
  catalogue::CancelFlag action_cancel_;
  std::uint64_t watched_changes_ = 0;
  bool visible_ = false;
  bool semantic_requested_ = false;
  bool retrieval_in_flight_ = false;
  bool rerun_pending_ = false;
  bool blocked_ = false;
  bool status_in_flight_ = false;
  bool status_rerun_ = false;
  bool source_job_in_flight_ = false;
  std::optional<ModelSource> model_source_;
  bool installation_running_ = false;
  std::map<std::string, std::string> templates_;
  bool templates_loaded_ = false;
  bool templates_loading_ = false;
  catalogue::CancelFlag install_cancel_;
  std::optional<ModelInstallRequest> last_install_;
  std::optional<ModelInstallReceipt> install_receipt_;
  bool dark_ = true;
  std::uint8_t palette_ = 1;
  std::uint64_t retrievals_started_ = 0;
};

}  // namespace halvo::sources
