/*
 * Checks how a document is taken apart and how the result is kept in the catalogue. The first
 * tests hand strings to the front matter, link and chunk functions and need no files. The last one
 * takes a single note through extraction, a recorded failure, recovery, cancellation and a revoked
 * scope, and each step there builds on the rows left by the one before.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "platform/catalogue/content_schema.h"
#include "platform/catalogue/crawl.h"
#include "platform/catalogue/database.h"
#include "platform/catalogue_extract/document_index.h"
#include "testing/temp_dir.h"

namespace halvo::catalogue::content {
namespace {
namespace document_index_test {

using halvo::testing::TempDir;

TEST(DocumentIndex, FrontMatterTitlesTagsAndJournalDates) {
  ContentScope notes{"/n", "note", false};
  // Mixes what real files contain: a byte order mark, one CRLF line among LF lines, a comma inside
  // a quoted tag that must not split it, and an upper-case FALSE.
  auto f = read_front_matter("\xEF\xBB\xBF---\r\ntitle: \"Plan\"\ntags: [alpha, \"beta,gamma\", 'delta']\nenabled: FALSE\n"
                             "type: journal\ndate: 2024-02-29\n---\nBody text\n",
                             "/n/x.md", notes);
  EXPECT_EQ(f.title, "Plan");
  EXPECT_EQ(f.tags, (std::vector<std::string>{"alpha", "beta,gamma", "delta"}));
  EXPECT_FALSE(f.enabled);
  EXPECT_TRUE(f.journal);
  EXPECT_EQ(f.journal_date, "2024-02-29");
  EXPECT_EQ(f.body, "Body text\n");
  // The offset counts bytes of the original file, so the three bytes of the mark and the carriage
  // return are included. Adding it to a position in the body gives the position in the file.
  EXPECT_EQ(f.base_offset, std::string("\xEF\xBB\xBF---\r\ntitle: \"Plan\"\ntags: [alpha, \"beta,gamma\", 'delta']\nenabled: "
                                       "FALSE\ntype: journal\ndate: 2024-02-29\n---\n").size());
  // The block is never closed: its fields are still read, but nothing is cut off, so the body
  // keeps the opening dashes and the offset stays 0.
  auto open = read_front_matter("---\nkeyword: k\ntags:\n  - one\n  - 'two'\nname: N\n", "/n/y.md", notes);
  EXPECT_EQ(open.keyword, "k");
  EXPECT_EQ(open.tags, (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(open.title, "N");
  EXPECT_EQ(open.base_offset, 0u);
  EXPECT_TRUE(open.body.starts_with("---\n"));
  // With no front matter the title comes from the first heading, even when text stands before it.
  auto plain = read_front_matter("intro\n# Heading here\n", "/n/Readme", notes);
  EXPECT_EQ(plain.title, "Heading here");
  // The three dates cover the leap year rule: 2023 is not divisible by 4, 2000 is divisible by
  // 400, and 1900 is divisible by 100 but not by 400.
  EXPECT_FALSE(valid_journal_date("2023-02-29"));
  EXPECT_TRUE(valid_journal_date("2000-02-29"));
  EXPECT_FALSE(valid_journal_date("1900-02-29"));
}

TEST(DocumentIndex, LinksAndChunks) {
  // Targets are resolved against /F/G, so ../a.md#part gives /F/a.md with its fragment dropped. A
  // wiki link gains .md, while web addresses, empty targets and bare fragments give nothing. The
  // result is not in text order, where Plan would come first.
  EXPECT_EQ(find_links("see [[Notes/Plan|the plan]] and [x](https://e.com/a) [y](../a.md#part) [z]( b.md \"T\") "
                       "[[ |empty]] [w](#local)",
                       "/F/G/doc.md"),
            (std::vector<std::string>{"/F/a.md", "/F/G/b.md", "/F/G/Notes/Plan.md"}));
  auto chunks = chunk_body(std::string(1000, 'a'));
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_EQ(chunks[2].end - chunks[2].start, 200u);
  std::string wide;
  // Chunks are limited by characters but their ends are byte offsets: 400 emoji of four bytes fit
  // in one chunk ending at 1600, while 1000 single-byte letters need three.
  for (int i = 0; i < 400; ++i) wide += "\U0001F600";
  auto one = chunk_body(wide);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].end, 1600u);
}

TEST(DocumentIndex, FailureClearsTextAndALaterSuccessRebuildsChunks) {
  TempDir dir;
  auto db = schema::open_and_migrate(dir / "object-catalogue.sqlite");
  ASSERT_TRUE(db);
  auto& c = db->connection;
  ASSERT_TRUE(ensure_content_schema(c));
  std::string root = dir / "notes";
  std::filesystem::create_directory(root);
  std::string doc = root + "/plan.md";
  std::ofstream(doc) << "# Plan\nsearchable words here\n";
  ASSERT_TRUE(c.run("INSERT INTO source_state(id,root,names_enabled) VALUES(1,?1,1)", {root}));
  ASSERT_TRUE(c.run("INSERT INTO content_scopes(root,kind) VALUES(?1,'note')", {root}));
  WriterContext context{c, dir / "object-catalogue.sqlite", std::nullopt};
  auto object = service::observe_path(context, 1, doc, 1);
  // Two checks in one: the call succeeded, and it returned an object for the path.
  ASSERT_TRUE(object && *object);
  const SqlValue id{**object};
  ContentScope scope{root, "note", false};
  ASSERT_TRUE(extract_document_text(c, **object, doc, scope, nullptr));
  auto chunk_count = [&] { return c.query_int("SELECT count(*) FROM chunks WHERE object_id=?1", {id})->value_or(-1); };
  // Searches the substring index, which is held apart from the chunks, so both counts are needed
  // to show that a failure clears everything.
  auto hits = [&] {
    return c.query_int("SELECT count(*) FROM object_content_substrings WHERE object_content_substrings MATCH 'searchable'")
        ->value_or(-1);
  };
  EXPECT_EQ(chunk_count(), 1);
  EXPECT_EQ(hits(), 1);
  EXPECT_EQ(c.query_int("SELECT count(*) FROM facets WHERE object_id=?1 AND facet='note'", {id})->value_or(0), 1);
  // Unchanged: nothing is read again.
  ASSERT_TRUE(extract_document_text(c, **object, doc, scope, nullptr));

  // Records the failure directly; the file on disk stays as it was, which makes the next
  // extraction a recovery with an unchanged revision.
  ASSERT_TRUE(write_failure_record(c, **object, "read-error: gone for a moment"));
  EXPECT_EQ(chunk_count(), 0);
  EXPECT_EQ(hits(), 0);  // the folded body went with the body
  // The same file again, same content revision: its chunks come back.
  ASSERT_TRUE(extract_document_text(c, **object, doc, scope, nullptr));
  EXPECT_EQ(chunk_count(), 1);
  EXPECT_EQ(hits(), 1);

  std::atomic<bool> cancel = true;
  EXPECT_FALSE(extract_document_text(c, **object, doc, scope, &cancel));
  // The scope object passed below still looks valid; only the saved row has changed, so the
  // refusal has to come from the database. The file is altered as well, because an unchanged one
  // would not be read again.
  ASSERT_TRUE(c.run("UPDATE content_scopes SET enabled=0"));
  std::ofstream(doc) << "changed";
  ASSERT_TRUE(service::observe_path(context, 1, doc, 2));  // the object's revision moves on
  auto revoked = extract_document_text(c, **object, doc, scope, nullptr);
  ASSERT_FALSE(revoked);
  EXPECT_EQ(revoked.error().message, "Content scope was revoked during extraction");
}

}  // namespace document_index_test
}  // namespace
}  // namespace halvo::catalogue::content
