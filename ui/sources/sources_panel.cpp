/*
 * Drives the Sources panel: field events and action strings become catalogue searches, source
 * actions, configuration edits and model installs. A change to the query passes through restart
 * and start_retrieval, runs in run_retrieval on the background executor, and comes back to
 * apply_outcome inside an app update. Generation counters are captured when work starts and
 * compared when it ends, so an answer to an earlier query or selection is dropped; shared cancel
 * flags ask running work to stop. While the panel is visible, a task watching the catalogue
 * repeats the status read and the retrieval. Configuration edits leave as events, and
 * settle_source_edit must be called to close each one.
 */
#include "ui/sources/sources_panel.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>

#include <fmt/format.h>

#include "domain/validators/unicode_text.h"
#include "foundation/change_signal.h"
#include "foundation/unique_fd.h"
#include "glaze/app/future.h"
#include "platform/catalogue/throttle.h"
#include "platform/catalogue_query/query.h"
#include "platform/catalogue_query/retrieval.h"
#include "platform/catalogue_query/sources_config.h"
#include "platform/catalogue_service/source_operations.h"

namespace halvo::sources {

namespace cat = catalogue;
namespace cs = catalogue_service;

namespace {

// How often a panel whose catalogue took no more waiters looks for changes instead.
constexpr auto kNotificationInterval = std::chrono::milliseconds(250);

// Resolves once the catalogue's change signal moved past `seen` or closed. The wake-up is set
// before the second look, so a change in between still wakes the task.
class CatalogueChanged : public glaze::LeafAwaiter<CatalogueChanged> {
 public:
  CatalogueChanged(std::shared_ptr<ChangeSignal> signal, std::shared_ptr<ChangeWaiter> waiter, std::uint64_t seen)
      : signal_(std::move(signal)), waiter_(std::move(waiter)), seen_(seen) {}
  // Ready at once if the signal has already moved. Otherwise the waker is copied into the
  // callback, because the argument is a reference and the wake-up happens after this call has
  // returned.
  glaze::Poll poll(const glaze::Waker& waker) {
    if (moved()) return glaze::Poll::Ready;
    waiter_->set([kept = glaze::Waker(waker)] { kept.wake(); });
    return moved() ? glaze::Poll::Ready : glaze::Poll::Pending;
  }
  // Drops the callback so that a later change does not wake a task for a wait that is over. The
  // waiter itself stays usable, since the notification loop hands the same one to its next wait.
  void take() { waiter_->set(nullptr); }

