/*
 * Keeps the names flags in source_state in step with a list of roots, and compares paths with such
 * lists. The update switches off rows missing from the list before it upserts the listed ones and
 * reads back their ids.
 */
#include "platform/catalogue/sources.h"

#include <algorithm>
#include <filesystem>
#include <vector>

#include "platform/catalogue/exclusion.h"

namespace halvo::catalogue::sources {

Result<std::vector<std::int64_t>> enable_names_sources(Connection& db, const std::vector<std::string>& roots) {
  auto current = HALVO_TRY(db.query("SELECT id,root FROM source_state WHERE names_enabled=1 AND root!='halvo://apps'"));
  // The rows were all fetched beforehand, so these updates cannot disturb a running query. A
  // dropped source stays enabled if its content flag is set.
  for (auto& row : current) {
    const auto* root = std::get_if<std::string>(&row[1]);
    if (root && std::find(roots.begin(), roots.end(), *root) != roots.end()) continue;
    HALVO_TRY_STATUS(db.run("UPDATE source_state SET names_enabled=0,enabled=content_enabled WHERE id=?1", {row[0]}));
  }
  // The WHERE clause leaves rows that are already correct unwritten. Such an upsert yields no id,
  // so a separate SELECT fetches it.
  auto upsert = HALVO_TRY(Statement::prepare(
      db, "INSERT INTO source_state(root,enabled,names_enabled) VALUES(?1,1,1) ON CONFLICT(root) DO UPDATE SET "
          "enabled=1,names_enabled=1 WHERE source_state.enabled!=1 OR source_state.names_enabled!=1"));
  auto select = HALVO_TRY(Statement::prepare(db, "SELECT id FROM source_state WHERE root=?1"));
  std::vector<std::int64_t> ids;
  for (const auto& root : roots) {
    HALVO_TRY(upsert.execute({root}));
    auto rows = HALVO_TRY(select.execute({root}));
    if (rows.empty()) return fail("Catalogue source row missing after insert");
    ids.push_back(std::get<std::int64_t>(rows[0][0]));
  }
  return ids;
}

// Equal entries are skipped, so a root listed twice still counts as outermost.
bool is_outermost_root(const std::vector<std::string>& roots, const std::string& root) {
  for (const auto& other : roots)
    if (other != root && path_within(root, other)) return false;
  return true;
}

namespace {
bool component_holds(const std::string& root, const std::string& path) {
  if (root.starts_with("/") != path.starts_with("/")) return false;
  auto r = path_components(root), p = path_components(path);
  // The size test must come first: std::equal would otherwise read past the end of a shorter path.
  return r.size() <= p.size() && std::equal(r.begin(), r.end(), p.begin());
}
}  // namespace

// With no roots every path is outside; with no paths the answer is false.
bool any_path_outside(const std::vector<std::string>& roots, const std::vector<std::string>& paths) {
  for (const auto& path : paths)
    if (std::none_of(roots.begin(), roots.end(), [&](const std::string& root) { return component_holds(root, path); }))
      return true;
  return false;
}

}  // namespace halvo::catalogue::sources
