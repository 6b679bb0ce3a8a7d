// Passages around a chosen one: the objects related to the anchor, nearest to the anchor's own
// vector first, then what the question (or that vector) finds elsewhere, one passage per object.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <unordered_set>

#include <fmt/format.h>

#include "platform/catalogue/content_schema.h"
#include "platform/catalogue/folding.h"
#include "platform/catalogue/throttle.h"
#include "platform/catalogue_query/retrieval.h"
#include "platform/catalogue_query/sources_config.h"
#include "platform/catalogue_service/catalogue_service.h"
#include "platform/catalogue_service/source_operations.h"

namespace halvo::catalogue_service {

namespace cat = catalogue;

namespace {

// Stored vectors are blobs; a model name or scale is text: either reads as its bytes.
std::string text_or_bytes_of(const cat::SqlValue& value) {
  if (const auto* s = std::get_if<std::string>(&value)) return *s;
  if (const auto* b = std::get_if<cat::Blob>(&value)) return b->bytes;
  return {};
}

std::vector<float> decode_vector(const std::string& bytes, float scale) {
  std::vector<float> out;
  out.reserve(bytes.size());
  for (char c : bytes) out.push_back(static_cast<float>(static_cast<std::int8_t>(c)) * scale);
  return out;
}

// The anchor's stored vector: the embedding of its first chunk (by ordinal) at the current
// revision, under whatever model made it; the query then compares under that model.
Result<bool> read_anchor_vector(cat::Connection& db, std::int64_t object, cat::QueryRequest& query) {
  auto rows = HALVO_TRY(db.query(
      "SELECT e.model,e.scale,e.vector FROM embeddings e JOIN chunks c ON c.id=e.chunk_id AND c.revision=e.revision "
      "WHERE c.object_id=?1 ORDER BY c.ordinal LIMIT 1",
      {object}));
  if (rows.empty()) return false;
  const auto& row = rows.front();
  query.model = text_or_bytes_of(row[0]);
  query.vector = decode_vector(text_or_bytes_of(row[2]), std::strtof(text_or_bytes_of(row[1]).c_str(), nullptr));
  return !query.vector.empty();
}

double cosine(const std::vector<float>& a, const std::string& stored) {
  if (a.size() != stored.size()) return -2;
  double dot = 0, na = 0, nb = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    double b = static_cast<std::int8_t>(stored[i]);
    dot += a[i] * b;
    na += static_cast<double>(a[i]) * a[i];
    nb += b * b;
  }
  return na == 0 || nb == 0 ? -2 : dot / std::sqrt(na * nb);
}

// Related passages nearest to the query's vector first; those without an embedding under its
// model keep their order after them.
Status order_by_similarity(cat::Connection& db, const cat::QueryRequest& query, std::vector<cat::Passage>& passages) {
  if (query.vector.empty()) return {};
  std::map<std::int64_t, double> similarity;
  for (const auto& p : passages) {
    auto rows = HALVO_TRY(db.query("SELECT vector FROM embeddings WHERE chunk_id=?1 AND revision=?2 AND model=?3",
                                   {p.chunk_id, p.revision, query.model}));
    similarity[p.chunk_id] = rows.empty() ? -2 : cosine(query.vector, text_or_bytes_of(rows[0][0]));
  }
  std::stable_sort(passages.begin(), passages.end(), [&](const cat::Passage& a, const cat::Passage& b) {
    return similarity[a.chunk_id] > similarity[b.chunk_id];
  });
  return {};
}

// "modified": newest first; "journal": latest journal date first, undated after; then (and for
// any other sort key) folded title in natural order, title, path, object id.
Status sort_passages(cat::Connection& db, const std::string& sort, std::vector<cat::Passage>& passages) {
  if (sort.empty() || passages.empty()) return {};
  std::string sql = "SELECT id,journal_date FROM objects WHERE id IN(";
  std::vector<cat::SqlValue> params;
  for (const auto& p : passages) {
    sql += fmt::format("{}?{}", params.empty() ? "" : ",", params.size() + 1);
    params.emplace_back(p.object_id);
  }
  sql += ")";
  std::map<std::int64_t, std::optional<std::string>> journal;
  for (const auto& row : HALVO_TRY(db.query(sql, params))) {
    const auto* id = std::get_if<std::int64_t>(&row[0]);
    if (!id) continue;
    if (const auto* date = std::get_if<std::string>(&row[1])) journal[*id] = *date;
    else journal[*id] = std::nullopt;
  }
  std::map<std::int64_t, std::string> folded;
  for (const auto& p : passages) folded.emplace(p.chunk_id, cat::fold_text(p.title));
  const auto before = [&](const cat::Passage& a, const cat::Passage& b) {
    if (sort == "modified" && a.modified_at != b.modified_at) return a.modified_at > b.modified_at;
    if (sort == "journal") {
      const auto& ja = journal[a.object_id];
      const auto& jb = journal[b.object_id];
      if (ja.has_value() != jb.has_value()) return ja.has_value();
      if (ja && *ja != *jb) return *ja > *jb;
    }
    if (int c = cat::natural_compare(folded[a.chunk_id], folded[b.chunk_id]); c != 0) return c < 0;
    if (a.title != b.title) return a.title < b.title;
    if (a.path != b.path) return a.path < b.path;
    return a.object_id < b.object_id;
  };
  std::stable_sort(passages.begin(), passages.end(), before);
  return {};
}

}  // namespace