 private:
  // A closed signal counts as movement, because otherwise a wait begun after closing could sleep
  // with nothing left to wake it. The loop that awaits this checks closed() itself to tell the two
  // cases apart.
  bool moved() const { return signal_->closed() || signal_->load() != seen_; }
  std::shared_ptr<ChangeSignal> signal_;
  std::shared_ptr<ChangeWaiter> waiter_;
  std::uint64_t seen_;
};

// Steps a generation counter and returns the new value, which callers also use as the identity of
// a job. At the 64-bit maximum it stays there instead of wrapping to 0, where low numbers carried
// by old action strings would come round again.
std::uint64_t advance(std::uint64_t& counter) {
  if (counter != std::numeric_limits<std::uint64_t>::max()) ++counter;
  return counter;
}

// Shared ownership lets the panel raise the flag while a background job reads it, and keeps it
// valid for the job when the panel lets go of its own reference first.
cat::CancelFlag new_flag() { return std::make_shared<std::atomic<bool>>(false); }

// Reshapes a catalogue answer for the panel. The semantic states "not-requested" and "ready" leave
// the status unset, so a status stands for something worth showing.
RetrievalResult from_catalogue(cat::retrieval::RetrievalResult found) {
  RetrievalResult out;
  out.passages = std::move(found.passages);
  out.notices = std::move(found.failures);
  if (found.semantic != "not-requested" && found.semantic != "ready") out.status = std::move(found.semantic);
  return out;
}

// The user's own reads hold the catalogue's priority: background write batches wait for them.
Result<UniqueFd> hold_priority(cs::CatalogueService& service) {
  return cat::priority::hold_priority(service.database_path());
}

RetrievalOutcome run_lexical(RetrievalJob& job) {
  // The descriptor is a named local so that the hold lasts until the function returns and covers
  // the search below; a temporary would let go before the search began.
  auto priority = hold_priority(*job.service);
  if (!priority) return priority.error().message;
  auto access = job.service->retrieval_access();
  auto found = cat::retrieval::search_with_installed_policy(access, job.query);
  if (!found) return found.error().message;
  return from_catalogue(std::move(*found));
}

// Searches around the anchor passage instead of the query text alone. The status is handed on as
// it came, without the filtering from_catalogue does, and there are no notices.
RetrievalOutcome run_related(RetrievalJob& job) {
  auto found = cs::related_passages(*job.service, *job.related, job.query);
  if (!found) return found.error().message;
  return RetrievalResult{std::move(found->passages), {}, std::move(found->status)};
}

// Repeats the search of a semantic request that was placed earlier, so that passages embedded
// since then can appear. It embeds nothing itself: the stored query already carries the vector and
// the model identifier that run_semantic filled in.
RetrievalOutcome run_continuation(RetrievalJob& job) {
  cs::SemanticJobState& jobs = job.service->semantic();
  cat::QueryRequest query;
  {
    // The lock covers the comparison and the copy together, so the query taken belongs to the
    // token that was checked. It is released before the searches, which would otherwise keep
    // others from the job state for their whole length.
    std::lock_guard lock(jobs.state);
    if (!jobs.placed || !(jobs.placed->token == job.token)) return std::string("Semantic query was superseded");
    query = jobs.placed->query;
  }
  // The stored query had its flag cleared when it was placed, so the panel's current flag is put
  // in to let this pass be cancelled.
  query.cancel = job.query.cancel;
  auto outcome = [&]() -> Result<PendingRetrieval> {
    // The token is checked before the search and again after it. The second check discards results
    // that were gathered while a newer request took over.
    HALVO_TRY_STATUS(cs::check_semantic_current(*job.service, job.token, query.cancel));
    auto priority = HALVO_TRY(hold_priority(*job.service));
    auto access = job.service->retrieval_access();
    auto found = HALVO_TRY(cat::retrieval::search_with_installed_policy(access, query));
    auto coverage = HALVO_TRY(cat::retrieval::embedding_coverage(access, query, query.model));
    HALVO_TRY_STATUS(cs::check_semantic_current(*job.service, job.token, query.cancel));
    PendingRetrieval out{from_catalogue(std::move(found)), job.token, {coverage.chunks, coverage.embedded}};
    auto status = HALVO_TRY(cs::semantic_status(*job.service));
    // The passages found are still returned while indexing goes on; the status tells the panel
    // that the list may grow, and a later catalogue change runs this again.
    if (status.indexing) out.result.status = "embedding-backlog";
    if (status.message) out.result.notices.push_back(*status.message);
    return out;
  }();
  if (!outcome) return outcome.error().message;
  return std::move(*outcome);
}

// Starts a fresh semantic request: embeds the question, embeds the backlog of chunks for it,
// searches, then places the query so that run_continuation can pick it up by token.
RetrievalOutcome run_semantic(RetrievalJob& job) {
  cs::SemanticJobState& jobs = job.service->semantic();
  // Trying the lock instead of waiting keeps a second semantic request from occupying a background
  // thread behind a slow one. The caller gets a message at once and the other searches go on
  // working.
  std::unique_lock job_lock(jobs.job_lock, std::try_to_lock);
  if (!job_lock.owns_lock()) return std::string("Semantic retrieval is busy; filename and lexical search remain available");
  if (job.query.cancelled()) return std::string("Query interrupted by cancellation");
  auto token = cs::begin_semantic_request(*job.service);
  if (!token) return token.error().message;
  cs::CatalogueService& service = *job.service;
  // The steps run in a lambda so that a failing HALVO_TRY leaves only the lambda. Control then
  // still reaches end_foreground_embedding, which has to follow a successful
  // begin_semantic_request on both success and failure.
  auto outcome = [&]() -> Result<PendingRetrieval> {
    cat::QueryRequest query = job.query;
    (void)HALVO_TRY(cat::query::parse_filter(query));
    query.model = jobs.paths.model_identifier;
    // The query text gets a prefix that the stored chunks do not get; chunk text is embedded as it
    // is further down.
    query.vector = HALVO_TRY(cs::embed_text(service, std::string(cs::kQueryPrefix) + query.query, query.cancel));
    // Taken after the question has been embedded, so background write batches are not held back
    // during that step, and kept through the backlog and the search.
    auto priority = HALVO_TRY(hold_priority(service));
    auto access = service.retrieval_access();
    auto backlog = HALVO_TRY(cat::retrieval::embedding_backlog(access, query, query.model));
    // The currency check comes before each embedding, to avoid starting slow work for a superseded
    // request, and again before the store, because the request may have been replaced while the
    // vector was being computed.
    for (const auto& chunk : backlog) {
      HALVO_TRY_STATUS(cs::check_semantic_current(service, *token, query.cancel));
      auto vector = HALVO_TRY(cs::embed_text(service, chunk.text, query.cancel));
      HALVO_TRY_STATUS(cs::check_semantic_current(service, *token, query.cancel));
      HALVO_TRY_STATUS(cat::retrieval::store_embeddings(access, chunk, vector, query.model));
    }
    HALVO_TRY_STATUS(cs::check_semantic_current(service, *token, query.cancel));
    auto found = HALVO_TRY(cat::retrieval::search_with_installed_policy(access, query));
    HALVO_TRY_STATUS(cs::check_semantic_current(service, *token, query.cancel));
    // Coverage is counted after the backlog loop, so it includes the vectors just stored. A
    // shortfall here decides whether the placed job goes on indexing.
    auto coverage = HALVO_TRY(cat::retrieval::embedding_coverage(access, query, query.model));
    PendingRetrieval out{from_catalogue(std::move(found)), *token, {coverage.chunks, coverage.embedded}};
    cs::PlacedJob placed{.query = query, .token = *token, .progress = out.progress};
    // With 120 chunks of which 40 are embedded, the panel gets the 40-based results now plus the
    // notice "40 of 120 passages", and the placed job is told to keep indexing. With 120 of 120
    // the else branch places the query without that and stops the model.
    if (coverage.embedded < coverage.chunks) {
      out.result.status = "embedding-backlog";
      out.result.notices.push_back(
          fmt::format("Local semantic indexing: {} of {} passages", coverage.embedded, coverage.chunks));
      placed.keep_indexing = true;
      // The worker's own flag: the panel's flag is released when its next retrieval starts.
      placed.query.cancel = nullptr;
      HALVO_TRY_STATUS(cs::submit_semantic_job(service, std::move(placed)));
    } else {
      // The query is placed even when nothing is left to index, because a later run_continuation
      // looks it up by token and would otherwise report it as superseded.
      placed.query.cancel = nullptr;
      HALVO_TRY_STATUS(cs::submit_semantic_job(service, std::move(placed)));
      HALVO_TRY_STATUS(cs::stop_embedding_model(service));
    }
    return out;
  }();
  // Runs for failures too and is told which it was. It comes before job_lock is released at the
  // end of the function, so the next request cannot begin in between.
  cs::end_foreground_embedding(service, outcome.has_value());
  if (!outcome) return outcome.error().message;
  return std::move(*outcome);
}

// The status job's read.
Result<SourceStatus> read_status(const Service& service) {
  // Gathers one complete snapshot on the background thread. The first failing read ends it with an
  // error, and refresh_status then keeps the previous snapshot instead of showing a half-filled
  // one.
  SourceStatus out;
  auto list = HALVO_TRY(cs::source_states(*service));
  out.configuration = std::move(list.configuration);
  out.revision = list.revision;
  // The ids are copied out before the rows are moved away on the next line. handle_action checks
  // scope actions against this list.
  for (const auto& row : list.rows) out.scopes.push_back(row.id);
  out.sources = std::move(list.rows);
  {
    // One hold of the lock spans the four counts, so they describe the same state of the source
    // tables. The block ends before the status calls below, which therefore run without it.
    std::lock_guard lock(service->sources().lock);
    out.apps = HALVO_TRY(cat::sources::count_content_kind(service->sources(), "app"));
    out.files = HALVO_TRY(cat::sources::count_content_kind(service->sources(), "file"));
    out.notes = HALVO_TRY(cat::sources::count_content_kind(service->sources(), "note"));
    out.snippets = HALVO_TRY(cat::sources::count_content_kind(service->sources(), "snippet"));
  }
  out.application = cs::application_provider_status(*service);
  // An error already visible on a source row, or equal to the application provider's status, is
  // left out here so that the panel does not show the same text twice.
  for (auto& error : HALVO_TRY(service->live().status()).errors) {
    const bool shown = std::any_of(out.sources.begin(), out.sources.end(),
                                   [&](const auto& row) { return row.last_error == error; });
    if (!shown && error != out.application) out.catalogue.push_back(std::move(error));
  }
  out.model_paths = service->semantic().paths;
  out.semantic = HALVO_TRY(cs::semantic_status(*service));
  return out;
}

// The Chat source job's outcome: a failure, passages with their origin, one passage, or one
// passage with its complete body.
struct PassageList {
  std::vector<Passage> passages;
  // Tells the receiver how the passages were chosen: picked by the user, taken from the semantic
  // result list, or found by a search made for this action.
  PassageOrigin origin = PassageOrigin::selection;
};
struct PassageWithBody {
  Passage passage;
  std::string body;
};
using SourceActionOutcome = std::variant<std::string, PassageList, Passage, PassageWithBody>;

// Everything a source action needs, copied out of the panel, so that the background thread never
// reads panel members that the user may be changing.
struct SourceActionJob {
  std::string question;
  cat::QueryRequest query;
  std::optional<Passage> selected;
  // Set when the action works on the semantic results already shown. An empty list differs from an
  // absent one: empty is refused with a message, absent leads to the selection or a new search.
  std::optional<std::vector<Passage>> results;
  Service service;
  cat::CancelFlag cancel;
  // 0 asks Chat, 1 attaches to Chat, 2 opens the source, 3 opens the citation and 4 copies the
  // full text. The tests below rely on this order: 2 and above need a selected passage, and 4 also
  // reads the body.
  int kind = 0;
};

// Passages held by the panel may be out of date, so they go through cs::citations again before
// they are handed on. A string in the outcome means failure; the other alternatives match the kind
// that was asked for.
SourceActionOutcome run_source_action(SourceActionJob job) {
  auto outcome = [&]() -> SourceActionOutcome {
    if (!job.service) return std::string(kNoCatalogue);
    if (job.kind >= 2) {
      if (!job.selected) return std::string("No source selected");
      auto current = cs::citations(*job.service, {*job.selected}, job.cancel);
      if (!current) return current.error().message;
      // The call can succeed and still return nothing. That has to be caught before front(), which
      // is undefined on an empty vector.
      if (current->empty()) return std::string("The source is no longer eligible");
      Passage passage = std::move(current->front());
      if (job.kind < 4) return passage;
      auto body = cs::read_cited_body(*job.service, passage.object_id, passage.revision);
      if (!body) return body.error().message;
      // A truncated body is refused instead of copied, so the clipboard does not receive part of a
      // text that looks complete.
      if (body->truncated)
        return std::string("This source exceeds the indexing limit. Open the original to copy its full text.");
      // The citation and the body come from two separate reads, and the source may change between
      // them. Both the revision and the text must agree, or the copy is refused.
      if (body->revision != passage.revision || body->body != passage.text)
        return std::string("Source changed while reading its body");
      return PassageWithBody{std::move(passage), std::move(body->body)};
    }
    if (job.results) {
      if (job.results->empty()) return std::string("No approved semantic passages matched this question");
      auto current = cs::citations(*job.service, *job.results, job.cancel);
      if (!current) return current.error().message;
      return PassageList{std::move(*current), PassageOrigin::semantic};
    }
    PassageList list;
    // A selected passage is used alone. Without one, the panel's query is searched afresh with the
    // lexical settings it carries, under the priority hold.
    if (job.selected) {
      list = {{*job.selected}, PassageOrigin::selection};
    } else {
      auto priority = hold_priority(*job.service);
      if (!priority) return priority.error().message;
      auto access = job.service->retrieval_access();
      auto found = cat::retrieval::search_with_installed_policy(access, job.query);
      if (!found) return found.error().message;
      list = {std::move(found->passages), PassageOrigin::retrieved};
    }
    if (list.passages.empty()) return std::string("No approved source passages matched this question");
    auto current = cs::citations(*job.service, list.passages, job.cancel);
    if (!current) return current.error().message;
    list.passages = std::move(*current);
    return list;
  }();
  // Checked once more at the end because the flag may be raised after the last call that looks at
  // it. A finished outcome is then given up in favour of the cancellation message.
  if (job.cancel && job.cancel->load()) return std::string("Source action cancelled");
  return outcome;
}

// Maps the word in a "kind:" or "add:" action to a source kind. It is case-sensitive, and nullopt
// doubles as the test for an unknown word. The word "file" is not among them, since file roots are
// added through their own action.
std::optional<records::SourceKind> content_kind(std::string_view name) {
  using records::SourceKind;
  if (name == "note") return SourceKind::note;
  if (name == "snippet") return SourceKind::snippet;
  if (name == "document") return SourceKind::document;
  if (name == "journal") return SourceKind::journal;
  return std::nullopt;
}

}  // namespace

std::string_view field_name(SourcesField field) {
  switch (field) {
    case SourcesField::query: return "query";
    case SourcesField::model: return "model";
    case SourcesField::root: return "root";
    case SourcesField::tags: return "tags";
  }
  return "query";
}

std::string_view field_placeholder(SourcesField field) {
  switch (field) {
    case SourcesField::query: return "Search approved sources or ask a question";
    case SourcesField::model: return "Absolute local BGE GGUF path";
    case SourcesField::root: return "Absolute source folder path";
    case SourcesField::tags: return "Tags, separated by commas";
  }
  return "";
}

void SourcesPanel::set_semantic_scene(semantic::SemanticSceneHandle scene, Cx& cx) {
  scene_ = std::move(scene);
  // A null scene is stored but not published to the fields, so the handle can be taken away
  // without touching their identities.
  if (!scene_) return;
  // The query field lent by the workspace is published as the panel's own query field too:
  // assistive technology finds all four fields under one prefix.
  for (auto& [kind, entity] : fields_) {
    entity.update(cx.app(), [&](input::TextInput& f, glaze::Context<input::TextInput>& fcx) {
      // A refused identity ends the program instead of leaving a field that assistive technology
      // cannot find.
      if (auto refused = f.set_semantic_id(scene_, fmt::format("sources.input.{}", field_name(kind)), fcx)) {
        std::fprintf(stderr, "Sources input identity: %s\n", refused->text().c_str());
        std::abort();
      }
      f.set_semantic_label(std::string(field_placeholder(kind)), fcx);
    });
  }
}

// Identity is decided by ids, path, revision and byte range, while the text is left out. A passage
// whose source got a new revision therefore counts as a different one, and a selection on it does
// not survive.
bool same_passage(const Passage& a, const Passage& b) {
  return a.object_id == b.object_id && a.chunk_id == b.chunk_id && a.path == b.path && a.revision == b.revision &&
         a.start_byte == b.start_byte && a.end_byte == b.end_byte && a.offset_basis == b.offset_basis &&
         a.object_kind == b.object_kind;
}

// The order of the tests settles which mode wins when several are set: a related search goes
// before a continuation, and a continuation before a fresh semantic request. A null service ends
// here with a message, so the runners below may dereference it.
RetrievalOutcome run_retrieval(RetrievalJob job) {
  if (!job.service) return std::string(kNoCatalogue);
  if (job.related) return run_related(job);
  if (job.continuation) return run_continuation(job);
  if (job.semantic) return run_semantic(job);
  return run_lexical(job);
}

// Builds the panel with one entity for each field kind, which field() depends on. A query field
// passed in is shared with its owner; the other three are made here.
SourcesPanel SourcesPanel::create(Service service, std::optional<glaze::Entity<input::TextInput>> query_field, Cx& cx,
                                  std::optional<ModelSource> model_source) {
  SourcesPanel panel;
  panel.service_ = std::move(service);
  panel.model_source_ = std::move(model_source);
  panel.query_.limit = kResultLimit;
  const auto make = [&](std::string_view placeholder) {
    return cx.app().new_entity<input::TextInput>(
        [&](glaze::Context<input::TextInput>& fcx) { return input::TextInput::create(placeholder, fcx); });
  };
  // Remembers whether the query field belongs to the panel or was lent to it.
  panel.own_query_ = !query_field.has_value();
  panel.fields_.emplace_back(SourcesField::query, query_field ? *query_field : make(field_placeholder(SourcesField::query)));
  for (SourcesField kind : {SourcesField::model, SourcesField::root, SourcesField::tags})
    panel.fields_.emplace_back(kind, make(field_placeholder(kind)));
  panel.root_focus_ = cx.focus_handle();
  for (const auto& [kind, entity] : panel.fields_) {
    // Structured bindings cannot be captured portably in a C++ lambda before C++20, and a plain
    // copy also keeps the handlers independent of the fields_ vector after create returns.
    const SourcesField which = kind;
    panel.subscriptions_.push_back(cx.template subscribe<input::InputSubmitted>(
        entity, [which](SourcesPanel& p, const glaze::Entity<input::TextInput>&, const input::InputSubmitted& submitted,
                        Cx& pcx) {
          // A lent query field can be used while the panel is hidden, and its events must not
          // start work here then.
          if (!p.visible_) return;
          switch (which) {
            case SourcesField::query:
            case SourcesField::tags: return p.search(pcx);
            // Enter in the folder field adds the path as a note root; the other kinds are reached
            // through the "add:" actions.
            case SourcesField::root: return p.add_source_root(records::SourceKind::note, pcx);
            case SourcesField::model: return p.install_model({submitted.text}, pcx);
          }
        }));
    panel.subscriptions_.push_back(cx.template subscribe<input::InputChanged>(
        entity, [which](SourcesPanel& p, const glaze::Entity<input::TextInput>& field, const input::InputChanged&, Cx& pcx) {
          if (!p.visible_ || (which != SourcesField::query && which != SourcesField::tags)) return;
          // Text still being composed by an input method is unfinished, so searching on it would
          // restart retrieval for each intermediate form.
          if (field.read(pcx.app()).is_composing()) return;
          p.search(pcx);
        }));
  }
  return panel;
}

SourcesPanel::~SourcesPanel() {
  // Background jobs share ownership of their flags and can outlive the panel, so destroying it
  // asks them to stop without waiting for them.
  raise(install_cancel_);
  raise(retrieval_cancel_);
  raise(action_cancel_);
}

void SourcesPanel::raise(cat::CancelFlag& flag) {
  // The pointer is null when no such work has been started or after it was settled, and then there
  // is nothing to stop.
  if (flag) flag->store(true);
}

namespace {

// Every field kind is made with the panel, so a missing one means the panel is broken.
[[noreturn]] void missing_field() {
  std::fputs("retained Sources field\n", stderr);
  std::abort();
}

}  // namespace

glaze::Entity<input::TextInput>& SourcesPanel::field(SourcesField which) {
  for (auto& [kind, entity] : fields_)
    if (kind == which) return entity;
  missing_field();
}
const glaze::Entity<input::TextInput>& SourcesPanel::field(SourcesField which) const {
  for (const auto& [kind, entity] : fields_)
    if (kind == which) return entity;
  missing_field();
}

std::string SourcesPanel::field_text(SourcesField which, const glaze::App& app) const {
  return std::string(field(which).read(app).text());
}

// True while one of the fields is in the middle of an input method composition.
bool SourcesPanel::composing(const glaze::App& app) const {
  for (const auto& [kind, entity] : fields_)
    if (entity.read(app).is_composing()) return true;
  return false;
}

void SourcesPanel::set_display_flags(bool dark, std::uint8_t palette, Cx& cx) {
  if (dark == dark_ && palette == palette_) return;
  dark_ = dark;
  palette_ = palette;
  for (auto& [kind, entity] : fields_)
    entity.update(cx.app(), [&](input::TextInput& f, glaze::Context<input::TextInput>& fcx) {
      f.set_display_flags(dark, palette, fcx);
    });
  cx.notify();
}

void SourcesPanel::redraw(Cx& cx) {
  // Skips the notification while hidden; set_visible notifies when the panel is shown again, so
  // state changed in the meantime still appears.
  if (visible_) cx.notify();
}

// ---- visibility, status and retrieval

void SourcesPanel::set_visible(bool visible, Cx& cx) {
  if (visible == visible_) return;
  visible_ = visible;
  // Hiding ends the watching task but leaves a running retrieval alone. Its outcome is still
  // applied when it arrives, only without a redraw.
  if (!visible) {
    notification_task_.reset();
    return;
  }
  start_notifications(cx);
  refresh_status(cx);
  // Passing true lets a semantic request placed before the panel was hidden go on from its token
  // instead of embedding the question again.
  start_retrieval(true, cx);
  cx.notify();
}

void SourcesPanel::start_notifications(Cx& cx) {
  // An existing task means the panel is already being watched, and a second one would double the
  // refreshes.
  if (notification_task_ || !service_) return;
  // Recorded before the task starts, so the first wake-up compares against the state that the
  // status read and retrieval begun by set_visible are based on.
  watched_changes_ = service_->sync_changes();
  // The task sleeps on the catalogue's change signal; one the signal refuses looks every
  // `kNotificationInterval` instead.
  std::shared_ptr<ChangeSignal> signal = service_->change_signal();
  auto waiter = std::make_shared<ChangeWaiter>();
  // add_waiter can refuse, and a service may have no signal at all; either way the loop falls back
  // to the timer.
  const bool woken = signal && signal->add_waiter(waiter);
  notification_task_ = cx.spawn([signal, waiter, woken](glaze::WeakEntity<SourcesPanel> weak,
                                                        glaze::AsyncApp app) -> glaze::Future<void> {
    std::uint64_t seen = signal ? signal->load() : 0;
    for (;;) {
      if (woken) {
        // Named, not a temporary operand: g++ 12 destroys a co_await operand's temporaries twice.
        CatalogueChanged changed(signal, waiter, seen);
        co_await changed;
        // A closed signal would make the next wait ready immediately, so going on would spin
        // without pause.
        if (signal->closed()) co_return;
      } else {
        auto timer = app.background_executor().timer(kNotificationInterval);
        co_await std::move(timer);
      }
      // Stays false when the panel is gone or the update fails, which ends the loop. The weak
      // handle is what lets the panel be destroyed while this task sleeps.
      bool go = false;
      (void)app.update([&](glaze::App& a) {
        (void)weak.update(a, [&](SourcesPanel& p, Cx& pcx) {
          go = p.visible_ && p.service_;
          if (!go) return;
          const std::uint64_t now = p.service_->sync_changes();
          // A wake-up does not by itself mean that there is something to show: with the timer most
          // rounds may find the same count, and a refresh is made only when it differs.
          if (now == p.watched_changes_) return;
          p.watched_changes_ = now;
          p.refresh_status(pcx);
          p.start_retrieval(true, pcx);
        });
      });
      if (!go) co_return;
      if (signal) seen = signal->load();
    }
  });
}

void SourcesPanel::refresh_status(Cx& cx) {
  if (!visible_ || !service_) return;
  // Requests that arrive during a read are folded into one. Five calls while a read is running
  // lead to a single further read, which starts after the last change that asked for it.
  if (status_in_flight_) {
    status_rerun_ = true;
    return;
  }
  status_in_flight_ = true;
  auto job = cx.app().background_executor().spawn([service = service_] { return read_status(service); });
  cx.spawn([job = std::move(job)](glaze::WeakEntity<SourcesPanel> weak, glaze::AsyncApp app) mutable -> glaze::Future<void> {
      auto status = co_await std::move(job);
      (void)app.update([&](glaze::App& a) {
        (void)weak.update(a, [&](SourcesPanel& p, Cx& pcx) {
          p.status_in_flight_ = false;
          // On failure the last good snapshot stays, so the panel keeps its source list and shows
          // the error beside it.
          if (status) p.source_status_ = std::move(*status);
          else p.message_ = status.error().message;
          // The flag is cleared before the call, since refresh_status may be asked again during
          // the new read and must be able to set it afresh.
          if (std::exchange(p.status_rerun_, false)) p.refresh_status(pcx);
          p.redraw(pcx);
        });
      });
    })
      .detach();
}

// Starts one background retrieval at a time from a copy of the query. With `continue_semantic`
// set, a remembered semantic token is picked up again; without it a new request is made, as after
// an explicit search.
void SourcesPanel::start_retrieval(bool continue_semantic, Cx& cx) {
  if (!visible_ || blocked_) return;
  // A request during a running retrieval is only noted. apply_outcome sees the note and starts
  // again with the query as it is by then, so fast typing does not queue a search for each key.
  if (retrieval_in_flight_) {
    rerun_pending_ = true;
    return;
  }
  retrieval_in_flight_ = true;
  rerun_pending_ = false;
  ++retrievals_started_;
  RetrievalJob job;
  job.continuation = continue_semantic && continuation_.has_value();
  if (job.continuation) job.token = *continuation_;
  // A continuation keeps the flag of the request it follows, so one raise stops both. A fresh
  // retrieval needs its own flag, because a raised one would cancel it at once.
  if (!job.continuation || !retrieval_cancel_) retrieval_cancel_ = new_flag();
  job.query = query_;
  job.query.cancel = retrieval_cancel_;
  job.query_generation = query_generation_;
  job.service = service_;
  job.semantic = semantic_requested_;
  job.related = related_anchor_;
  // Captured by value for the completion below, as query_generation_ may have moved on when the
  // outcome arrives.
  const std::uint64_t generation = query_generation_;
  auto task = cx.app().background_executor().spawn([job = std::move(job)]() mutable { return run_retrieval(std::move(job)); });
  cx.spawn([task = std::move(task), generation](glaze::WeakEntity<SourcesPanel> weak,
                                                glaze::AsyncApp app) mutable -> glaze::Future<void> {
      auto outcome = co_await std::move(task);
      (void)app.update([&](glaze::App& a) {
        (void)weak.update(a, [&](SourcesPanel& p, Cx& pcx) { p.apply_outcome(generation, std::move(outcome), pcx); });
      });
    })
      .detach();
}

void SourcesPanel::apply_outcome(std::uint64_t generation, RetrievalOutcome outcome, Cx& cx) {
  // Cleared first, for stale and failed outcomes too; otherwise start_retrieval would only ever
  // note requests from here on.
  retrieval_in_flight_ = false;
  if (generation != query_generation_) {
    // The outcome answers an older query, so the current one still needs its search. After
    // cancel_work the panel is blocked and no new search is wanted.
    if (!blocked_) rerun_pending_ = true;
    // The stale semantic run has placed a job that the panel never learned the token of, so it is
    // cancelled here. reset_results could only cancel a token already stored in continuation_.
    if (auto* pending = std::get_if<PendingRetrieval>(&outcome); pending && service_)
      cx.app().background_executor().spawn([service = service_, token = pending->token] {
        (void)cs::cancel_semantic_query(*service, token);
      }).detach();
  } else {
    if (auto* failed = std::get_if<std::string>(&outcome)) {
      message_ = std::move(*failed);
    } else {
      RetrievalResult result;
      if (auto* pending = std::get_if<PendingRetrieval>(&outcome)) {
        // Kept so that later catalogue changes continue this request, and so that reset_results
        // and cancel_work can cancel it.
        continuation_ = pending->token;
        result = std::move(pending->result);
      } else {
        result = std::move(std::get<RetrievalResult>(outcome));
      }
      // The selection follows its passage into the new list by identity, not by position. The
      // fresh copy replaces the old one without advancing the generation, so an action running on
      // it stays valid.
      std::optional<Passage> kept;
      if (selected_)
        for (const auto& p : result.passages)
          if (same_passage(p, *selected_)) kept = p;
      if (kept) {
        selected_ = std::move(kept);
      } else {
        // The selected passage is no longer among the results. Advancing the generation makes an
        // action still running for it drop its outcome.
        if (selected_) advance(selection_generation_);
        selected_.reset();
      }
      // Ticks are kept for passages that are still listed and dropped for the rest, matched by
      // object and chunk id.
      std::set<std::pair<std::int64_t, std::int64_t>> still;
      for (const auto& p : result.passages)
        if (ticked_.contains({p.object_id, p.chunk_id})) still.insert({p.object_id, p.chunk_id});
      ticked_ = std::move(still);
      results_ = result.passages;
      result_status_ = std::move(result);
      // Select actions carry this number. One drawn as "select:7:2" is refused once the counter is
      // at 8, where index 2 may be another passage.
      advance(results_generation_);
      message_.reset();
    }
    refresh_status(cx);
  }
  // Goes through start_retrieval, which clears the note. A hidden panel leaves it set, and
  // set_visible starts a retrieval anyway.
  if (rerun_pending_ && visible_) start_retrieval(true, cx);
  redraw(cx);
}

// Puts the panel into the state before a search: generations advanced, running work told to stop,
// selection and results cleared. It starts nothing, so callers follow it with start_retrieval or,
// in start_refresh, with their own job.
void SourcesPanel::reset_results(Cx& cx) {
  advance(query_generation_);
  advance(selection_generation_);
  blocked_ = false;
  raise(retrieval_cancel_);
  // The flag is released after being raised, so the next retrieval makes a new one. The running
  // job still holds the raised one.
  retrieval_cancel_.reset();
  raise(action_cancel_);
  action_cancel_.reset();
  if (continuation_) {
    // The token is copied out and the member cleared before the job is spawned, so a retrieval
    // started right after this cannot continue the cancelled request.
    const SemanticJobToken token = *continuation_;
    continuation_.reset();
    if (service_) {
      auto job = cx.app().background_executor().spawn([service = service_, token] { return cs::cancel_semantic_query(*service, token); });
      // Taken after the advance above, so a cancellation error is shown while the query that
      // replaced the old one is still current, and dropped after the next reset.
      const std::uint64_t generation = query_generation_;
      cx.spawn([job = std::move(job), generation](glaze::WeakEntity<SourcesPanel> weak,
                                                  glaze::AsyncApp app) mutable -> glaze::Future<void> {
          auto cancelled = co_await std::move(job);
          if (cancelled) co_return;
          (void)app.update([&](glaze::App& a) {
            (void)weak.update(a, [&](SourcesPanel& p, Cx& pcx) {
              if (p.query_generation_ != generation) return;
              p.message_ = cancelled.error().message;
              p.redraw(pcx);
            });
          });
        })
          .detach();
    }
  }
  selected_.reset();
  related_anchor_.reset();
  results_.clear();
  advance(results_generation_);
  message_.reset();
  result_status_ = {};
  status_message_.reset();
}

// Used when the query itself changed. The continuation is dropped by the reset, so a semantic
// panel embeds the new question instead of resuming the old one.
void SourcesPanel::restart(Cx& cx) {
  reset_results(cx);
  start_retrieval(false, cx);
}

void SourcesPanel::select_result(std::size_t index, Cx& cx) {
  // The list may be shorter than when the caller chose the index.
  if (index >= results_.size()) return;
  selected_ = results_[index];
  advance(selection_generation_);
  cx.notify();
}

void SourcesPanel::search(Cx& cx) {
  // Both fields feed the query, so composition in either one postpones the search until its text
  // is settled.
  if (field(SourcesField::query).read(cx.app()).is_composing() || field(SourcesField::tags).read(cx.app()).is_composing())
    return;
  blocked_ = false;
  const std::string text = field_text(SourcesField::query, cx.app());
  std::vector<std::string> tags;
  const std::string tag_text = field_text(SourcesField::tags, cx.app());
  // Splits on commas, trims each piece and skips empty ones: "a, ,b," gives "a" and "b". The bound
  // is inclusive so that the piece after the last comma is looked at as well; without a further
  // comma, `at` ends one past the size and the loop stops.
  for (std::size_t at = 0; at <= tag_text.size();) {
    std::size_t comma = tag_text.find(',', at);
    if (comma == std::string::npos) comma = tag_text.size();
    std::string piece(unicode_text::trim(std::string_view(tag_text).substr(at, comma - at)));
    if (!piece.empty()) tags.push_back(std::move(piece));
    at = comma + 1;
  }
  // Unchanged text keeps the current results and selection on screen while the search is repeated.
  // A changed query clears them first, since they no longer answer it.
  if (text != query_.query || tags != query_.tags) {
    query_.query = text;
    query_.tags = std::move(tags);
    restart(cx);
  } else {
    start_retrieval(false, cx);
  }
  cx.notify();
}

// Stops the work and leaves the results on screen, unlike reset_results. Advancing the query
// generation makes a retrieval that is already finishing count as stale.
void SourcesPanel::cancel_work(Cx& cx) {
  raise(install_cancel_);
  raise(action_cancel_);
  raise(retrieval_cancel_);
  advance(selection_generation_);
  advance(query_generation_);
  rerun_pending_ = false;
  // Keeps catalogue changes and the stale outcome from starting a new retrieval right after the
  // user cancelled. A search, a retry or a reset lifts it.
  blocked_ = true;
  if (continuation_) {
    const SemanticJobToken token = *continuation_;
    continuation_.reset();
    if (service_) {
      auto job = cx.app().background_executor().spawn([service = service_, token] { return cs::cancel_semantic_query(*service, token); });
      cx.spawn([job = std::move(job)](glaze::WeakEntity<SourcesPanel> weak, glaze::AsyncApp app) mutable -> glaze::Future<void> {
          auto cancelled = co_await std::move(job);
          (void)app.update([&](glaze::App& a) {
            (void)weak.update(a, [&](SourcesPanel& p, Cx& pcx) {
              if (!cancelled) p.message_ = cancelled.error().message;
              p.refresh_status(pcx);
              p.redraw(pcx);
            });
          });
        })
          .detach();
    }
  }
  status_message_ = std::string(kCancelling);
  cx.notify();
}

// ---- the Chat source job

void SourcesPanel::ask_chat(int kind, bool selected, Cx& cx) {
  // Waits for retrieval as well, because its outcome may replace the selection and the list that
  // the action would be made from.
  if (source_job_in_flight_ || retrieval_in_flight_) return;
  if (field(SourcesField::query).read(cx.app()).is_composing()) {
    message_ = "Finish composing the question before using source actions";
    return cx.notify();
  }
  if (selected && !selected_) {
    message_ = "Select a current source passage first";
    return cx.notify();
  }
  const std::string question = query_.query;
  if (kind == 0 && unicode_text::trim(question).empty()) {
    message_ = "Enter a question for Chat";
    return cx.notify();
  }
  const std::uint64_t generation = query_generation_;
  // A new identity for this action. Selecting another passage or resetting the results advances
  // the counter again, and the outcome is then dropped on arrival.
  const std::uint64_t identity = advance(selection_generation_);
  action_cancel_ = new_flag();
  source_job_in_flight_ = true;
  SourceActionJob job{.question = question, .query = query_, .service = service_, .cancel = action_cancel_, .kind = kind};
  if (selected) job.selected = selected_;
  // In semantic mode the passages come from the list on screen, cut to the limit, instead of a new
  // search that would not rank them by meaning. The minimum keeps the end iterator inside a
  // shorter list.
  if (!selected && semantic_requested_)
    job.results = std::vector<Passage>(results_.begin(), results_.begin() + std::min(kSemanticListLimit, results_.size()));
  auto task = cx.app().background_executor().spawn([job = std::move(job)]() mutable { return run_source_action(std::move(job)); });
  cx.spawn([task = std::move(task), generation, identity, kind, question](glaze::WeakEntity<SourcesPanel> weak,
                                                                          glaze::AsyncApp app) mutable -> glaze::Future<void> {
      auto outcome = co_await std::move(task);
      (void)app.update([&](glaze::App& a) {
        (void)weak.update(a, [&](SourcesPanel& p, Cx& pcx) {
          // Cleared before the staleness test, so that a dropped outcome does not block further
          // actions.
          p.source_job_in_flight_ = false;
          if (p.selection_generation_ != identity || p.query_generation_ != generation) return p.redraw(pcx);
          p.action_cancel_.reset();
          if (auto* failed = std::get_if<std::string>(&outcome)) {
            p.message_ = std::move(*failed);
          } else if (auto* list = std::get_if<PassageList>(&outcome)) {
            // The outcome type narrows the kind to two possibilities, and the captured kind picks
            // the event. The question is the one captured at the start, not what the field holds
            // by now.
            if (kind == 0) pcx.emit(SourcesEvent(event::AskChat{question, std::move(list->passages), list->origin, identity}));
            else pcx.emit(SourcesEvent(event::AttachToChat{std::move(list->passages), list->origin, identity}));
          } else if (auto* one = std::get_if<Passage>(&outcome)) {
            if (kind == 2) pcx.emit(SourcesEvent(event::OpenSource{std::move(*one), identity}));
            else pcx.emit(SourcesEvent(event::OpenCitation{std::move(*one), identity}));
          } else if (auto* copy = std::get_if<PassageWithBody>(&outcome)) {
            pcx.emit(SourcesEvent(event::CopySource{std::move(copy->passage), std::move(copy->body), identity}));
          }
          p.redraw(pcx);
        });
      });
    })
      .detach();
}

// ---- configuration edits

namespace {
constexpr std::string_view kRootNotAFolderPath = "Type a folder path that starts with / or ~, or use Choose folder….";
// "~" and "~/…" name the home folder, as a shell and the Files panel read them.
std::string expand_home(std::string root) {
  // "~other/docs" is returned unchanged, because just "~" itself and paths under "~/" are
  // expanded.
  if (root != "~" && !root.starts_with("~/")) return root;
  const char* home = std::getenv("HOME");
  // Without an absolute HOME the text keeps its "~", and the caller's check for a leading slash
  // then turns it down with a message.
  if (!home || *home != '/') return root;
  // Drops the "~" alone: with HOME at /home/u, "~/docs" becomes "/home/u/docs" and "~" becomes
  // "/home/u".
  return std::string(home) + root.substr(1);
}
}  // namespace

void SourcesPanel::add_source_root(std::optional<records::SourceKind> kind, Cx& cx) {
  if (!source_status_) return;
  // Edits are made on a copy of the last known configuration. The panel's own stays as it is until
  // settle_source_edit reports success.
  records::SourceConfiguration copy = source_status_->configuration;
  const std::string root = expand_home(field_text(SourcesField::root, cx.app()));
  if (!root.starts_with('/')) {
    message_ = std::string(kRootNotAFolderPath);
    return cx.notify();
  }
  // No kind means a file-name root; with a kind the folder becomes a content root of that kind.
  if (kind) copy.content_roots.push_back({root, *kind});
  else copy.file_roots.emplace_back(root);
  propose_source_configuration(std::move(copy), cx);
}

// Puts the chosen folder into the root field and adds nothing, since the kind of source still has
// to be picked through an "add:" action. An absent or empty answer leaves the field as it was.
void SourcesPanel::choose_root(Cx& cx) {
  glaze::PathPromptOptions options;
  options.files = false;
  options.directories = true;
  options.multiple = false;
  options.prompt = "Choose a source folder";
  auto answer = cx.app().platform().prompt_for_paths(std::move(options));
  cx.spawn([answer = std::move(answer)](glaze::WeakEntity<SourcesPanel> weak, glaze::AsyncApp app) mutable -> glaze::Future<void> {
      auto paths = co_await std::move(answer);
      (void)app.update([&](glaze::App& a) {
        (void)weak.update(a, [&](SourcesPanel& p, Cx& pcx) {
          if (!paths) p.message_ = "The folder picker failed: " + paths.error().message;
          else if (*paths && !(*paths)->empty())
            p.field(SourcesField::root).update(a, [&](input::TextInput& f, glaze::Context<input::TextInput>& fcx) {
              f.set_text((*paths)->front().string(), fcx);
            });
          p.redraw(pcx);
        });
      });
    })
      .detach();
}

void SourcesPanel::propose_source_configuration(records::SourceConfiguration configuration, Cx& cx) {
  // One edit at a time: a second one would be built on a configuration that the first is about to
  // replace. Without a status there is no revision to base the edit on.
  if (pending_edit_ || !source_status_) return;
  auto valid = cat::sources::validate_configuration(configuration);
  if (!valid) {
    message_ = valid.error().message;
    return cx.notify();
  }
  // The edit is identified by this number, and pending_edit_ keeps it separately. Selecting
  // another passage meanwhile therefore does not stop settle_source_edit from recognising the
  // answer.
  const std::uint64_t identity = advance(selection_generation_);
  pending_edit_ = identity;
  sources_updating_ = true;
  // The validated form is sent, not the caller's input, together with the revision it was derived
  // from, so the receiver can tell whether the installed configuration has moved since.
  cx.emit(SourcesEvent(event::EditSourceConfiguration{std::move(*valid), identity, source_status_->revision}));
  cx.notify();
}

void SourcesPanel::settle_source_edit(std::uint64_t identity, Result<records::SourceConfiguration> outcome, Cx& cx) {
  if (pending_edit_ && *pending_edit_ == identity) {
    pending_edit_.reset();
    if (outcome) {
      // Shows the accepted configuration at once instead of waiting for the status read started
      // below.
      if (source_status_) source_status_->configuration = *outcome;
      // Results found under the old configuration may come from a folder that is no longer a
      // source, so they are cleared.
      reset_results(cx);
      refresh_status(cx);
      start_retrieval(false, cx);
    } else {
      message_ = outcome.error().message;
    }
  }
  sources_updating_ = false;
  refresh_status(cx);
  start_retrieval(false, cx);
  redraw(cx);
}

void SourcesPanel::tell(std::uint64_t identity, bool refusal, std::string text, Cx& cx) {
  // The text answers an action of an earlier selection; shown now, it would seem to be about the
  // current one.
  if (selection_generation_ != identity) return;
  if (refusal) message_ = std::move(text);
  else status_message_ = std::move(text);
  redraw(cx);
}

void SourcesPanel::set_message(std::string text, Cx& cx) {
  message_ = std::move(text);
  redraw(cx);
}

// ---- the action table

Status SourcesPanel::handle_action(std::string_view action, Cx& cx) {
  // Failures come back to the caller as a status and do not touch the panel's message, whereas
  // problems found by the called methods are shown in the panel.
  if (!visible_) return fail(std::string(kNotVisible));
  // The prefixed actions are read before the fixed words and return by themselves. In "select:7:2"
  // the rest is "7:2": generation 7 must be the current one before index 2 is looked at, as the
  // index has a meaning only within that list.
  if (action.starts_with(kSelectPrefix)) {
    const std::string_view rest = action.substr(kSelectPrefix.size());
    const auto colon = rest.find(':');
    if (colon == std::string_view::npos) return fail("Invalid Sources result");
    const auto generation = parse_unsigned(rest.substr(0, colon));
    if (!generation || *generation != results_generation_) return fail("Sources results changed");
    const auto index = parse_unsigned(rest.substr(colon + 1));
    if (!index) return fail("Invalid Sources result");
    // Compared as a 64-bit number before the cast to size_t, so the cast cannot shorten an
    // oversized index into a valid one.
    if (*index >= results_.size()) return fail("Sources result is unavailable");
    select_result(static_cast<std::size_t>(*index), cx);
    return {};
  }
  if (action.starts_with(kKindPrefix)) {
    const std::string_view kind = action.substr(kKindPrefix.size());
    // An empty kind is allowed and lifts the filter.
    if (!kind.empty() && !content_kind(kind)) return fail("Unknown content kind");
    query_.kind = std::string(kind);
    restart(cx);
    return {};
  }
  if (action.starts_with(kScopePrefix)) {
    const auto scope = parse_signed(action.substr(kScopePrefix.size()));
    if (!scope) return fail("Invalid source scope");
    // Zero stands for no restriction. Another scope must be in the latest status, since a source
    // may have been removed after its control was drawn.
    if (*scope != 0 && (!source_status_ || std::find(source_status_->scopes.begin(), source_status_->scopes.end(),
                                                     *scope) == source_status_->scopes.end()))
      return fail("Source scope changed");
    query_.sources.clear();
    if (*scope != 0) query_.sources.push_back(*scope);
    restart(cx);
    return {};
  }
  if (action.starts_with(kRemovePrefix)) {
    const std::string_view rest = action.substr(kRemovePrefix.size());
    const auto colon = rest.find(':');
    if (colon == std::string_view::npos) return fail("Invalid source configuration");
    if (!source_status_) return fail("Source configuration is loading");
    const auto revision = parse_unsigned(rest.substr(0, colon));
    // The same positional index can mean another root in another revision, so the revision is
    // checked first.
    if (!revision || *revision != source_status_->revision) return fail("Source configuration changed");
    const auto index = parse_unsigned(rest.substr(colon + 1));
    if (!index) return fail("Invalid source root");
    records::SourceConfiguration copy = source_status_->configuration;
    // Indexes run through the file roots and then the content roots. With 2 file roots and 3
    // content roots, index 3 removes content root 1, and index 5 is refused.
    const std::size_t files = copy.file_roots.size();
    if (*index >= files + copy.content_roots.size()) return fail("Source root changed");
    if (*index < files) copy.file_roots.erase(copy.file_roots.begin() + static_cast<std::ptrdiff_t>(*index));
    else copy.content_roots.erase(copy.content_roots.begin() + static_cast<std::ptrdiff_t>(*index - files));
    propose_source_configuration(std::move(copy), cx);
    return {};
  }
  if (action == "search") {
    search(cx);
  } else if (action == "lexical" || action == "semantic") {
    // Set before restart, because the retrieval it starts copies this flag.
    semantic_requested_ = action == "semantic";
    restart(cx);
  } else if (action == "rank") {
    query_.rank_passages = !query_.rank_passages;
    restart(cx);
  } else if (action == "sort:name" || action == "sort:modified" || action == "sort:relevance") {
    // The five characters of "sort:" are cut off, leaving one of the three words matched above.
    query_.sort = std::string(action.substr(5));
    restart(cx);
  } else if (action == "refresh") {
    // A refresh takes the same in-flight slot as a retrieval, so it is passed over while one is
    // running.
    if (!retrieval_in_flight_) start_refresh(cx);
  } else if (action == "retry") {
    // Lifts the block left by a cancel or a failed refresh; start_retrieval would otherwise return
    // without doing anything.
    blocked_ = false;
    message_.reset();
    refresh_status(cx);
    start_retrieval(false, cx);
  } else if (action == "cancel") {
    cancel_work(cx);
  } else if (action == "install:download") {
    install_model({}, cx);
  } else if (action == "install:local") {
    install_model({field_text(SourcesField::model, cx.app())}, cx);
  } else if (action == "install:retry") {
    if (!last_install_) return fail("No model installation to retry");
    install_model(*last_install_, cx);
  } else if (action == "runtime") {
    if (!source_status_) return fail("Semantic availability is loading");
    cx.emit(SourcesEvent(event::OpenRuntimeInstructions{source_status_->model_paths.worker_guide}));
  } else if (action == "answer") {
    ask_chat(0, false, cx);
  } else if (action == "answer:selected") {
    ask_chat(0, true, cx);
  } else if (action == "context") {
    ask_chat(1, true, cx);
  } else if (action == "context:results") {
    ask_chat(1, false, cx);
  } else if (action == "open") {
    ask_chat(2, true, cx);
  } else if (action == "citation") {
    ask_chat(3, true, cx);
  } else if (action == "copy") {
    ask_chat(4, true, cx);
  } else if (action == "related") {
    if (!selected_) return fail("Select a source passage first");
    // Copied first, because reset_results clears both the selection and any earlier anchor. For
    // the same reason the anchor is set after the reset.
    Passage anchor = *selected_;
    reset_results(cx);
    related_anchor_ = std::move(anchor);
    start_retrieval(false, cx);
  } else if (action == "templates") {
    if (!templates_loading_) load_templates(cx);
  } else if (action == "choose-root") {
    choose_root(cx);
  } else if (action == "add:file") {
    add_source_root(std::nullopt, cx);
  } else if (action.starts_with("add:") && content_kind(action.substr(4))) {
    add_source_root(content_kind(action.substr(4)), cx);
  } else {
    return fail(std::string(kUnknownAction));
  }
  cx.notify();
  return {};
}

void SourcesPanel::load_templates(Cx& cx) {
  if (templates_loading_) return;
  if (!service_) {
    message_ = std::string(kNoCatalogue);
    return;
  }
  templates_loading_ = true;
  // The outcome writes into the notices of the current results, so it is dropped when a reset has
  // started a new query meanwhile.
  const std::uint64_t generation = query_generation_;
  auto job = cx.app().background_executor().spawn(
      [service = service_, cancel = new_flag()]() -> Result<cs::ExpandedTemplates> {
        return cs::read_expanded_templates(HALVO_TRY(cs::expand_snippet_templates(*service, cancel)));
      });
  cx.spawn([job = std::move(job), generation](glaze::WeakEntity<SourcesPanel> weak, glaze::AsyncApp app) mutable -> glaze::Future<void> {
      auto expanded = co_await std::move(job);
      (void)app.update([&](glaze::App& a) {
        (void)weak.update(a, [&](SourcesPanel& p, Cx& pcx) {
          p.templates_loading_ = false;
          if (p.query_generation_ != generation) return;
          // A failure leaves the templates loaded earlier in place. On success, problems with
          // single snippets arrive as errors beside the templates and are shown as notices.
          if (!expanded) {
            p.message_ = expanded.error().message;
          } else {
            p.templates_ = std::move(expanded->templates);
            p.templates_loaded_ = true;
            p.result_status_.notices = std::move(expanded->errors);
          }
          p.redraw(pcx);
        });
      });
    })
      .detach();
}

// Runs one installation at a time, outside the retrieval slot, so searching goes on while the
// model is fetched. An empty request comes from the download action, one with text from the local
// path.
void SourcesPanel::install_model(ModelInstallRequest request, Cx& cx) {
  if (installation_running_) return;
  installation_running_ = true;
  install_receipt_.reset();
  // Copied before the request is moved into the job, so that "install:retry" can repeat it.
  last_install_ = request;
  message_.reset();
  install_cancel_ = new_flag();
  // A model can be installed without a catalogue; the paths then come from the default lookup
  // instead of the service.
  auto paths = service_ ? service_->semantic().paths : catalogue::embedding::model_paths();
  ModelSource source = model_source_ ? *model_source_ : packaged_model_source(paths);
  auto job = cx.app().background_executor().spawn(
      [request = std::move(request), paths = std::move(paths), source = std::move(source), cancel = install_cancel_,
       service = service_] { return install_semantic_model(request, paths, source, cancel); });
  cx.spawn([job = std::move(job)](glaze::WeakEntity<SourcesPanel> weak, glaze::AsyncApp app) mutable -> glaze::Future<void> {
      auto receipt = co_await std::move(job);
      (void)app.update([&](glaze::App& a) {
        (void)weak.update(a, [&](SourcesPanel& p, Cx& pcx) {
          p.installation_running_ = false;
          p.install_cancel_.reset();
          if (!receipt) {
            p.message_ = receipt.error().message;
          } else {
            // Formatted before the receipt is moved into the panel on the next line.
            p.status_message_ = fmt::format("Verified {} bytes, SHA-256 {}", receipt->size, receipt->digest);
            p.install_receipt_ = std::move(*receipt);
          }
          p.refresh_status(pcx);
          p.redraw(pcx);
        });
      });
    })
      .detach();
  cx.notify();
}

// Rebuilds the content index, then searches again. The caller makes sure no retrieval is running,
// since this claims the slot without looking.
void SourcesPanel::start_refresh(Cx& cx) {
  reset_results(cx);
  if (!service_) {
    message_ = std::string(kNoCatalogue);
    return;
  }
  // Searches asked for during the rebuild are only noted, and cancel_work reaches the rebuild
  // through the retrieval flag set next.
  retrieval_in_flight_ = true;
  retrieval_cancel_ = new_flag();
  const std::uint64_t generation = query_generation_;
  auto job = cx.app().background_executor().spawn(
      [service = service_, cancel = retrieval_cancel_] { return cs::refresh_content_index(*service, cancel); });
  cx.spawn([job = std::move(job), generation](glaze::WeakEntity<SourcesPanel> weak,
                                              glaze::AsyncApp app) mutable -> glaze::Future<void> {
      auto refreshed = co_await std::move(job);
      (void)app.update([&](glaze::App& a) {
        (void)weak.update(a, [&](SourcesPanel& p, Cx& pcx) {
          p.retrieval_in_flight_ = false;
          if (p.query_generation_ != generation) {
            // The query changed during the rebuild, so the search noted by start_retrieval is made
            // now, unless the user cancelled.
            if (p.rerun_pending_ && !p.blocked_) p.start_retrieval(false, pcx);
            return pcx.notify();
          }
          if (!refreshed) {
            p.message_ = refreshed.error().message;
            p.rerun_pending_ = false;
            // Stops catalogue changes from searching after a failed rebuild, which would replace
            // its message. A retry, a new search or a reset lifts the block.
            p.blocked_ = true;
          } else {
            // Files the rebuild skipped are shown as notices until the retrieval started below
            // brings its own.
            p.result_status_.notices = refreshed->skipped;
            p.status_message_ = fmt::format("Index refreshed at revision {}", refreshed->revision);
            p.refresh_status(pcx);
            p.start_retrieval(false, pcx);
          }
          p.redraw(pcx);
        });
      });
    })
      .detach();
}

}  // namespace halvo::sources
