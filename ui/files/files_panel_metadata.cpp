// The selection's catalogue details: their load, and the user tags and relationships edited
// from the details section, each as a background job whose result lands only while the
// selection (and, for a target lookup, the lookup) it was started for is still current.

#include <algorithm>

#include "foundation/utf8.h"
#include "platform/catalogue/throttle.h"
#include "platform/catalogue_query/metadata.h"
#include "platform/catalogue_service/catalogue_service.h"
#include "platform/catalogue_service/object_metadata.h"
#include "platform/catalogue_service/source_operations.h"
#include "ui/files/files_panel.h"
#include "ui/files/folder_filter.h"

namespace halvo::ui::files {
namespace metadata_detail {

using halvo::files::ObjectMetadata;

// The record the running catalogue holds at exactly `path`, read through its service; none when
// the path is not indexed. Without a service, why there is none.
std::expected<std::optional<ObjectMetadata>, std::string> record_at(
    const CatalogueLocation& location, const std::shared_ptr<catalogue_service::CatalogueService>& service,
    const std::string& path) {
  // The location's own error comes first, as it says more than the general kNoCatalogue.
  if (!location) return std::unexpected(location.error());
  if (!service) return std::unexpected(std::string(kNoCatalogue));
  auto records = catalogue_service::object_metadata_at(*service, path);
  if (!records) return std::unexpected(records.error().message);
  // The reply is a list, so the exact path is picked out of it. Finding none is a success with an
  // empty optional, distinct from a failed read.
  for (auto& record : *records)
    if (record.path == path) return std::optional<ObjectMetadata>(std::move(record));
  return std::optional<ObjectMetadata>();
}

// Reduces the library's error to its message, the form in which the panel keeps errors.
std::expected<ObjectMetadata, std::string> outcome_of(Result<ObjectMetadata> result) {
  if (!result) return std::unexpected(result.error().message);
  return std::move(*result);
}

}  // namespace metadata_detail

using namespace metadata_detail;

FilesCompletion run_details_job(DetailsJob job) {
  // The lookup finishes before the job is moved into the result, since it reads the job's fields.
  auto found = record_at(job.location, job.service, job.path);
  return DetailsDone{std::move(job), std::move(found)};
}

// Applies one tag or relationship edit and returns the job with either the object's new metadata
// or a message. Each exit moves the job into the result, so anything needed from it must be read
// before that.
FilesCompletion run_metadata_edit_job(MetadataEditJob job) {
  if (!job.service) {
    // The reason is copied out first because the return statement moves the job, and its location
    // with it.
    std::string why = job.location ? std::string(kNoCatalogue) : job.location.error();
    return MetadataEditDone{std::move(job), std::unexpected(std::move(why))};
  }
  if (const auto* tag = std::get_if<TagEdit>(&job.edit)) {
    auto edited = halvo::files::edit_user_tag(job.service->sources(), job.service->database_path(), job.snapshot,
                                              tag->text, tag->add, job.cancel);
    return MetadataEditDone{std::move(job), outcome_of(std::move(edited))};
  }
  const auto& relationship = std::get<RelationshipEdit>(job.edit);
  // selection_changed sets this flag, so an edit still waiting when the user moves on ends here
  // before it takes the priority or the lock. The flag may be null, which means the edit cannot be
  // cancelled.
  if (job.cancel && job.cancel->load())
    return MetadataEditDone{std::move(job), std::unexpected(std::string(halvo::files::kEditSuperseded))};
  // Both objects are checked, inside the edit's transaction, to be still the records the user was
  // shown. A relationship row names its target only by object and path: that target's record is
  // read now.
  catalogue::ObjectHit target = halvo::files::object_hit_of(relationship.target);
  {
    // The edit below holds the catalogue's priority for its own transaction; this read holds it too.
    auto priority = catalogue::priority::hold_priority(job.service->database_path());
    if (!priority) return MetadataEditDone{std::move(job), std::unexpected(priority.error().message)};
    auto access = job.service->retrieval_access();
    // The database handle in access is used under this lock. Leaving the block releases the lock
    // and then the priority, before edit_relationship is called.
    std::lock_guard lock(*access.lock);
    if (relationship.add) {
      // The target the user found must still be indexed at its path as the same object: one that
      // was indexed anew there since is another object, and relating to it is not what was chosen.
      auto reply = catalogue::retrieval::object_metadata(*access.db, target.path);
      if (!reply) return MetadataEditDone{std::move(job), std::unexpected(reply.error().message)};
      // Both id and path must match: the same path under a new id, or the same id at another path,
      // is refused as a changed target.
      auto same = std::ranges::find_if(reply->objects, [&](const catalogue::ObjectMetadata& m) {
        return m.object_id == target.object_id && m.path == target.path;
      });
      if (same == reply->objects.end())
        return MetadataEditDone{std::move(job), std::unexpected(std::string(halvo::files::kTargetIdentityChanged))};
      // The record just read replaces the one from the user's lookup, so the edit works with
      // current values.
      target = halvo::files::object_hit_of(*same);
    } else {
      // remove_relationship fills in just the id and path of the target, so the full record is
      // fetched here before the edit uses it.
      auto current = catalogue::retrieval::object_hit(*access.db, target.object_id, target.path);
      if (!current) return MetadataEditDone{std::move(job), std::unexpected(current.error().message)};
      target = std::move(*current);
    }
  }
  // The index is checked again before it is used on the table, although set_relationship_kind and
  // remove_relationship already refuse one out of range. Here it would give an empty kind instead
  // of a read past the end.
  const std::string_view kind =
      relationship.kind < std::size(halvo::files::kRelationshipKinds) ? halvo::files::kRelationshipKinds[relationship.kind] : "";
  auto edited = catalogue_service::edit_relationship(*job.service, halvo::files::object_hit_of(job.snapshot), target, kind,
                                                     relationship.add, job.cancel);
  if (!edited) return MetadataEditDone{std::move(job), std::unexpected(edited.error().message)};
  return MetadataEditDone{std::move(job), std::move(edited->metadata)};
}

FilesCompletion run_target_job(TargetJob job) {
  auto found = record_at(job.location, job.service, job.path);
  // There are two layers to unwrap: the outer one fails when the read failed, the inner one is
  // empty when the path is not indexed. For a target lookup both become errors, whereas
  // run_details_job passes an empty record on as a valid answer.
  if (!found) return TargetDone{std::move(job), std::unexpected(std::move(found.error()))};
  if (!*found) return TargetDone{std::move(job), std::unexpected(std::string(halvo::files::kTargetNotIndexed))};
  return TargetDone{std::move(job), std::move(**found)};
}

// ---------------------------------------------------------------- selection and load

void FilesPanel::selection_changed() {
  // Edit jobs share this flag, so setting it cancels those started for the old selection. A new
  // flag object is then needed: setting the old one back to false would revive those jobs.
  selection_cancel_->store(true);
  selection_cancel_ = std::make_shared<std::atomic<bool>>(false);
  // load_details advances both generations too, but it returns early when nothing is selected or
  // the path is not UTF-8. Without these two calls, results for the previous selection would still
  // be accepted in those cases.
  advance(details_generation_, "details generation");
  advance(target_generation_, "target generation");
  details_.reset();
  details_error_.reset();
  // Clearing saving_metadata_ here is needed because apply_metadata_edit ignores the result of an
  // edit from an older generation and so would not clear it.
  details_loading_ = details_shown_ = saving_metadata_ = finding_target_ = target_selected_ = false;
  found_target_.reset();
  target_error_.reset();
  relationship_kind_.reset();
  metadata_fields_reset_ = true;
  load_details();
}

// Starts a fresh load for the selected path and invalidates the one before it. A target found
// earlier is dropped as well, but the chosen relationship kind survives a reload;
// selection_changed is what clears it.
void FilesPanel::load_details() {
  if (!selected_path_) return;
  // A path that is not valid UTF-8 gets a message in place of a job.
  if (!is_valid_utf8(*selected_path_)) {
    details_error_ = std::string(kPathNotForCatalogue);
    return;
  }
  const std::uint64_t g = advance(details_generation_, "details generation");
  details_.reset();
  details_error_.reset();
  advance(target_generation_, "target generation");
  finding_target_ = target_selected_ = false;
  found_target_.reset();
  details_loading_ = true;
  // The job carries its own copies of the path, location and service, so it does not read the
  // panel while it runs.
  jobs_.push_back(DetailsJob{g, *selected_path_, catalogue_location_, catalogue_service_});
}

void FilesPanel::reload_details(std::uint64_t generation) {
  // Reloading during a save would advance the generation, the edit's result would be dropped as
  // stale, and saving_metadata_ would stay set, blocking further edits until the selection
  // changed.
  if (generation != details_generation_ || saving_metadata_) return;
  load_details();
  notify_ = true;
}

void FilesPanel::apply_details(DetailsDone done) {
  if (done.job.generation != details_generation_) return;
  details_loading_ = false;
  if (!done.outcome) {
    details_error_ = std::move(done.outcome.error());
  } else {
    details_ = std::move(*done.outcome);
    // A path that is not indexed has nothing to show, so the section is closed. After an error it
    // keeps its state.
    if (!details_) details_shown_ = false;
  }
  notify_ = true;
}

void FilesPanel::toggle_details() {
  // Opening needs loaded details, but closing is allowed without them, for example after a failed
  // reload.
  if (!details_shown_ && !details_) return;
  details_shown_ = !details_shown_;
  notify_ = true;
}

// ---------------------------------------------------------------- edits

bool FilesPanel::start_metadata_edit(std::variant<TagEdit, RelationshipEdit> edit) {
  // Edits run one at a time and need loaded details, because the job takes a copy of them as the
  // snapshot the edit is based on.
  if (!details_ || details_loading_ || saving_metadata_) return false;
  saving_metadata_ = true;
  details_error_.reset();
  jobs_.push_back(
      MetadataEditJob{details_generation_, catalogue_location_, selection_cancel_, *details_, std::move(edit), catalogue_service_});
  notify_ = true;
  return true;
}

void FilesPanel::edit_tag(std::uint64_t generation, const std::string& text, bool add) {
  // Trimming serves this test alone: " work " passes and goes on with its spaces, while "   " is
  // refused.
  if (generation != details_generation_ || trim_query(text).empty()) return;
  // The text is stored as typed; only a blank one is refused here.
  start_metadata_edit(TagEdit{text, add});
}

void FilesPanel::find_target(std::uint64_t generation, const std::string& text) {
  if (generation != details_generation_) return;
  // Advancing before the text is checked means that even an invalid entry cancels the lookup
  // before it. Of several lookups in a row, just the newest can deliver.
  const std::uint64_t t = advance(target_generation_, "target generation");
  found_target_.reset();
  target_selected_ = false;
  target_error_.reset();
  finding_target_ = false;
  notify_ = true;
  // The empty test must come first, since front() on an empty string is undefined.
  if (text.empty() || text.front() != '/') {
    target_error_ = std::string(kEnterAbsoluteTarget);
    return;
  }
  finding_target_ = true;
  jobs_.push_back(TargetJob{details_generation_, t, text, catalogue_location_, catalogue_service_});
}

void FilesPanel::select_target(std::uint64_t generation, std::int64_t object_id, const std::string& path) {
  if (generation != details_generation_ || !found_target_) return;
  // The choice must name the target now held, so a click on a result that has since been replaced
  // selects nothing.
  if (found_target_->object_id != object_id || found_target_->path != path) return;
  target_selected_ = true;
  notify_ = true;
}

void FilesPanel::set_relationship_kind(std::uint64_t generation, std::size_t index) {
  if (generation != details_generation_ || index >= std::size(halvo::files::kRelationshipKinds)) return;
  relationship_kind_ = index;
  notify_ = true;
}

void FilesPanel::add_relationship(std::uint64_t generation) {
  // A found target is not enough: it must have been selected explicitly, and a kind chosen, before
  // anything is written.
  if (generation != details_generation_ || !target_selected_ || !found_target_ || !relationship_kind_) return;
  start_metadata_edit(RelationshipEdit{*found_target_, *relationship_kind_, true});
}

void FilesPanel::remove_relationship(std::uint64_t generation, std::int64_t target_id, const std::string& target_path,
                                     std::size_t kind) {
  if (generation != details_generation_ || kind >= std::size(halvo::files::kRelationshipKinds)) return;
  // The other fields stay at their defaults; run_metadata_edit_job looks the target up by this id
  // and path.
  halvo::files::ObjectMetadata target;
  target.object_id = target_id;
  target.path = target_path;
  start_metadata_edit(RelationshipEdit{std::move(target), kind, false});
}

void FilesPanel::apply_metadata_edit(MetadataEditDone done) {
  if (done.job.details_generation != details_generation_) return;
  saving_metadata_ = false;
  // On success the returned record becomes the snapshot for the next edit. On failure the previous
  // details stay on view with the error.
  if (done.outcome) details_ = std::move(*done.outcome);
  else details_error_ = std::move(done.outcome.error());
  notify_ = true;
}

void FilesPanel::apply_target_lookup(TargetDone done) {
  // The details generation ties the lookup to the loaded selection, and the target generation
  // tells apart several lookups made for it. A result from a replaced lookup must not clear
  // finding_target_, which now belongs to the newer one.
  if (done.job.details_generation != details_generation_ || done.job.target_generation != target_generation_) return;
  finding_target_ = false;
  if (done.outcome) found_target_ = std::move(*done.outcome);
  else target_error_ = std::move(done.outcome.error());
  notify_ = true;
}

}  // namespace halvo::ui::files
