/*
 * Gives tests a migrated catalogue database in a temporary directory, rows to fill it with, and a
 * names snapshot built from those rows.
 */
#pragma once
// A small catalogue on disk: objects with one location each, in one names source.

#include <string>

#include "platform/catalogue/database.h"
#include "platform/catalogue/snapshot.h"
#include "testing/temp_dir.h"

namespace halvo::catalogue::testing_support {

// Setup failures are not reported: results of the inserts are discarded, so a failed one shows up
// as missing rows in the test. The constructor creates source 1 only. Members are destroyed in
// reverse order, so the database closes before its directory goes.
struct CatalogueFixture {
  halvo::testing::TempDir dir;
  std::string db_path = dir / "object-catalogue.sqlite";
  CatalogueDatabase db;
  CatalogueFixture() {
    auto opened = schema::open_and_migrate(db_path);
    if (opened) db = std::move(*opened);
    (void)db.connection.run("INSERT INTO source_state(id,root,names_enabled) VALUES(1,'/r',1)");
  }
  // The object's name is the last component of its path.
  void add(std::int64_t id, const std::string& path, int is_dir = 0, std::int64_t modified = 0,
           const char* journal = nullptr, std::int64_t source = 1) {
    // Without a journal the column is NULL. A path without a slash becomes the name whole, because
    // npos + 1 wraps to 0.
    SqlValue j = journal ? SqlValue{std::string(journal)} : SqlValue{};
    std::string name = path.substr(path.rfind('/') + 1);
    (void)db.connection.run("INSERT INTO objects VALUES(?1,?2,?3,?4,?5,?6,?7,'r',0)",
                            {id, source, "file:" + path, name, std::int64_t{is_dir}, modified, j});
    (void)db.connection.run(
        "INSERT INTO locations(object_id,path,generation,source_id,display_name) VALUES(?1,?2,1,?3,?4)",
        {id, path, source, name});
    (void)db.connection.run("INSERT INTO location_sources VALUES(?1,?2)", {path, source});
  }
  // Call it after the add calls it should reflect. A failed build or open returns an empty
  // snapshot.
  snapshot::NamesSnapshot snapshot() {
    std::string out = names_path_for(db_path);
    auto built = snapshot::build_whole_names_snapshot(db, out, 1);
    if (!built) return {};
    auto opened = snapshot::open_names_snapshot(out);
    return opened ? std::move(*opened) : snapshot::NamesSnapshot{};
  }
};

}  // namespace halvo::catalogue::testing_support
