// Passages handed from Sources to Chat against a real catalogue: the attachment Chat stores
// passes Chat's own send check while the note is unchanged, and fails it once the note was
// indexed again; a passage the catalogue no longer holds is refused before it reaches Chat.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/catalogue_query/retrieval.h"
#include "platform/catalogue_service/source_operations.h"
#include "ui/chat/sources_attachment.h"
#include "ui/sources/chat_handover.h"
#include "ui/sources/tests/sources_fixture.h"

namespace halvo::sources {
namespace {
namespace chat_handover_test {

namespace cs = catalogue_service;

std::vector<Passage> harbour_passages(testing::SourcesTree& tree) {
  catalogue::QueryRequest request;
  request.query = "harbour";
  request.limit = 5;
  auto access = tree.service->retrieval_access();
  auto found = catalogue::retrieval::search_with_installed_policy(access, request);
  EXPECT_TRUE(found) << found.error().message;
  return found ? found->passages : std::vector<Passage>{};
}

TEST(ChatHandover, AnAttachmentHoldsInChatUntilItsNoteIsIndexedAgain) {
  testing::SourcesTree tree;
  ASSERT_TRUE(tree.service);
  auto passages = revalidate_for_chat(*tree.service, harbour_passages(tree));
  ASSERT_TRUE(passages) << passages.error().message;
  ASSERT_FALSE(passages->empty());

  auto source = chat_attachment(*passages, PassageOrigin::retrieved);
  ASSERT_TRUE(source) << source.error().message;
  EXPECT_TRUE(ui::chat::is_sources_attachment(*source));
  EXPECT_NE(source->content.find("The ferry leaves the harbour at dawn."), std::string::npos);

  ui::chat::SourcesAttachmentRequest request{.attachment = *source, .owner = chat_sources_owner(tree.service)};
  EXPECT_EQ(ui::chat::check_sources_attachment(request), std::nullopt);

  tree.dir.write("notes/harbour.md", "The ferry leaves the harbour at noon.");
  auto refreshed = cs::refresh_content_index(*tree.service, nullptr);
  ASSERT_TRUE(refreshed) << refreshed.error().message;
  // The citation reader refuses the changed passage by its source's name: its chunk holds another
  // text now, or (numbered anew by the indexing) it is gone.
  const std::string title = passages->front().title;
  EXPECT_THAT(ui::chat::check_sources_attachment(request).value_or(""),
              ::testing::AnyOf("Source " + title + " changed; retrieve again",
                               "Source " + title + " is missing or no longer approved"));
}

// An attachment whose array holds an object that is no passage is refused as invalid context,
// with the decoder's text after the sentence.
TEST(ChatHandover, AnArrayOfObjectsThatAreNoPassagesIsInvalidContext) {
  testing::SourcesTree tree;
  ASSERT_TRUE(tree.service);
  auto passages = revalidate_for_chat(*tree.service, harbour_passages(tree));
  ASSERT_TRUE(passages) << passages.error().message;
  auto source = chat_attachment(*passages, PassageOrigin::retrieved);
  ASSERT_TRUE(source) << source.error().message;
  source->content = R"([{"title":"no passage"}])";
  ui::chat::SourcesAttachmentRequest request{.attachment = *source, .owner = chat_sources_owner(tree.service)};
  const std::string refused = ui::chat::check_sources_attachment(request).value_or("");
  EXPECT_TRUE(refused.starts_with(std::string(ui::chat::kInvalidSourcesContext))) << refused;
  EXPECT_GT(refused.size(), ui::chat::kInvalidSourcesContext.size()) << refused;
}

TEST(ChatHandover, APassageTheCatalogueNoLongerHoldsIsRefused) {
  testing::SourcesTree tree;
  ASSERT_TRUE(tree.service);
  auto passages = harbour_passages(tree);
  ASSERT_FALSE(passages.empty());
  passages.front().object_id = 987654321;
  passages.front().chunk_id = 987654321;
  auto refused = revalidate_for_chat(*tree.service, {passages.front()});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Source " + passages.front().title + " is missing or no longer approved");
  EXPECT_EQ(chat_sources_owner(nullptr), nullptr);
}

}  // namespace chat_handover_test
}  // namespace
}  // namespace halvo::sources