Result<RelatedPassages> related_passages(CatalogueService& service, const cat::Passage& anchor,
                                         const cat::QueryRequest& query) {
  HALVO_TRY_STATUS(cat::content::require_installed_configuration(service.sources().queue));
  auto priority = HALVO_TRY(cat::priority::hold_priority(service.database_path()));
  auto access = service.retrieval_access();
  // The anchor as the current search policy still sees it.
  auto current = HALVO_TRY(cat::retrieval::read_citation(access, {anchor}));
  if (current.empty()) return fail("The source passage is no longer approved.");
  const std::int64_t object = anchor.object_id;
  std::lock_guard lock(*access.lock);
  cat::Connection& db = *access.db;
  cat::QueryRequest parsed = HALVO_TRY(cat::query::parse_filter(query));
  parsed.ignored_patterns = access.installed.ignored_patterns;
  parsed.excluded_directories.clear();
  for (const auto& dir : access.installed.excluded_directories) parsed.excluded_directories.push_back(dir.string());
  HALVO_TRY_STATUS(cat::content::ensure_content_schema(db));
  RelatedPassages out;
  // Without a vector of its own the query searches by the anchor's meaning.
  if (parsed.vector.empty()) {
    const bool found = HALVO_TRY(read_anchor_vector(db, object, parsed));
    if (!found && parsed.query.find_first_not_of(" \t\r\n") == std::string::npos) {
      out.status = "no-current-embeddings";
      return out;
    }
  }
  const std::size_t limit = std::clamp<std::uint64_t>(parsed.limit, 1, cat::retrieval::kMaxPassages);
  // What the query finds by itself, appended after the related passages.
  auto found = HALVO_TRY(cat::retrieval::retrieve_lexical(db, parsed));
  cat::QueryRequest related = parsed;
  related.object_id = object;
  auto filter = cat::retrieval::passage_filter_sql(related);
  // The filter leaves the anchor itself out; its id is the parameter bound last.
  const std::size_t n = filter.params.size();
  filter.sql += fmt::format(
      " AND o.id IN(SELECT target_object FROM relationships WHERE source_object=?{0} UNION SELECT "
      "source_object FROM relationships WHERE target_object=?{0})",
      n);
  HALVO_TRY_STATUS(cat::retrieval::begin_lexical_savepoint(db));
  bool finished = false;
  auto ranked = [&]() -> Status {
    auto chunks = HALVO_TRY(cat::retrieval::rank_passages(db, filter, related, limit, false, true));
    for (std::int64_t chunk : chunks) {
      cat::Passage p = HALVO_TRY(cat::retrieval::read_passage(db, chunk, 0));
      auto path = HALVO_TRY(cat::retrieval::eligible_path(db, p.object_id, related));
      if (!path) continue;
      p.path = *path;
      p.eligibility = cat::PassageEligibility{parsed, parsed.kind};
      auto kind = HALVO_TRY(db.query(
          "SELECT kind FROM relationships WHERE (source_object=?1 AND target_object=?2) OR (source_object=?2 AND "
          "target_object=?1) ORDER BY CASE provenance WHEN 'user' THEN 0 WHEN 'source' THEN 1 ELSE 2 END,kind,"
          "provenance LIMIT 1",
          {object, p.object_id}));
      if (!kind.empty())
        if (const auto* k = std::get_if<std::string>(&kind[0][0])) p.relationship = *k;
      out.passages.push_back(std::move(p));
    }
    HALVO_TRY_STATUS(order_by_similarity(db, parsed, out.passages));
    std::unordered_set<std::int64_t> related_objects;
    for (const auto& p : out.passages) related_objects.insert(p.object_id);
    for (auto& p : found.passages)
      if (cat::sources::keeps_new_object(object, related_objects, p.object_id)) out.passages.push_back(std::move(p));
    cat::retrieval::keep_citable(out.passages, access.exclusion);
    HALVO_TRY_STATUS(sort_passages(db, parsed.sort, out.passages));
    if (out.passages.size() > limit) out.passages.resize(limit);
    return {};
  }();
  if (!ranked) {
    cat::retrieval::rollback_lexical_savepoint(db, finished);
    return fail(std::move(ranked.error().message));
  }
  HALVO_TRY_STATUS(cat::retrieval::release_lexical_savepoint(db, finished));
  return out;
}

}  // namespace halvo::catalogue_service
