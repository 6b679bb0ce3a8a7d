// What a submitted composer text asks for, by its exact words.

#include <gtest/gtest.h>

#include "ui/workspace/composer_routing.h"
#include "ui/workspace/joins/settings.h"

namespace halvo::workspace {
namespace {
namespace composer_routing_test {

constexpr std::uint8_t kBar = kCommandBarPresentation;
constexpr std::uint8_t kShown = kWorkspacePresentation;

const std::string kUnknown =
    "UnknownCommand: use an exact command followed by a space and text, for example /ask your question. Draft retained.";
const std::string kMalformed =
    "MalformedCommand: use an exact command followed by a space and text, for example /ask your question. Draft retained.";
const std::string kMusicRefused =
    "Enter a music query of 1 to 200 characters without control characters. Draft retained.";
const std::string kMissing =
    "MissingPayload: use an exact command followed by a space and text, for example /ask your question. Draft retained.";

TEST(ComposerRouting, EachTextGetsItsPlan) {
  struct Case {
    const char* name;
    WorkspaceMode mode;
    std::uint8_t presentation;
    std::string text;
    SubmitPlan plan;
  };
  const std::string paper_limit(kPaperRequestBytes, 'p');
  const Case cases[] = {
      {"chat text to chat", WorkspaceMode::chat, kShown, "hello", HandOver{WorkspaceMode::chat, "hello", false}},
      {"terminal text to terminal", WorkspaceMode::terminal, kShown, "ls -l",
       HandOver{WorkspaceMode::terminal, "ls -l", false}},
      {"ask from files stages in chat", WorkspaceMode::files, kShown, "/ask why",
       HandOver{WorkspaceMode::chat, "why", true}},
      {"chat word in chat sends", WorkspaceMode::chat, kShown, "/chat hi there",
       HandOver{WorkspaceMode::chat, "hi there", false}},
      {"terminal word from chat", WorkspaceMode::chat, kShown, "/terminal make",
       HandOver{WorkspaceMode::terminal, "make", true}},
      {"ask alone", WorkspaceMode::chat, kShown, "/ask", Refuse{kMissing}},
      {"ask with blanks", WorkspaceMode::chat, kShown, "/ask  \t", Refuse{kMissing}},
      {"leading space", WorkspaceMode::chat, kShown, " /ask hi", Refuse{kMalformed}},
      {"tab inside the word", WorkspaceMode::chat, kShown, "/ask\thi", Refuse{kMalformed}},
      {"unknown word", WorkspaceMode::chat, kShown, "/nope hi", Refuse{kUnknown}},
      {"settings alone switches", WorkspaceMode::chat, kShown, "/settings", SwitchTo{WorkspaceMode::settings, kShown}},
      {"system alone switches", WorkspaceMode::files, kBar, "/system", SwitchTo{WorkspaceMode::system, kShown}},
      {"settings with text", WorkspaceMode::chat, kShown, "/settings dark",
       Refuse{"Settings does not support routed text. Open that view directly; draft retained."}},
      {"symbols with text", WorkspaceMode::symbols, kShown, "/symbols arrow",
       Refuse{"Symbols does not support routed text. Open that view directly; draft retained."}},
      {"own system text", WorkspaceMode::system, kShown, "why slow",
       Refuse{"System service integration is incomplete; draft retained"}},
      {"blank files bar opens", WorkspaceMode::files, kBar, "  ", SwitchTo{WorkspaceMode::files, kShown}},
      {"blank terminal bar opens", WorkspaceMode::terminal, kResultsPresentation, "",
       SwitchTo{WorkspaceMode::terminal, kShown}},
      {"blank chat bar does not open", WorkspaceMode::chat, kBar, " ", HandOver{WorkspaceMode::chat, " ", false}},
      {"paper blank", WorkspaceMode::paper, kShown, " ", Refuse{std::string(kPaperBlank)}},
      {"paper at its limit", WorkspaceMode::paper, kShown, paper_limit,
       HandOver{WorkspaceMode::paper, paper_limit, false}},
      {"paper past its limit", WorkspaceMode::paper, kShown, paper_limit + "p", Refuse{std::string(kPaperTooLong)}},
      {"paper routed past its limit", WorkspaceMode::chat, kShown, "/paper " + paper_limit + "p",
       Refuse{std::string(kPaperTooLong)}},
      {"web routed shows web", WorkspaceMode::chat, kShown, "/web halvo.dev",
       HandOver{WorkspaceMode::web, "halvo.dev", true}},
      {"music routed stages the query", WorkspaceMode::chat, kShown, "/music blue in green",
       HandOver{WorkspaceMode::music, "blue in green", true}},
      {"music routed past its length", WorkspaceMode::chat, kShown, "/music " + std::string(201, 'm'),
       Refuse{kMusicRefused}},
      {"music routed with a control character", WorkspaceMode::chat, kShown, "/music blue\x07green",
       Refuse{kMusicRefused}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(plan_submission(c.mode, c.presentation, c.text), c.plan);
  }
}

}  // namespace composer_routing_test
}  // namespace
}  // namespace halvo::workspace

namespace halvo::workspace {
namespace {
namespace composer_routing_test {

// Assistive technology edits a Settings catalogue field only while the page offers it: an open
// editor's own record fields, or the export name with no editor open, never during a save.
TEST(SettingsFieldRefusal, TheCatalogueTakesOnlyTheFieldsItsPageOffersNow) {
  struct Case {
    const char* name;
    std::string_view id;
    CatalogueEditing editing;
    bool has_field;
    std::optional<std::string_view> refusal;
  };
  const std::string_view quicklink = "quicklink", command = "command", registry = "registry";
  const Case cases[] = {
      {"settings field key", "halvo.settings.field.model", {}, false, std::nullopt},
      {"settings prefix alone", "halvo.settings.field.", {}, false, kNotASettingsInput},
      {"catalogue prefix alone", "halvo.settings.catalogue.field.", {}, false, kNotACatalogueInput},
      {"export name, no editor", "halvo.settings.catalogue.field.export-name", {}, true, std::nullopt},
      {"record field, no editor", "halvo.settings.catalogue.field.name", {}, true, kCatalogueInputNotEditable},
      {"quicklink target", "halvo.settings.catalogue.field.target", {quicklink, false}, true, std::nullopt},
      {"quicklink application", "halvo.settings.catalogue.field.application", {quicklink, false}, true,
       kCatalogueInputNotEditable},
      {"command application", "halvo.settings.catalogue.field.application", {command, false}, true, std::nullopt},
      {"registry revision", "halvo.settings.catalogue.field.revision", {registry, false}, true, std::nullopt},
      {"export name while editing", "halvo.settings.catalogue.field.export-name", {registry, false}, true,
       kCatalogueInputNotEditable},
      {"editor saving", "halvo.settings.catalogue.field.name", {command, true}, true, kCatalogueInputNotEditable},
      {"no such field", "halvo.settings.catalogue.field.owner", {registry, false}, false, kUnknownCatalogueInput},
      {"another panel's field", "plugins.search", {}, false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto refused = settings_field_refusal(c.id, c.editing, c.has_field);
    EXPECT_EQ(refused ? std::optional<std::string_view>(*refused) : std::nullopt, c.refusal);
  }
}

}  // namespace composer_routing_test
}  // namespace
}  // namespace halvo::workspace
