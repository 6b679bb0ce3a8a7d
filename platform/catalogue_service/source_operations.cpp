#include "platform/catalogue_service/source_operations.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "foundation/unique_fd.h"

#include "platform/catalogue_query/retrieval.h"
#include "platform/catalogue_service/catalogue_service.h"

namespace halvo::catalogue_service {

namespace cat = catalogue;

Result<std::vector<cat::Passage>> citations(CatalogueService& service, const std::vector<cat::Passage>& passages) {
  if (passages.size() > kMaxCitationPassages) return fail("Too many citation passages");
  HALVO_TRY_STATUS(cat::content::require_installed_configuration(service.sources().queue));
  auto access = service.retrieval_access();
  std::lock_guard lock(*access.lock);
  cat::Connection& db = *access.db;
  std::vector<cat::Passage> out;
  for (const auto& p : passages) {
    if (cat::sources::is_excluded(p.path, access.exclusion)) continue;
    cat::QueryRequest filters = p.eligibility ? p.eligibility->filters : cat::QueryRequest{};
    filters.kind = p.eligibility ? p.eligibility->kind : std::string();
    // The chunk as it is now: under its id while that still belongs to the object, else (the
    // object was indexed again, which numbers its chunks anew) the object's chunk nearest to
    // where the passage began.
    auto chunk = HALVO_TRY(db.query("SELECT id FROM chunks WHERE id=?1 AND object_id=?2", {p.chunk_id, p.object_id}));
    if (chunk.empty())
      chunk = HALVO_TRY(db.query("SELECT id FROM chunks WHERE object_id=?1 ORDER BY abs(start_byte-?2),ordinal LIMIT 1",
                                 {p.object_id, static_cast<std::int64_t>(p.start_byte)}));
    if (chunk.empty()) continue;
    const auto* id = std::get_if<std::int64_t>(&chunk[0][0]);
    if (!id) continue;
    auto q = cat::retrieval::passage_filter_sql(filters);
    q.params.emplace_back(*id);
    auto rows = HALVO_TRY(db.query(fmt::format("SELECT c.id {} AND c.id=?{}", q.sql, q.params.size()), q.params));
    if (rows.empty()) continue;
    cat::Passage current = HALVO_TRY(cat::retrieval::read_passage(db, *id, p.score));
    auto path = HALVO_TRY(cat::retrieval::eligible_path(db, p.object_id, filters));
    if (!path) continue;
    current.path = *path;
    current.eligibility = p.eligibility;
    current.relationship = p.relationship;
    out.push_back(std::move(current));
  }
  return out;
}

Result<SourceBody> read_source_body(CatalogueService& service, std::int64_t object_id, const std::string& revision) {
  auto access = service.retrieval_access();
  std::lock_guard lock(*access.lock);
  auto rows = HALVO_TRY(access.db->query(
      "SELECT body,truncated FROM content_revisions WHERE object_id=?1 AND revision=?2 AND status='ready' AND enabled=1",
      {object_id, revision}));
  if (rows.empty()) return fail("Source body is unavailable");
  SourceBody out;
  if (const auto* body = std::get_if<std::string>(&rows[0][0])) out.body = *body;
  if (const auto* t = std::get_if<std::int64_t>(&rows[0][1])) out.truncated = *t != 0;
  out.revision = revision;
  return out;
}

Result<InstalledSources> install_source_configuration(CatalogueService& service,
                                                      const records::SourceConfiguration& configuration,
                                                      std::optional<std::uint64_t> expected_revision) {
  auto status = HALVO_TRY(cat::sources::update_source_configuration(service.sources(), configuration, expected_revision));
  service.announce_change();
  return InstalledSources{status.revision, status.configuration};
}

Result<ContentRefresh> refresh_content_index(CatalogueService& service, const cat::CancelFlag& cancel) {
  records::SourceConfiguration installed;
  std::uint64_t revision = 0;
  {
    std::lock_guard lock(service.sources().lock);
    installed = service.sources().configuration;
    revision = service.sources().applied_revision;
  }
  auto generation = service.request_content_pass(installed);
  if (!generation) return fail("Content indexing stopped");
  ContentRefresh out;
  out.revision = revision;
  out.skipped = HALVO_TRY(service.wait_content_pass(*generation, cancel));
  service.announce_change();
  return out;
}

Status check_model_license(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return fail(fmt::format("{} (os error {})", std::strerror(errno), errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(fmt::format("{} (os error {})", std::strerror(errno), errno));
  if (!S_ISREG(st.st_mode)) return fail("Semantic model license path is not a regular file");
  const auto differs = [] { return fail("Existing semantic model license differs; the saved file was preserved"); };
  if (static_cast<std::uint64_t>(st.st_size) != kModelLicense.size()) return differs();
  std::string bytes(kModelLicense.size() + 1, '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(fmt::format("{} (os error {})", std::strerror(errno), errno));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (std::string_view(bytes.data(), got) != kModelLicense) return differs();
  return {};
}

}  // namespace halvo::catalogue_service
