// What a submitted composer text asks for, by its exact words.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "ui/workspace/composer_routing.h"
#include "ui/workspace/joins/cubbo.h"
#include "ui/workspace/joins/diagnose.h"
#include "ui/workspace/joins/native_commands.h"
#include "ui/workspace/joins/personal_apps.h"
#include "ui/workspace/joins/settings.h"
#include "ui/workspace/joins/sources.h"
#include "ui/workspace_view/native_actions.h"

namespace halvo::workspace {
namespace {
namespace composer_routing_test {

// The workspace opens from the bar or the results on blank files or terminal text. In the rows
// below every SwitchTo names kShown, whichever presentation the text was submitted from.
constexpr std::uint8_t kBar = kCommandBarPresentation;
constexpr std::uint8_t kShown = kWorkspacePresentation;

// Refusals are compared as whole strings, so a change to the planner's wording has to be made here
// too. This one answers a slash word that is well formed but names no command, as in "/nope hi".
const std::string kUnknown =
    "UnknownCommand: use an exact command followed by a space and text, for example /ask your question. Draft retained.";
// A real command still gets this answer when the characters around it are wrong: " /ask hi" has a
// space before the slash, and "/ask\thi" has a tab where the one separating space belongs.
const std::string kMalformed =
    "MalformedCommand: use an exact command followed by a space and text, for example /ask your question. Draft retained.";
// One sentence answers both faults, so the rows try each alone: 201 plain letters, one past the
// limit, and a short query holding the control character 0x07.
const std::string kMusicRefused =
    "Enter a music query of 1 to 200 characters without control characters. Draft retained.";
// Blanks count as no payload: "/ask" and "/ask  \t" are both answered with this. /settings and
// /system alone are not, since for them the bare word is the whole request and switches the mode.
const std::string kMissing =
    "MissingPayload: use an exact command followed by a space and text, for example /ask your question. Draft retained.";

// The planner only returns a value and carries nothing out, so each row compares the whole plan:
// its kind (HandOver, SwitchTo or Refuse) and all that the kind holds.
TEST(ComposerRouting, EachTextGetsItsPlan) {
  struct Case {
    const char* name;
    WorkspaceMode mode;
    std::uint8_t presentation;
    // A std::string and not a pointer to characters, because the rows for paper and music build
    // their text at run time.
    std::string text;
    // HandOver's text has the command word and its one space taken off. Its flag is true in the
    // rows where the text goes to another mode than the one it was typed in: "/ask why" from files
    // gives chat, "why", true, while "/chat hi there" in chat gives false.
    SubmitPlan plan;
  };
  // Exactly at the limit, so that the text as it stands is taken and one more "p" is refused. The
  // letter is one byte, which makes characters and bytes agree. The parentheses matter: braces
  // would read the two values as a list of characters.
  const std::string paper_limit(kPaperRequestBytes, 'p');
  // Blank text has no single answer: files and terminal open their workspace from the bar or the
  // results, chat hands the blank over unchanged, and paper refuses it. Routed text is refused by
  // Settings and Symbols, even when Symbols is already the mode. In the last row the escape \x07
  // ends only because g is no hexadecimal digit; a following letter from a to f would become part
  // of it.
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
    // Names the row in a failure. The check below is an EXPECT, so the rows after a failing one
    // still run.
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
    // First the kind of the open editor, then whether it is saving. Empty braces stand for no
    // editor open.
    CatalogueEditing editing;
    // Counts only for catalogue ids: the settings field "model" passes with false here, while the
    // catalogue's "owner" with false is refused as unknown.
    bool has_field;
    // Nothing here means only that this function does not refuse. That covers a field that takes
    // the edit and also "plugins.search", which belongs to another panel.
    std::optional<std::string_view> refusal;
  };
  const std::string_view quicklink = "quicklink", command = "command", registry = "registry";
  // The same id changes its answer with the editor: "application" is refused under a quicklink and
  // taken under a command, and "export-name" is taken with no editor and refused while the
  // registry's is open. A save refuses even "name" in an open editor. A prefix with no key after
  // it gets its own sentence, not the one for an unknown field.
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
    // Both sides become optional views, so the sentences compare by their text. The result stays
    // in a named local because the view may point into it and has to be valid until the comparison
    // is done.
    EXPECT_EQ(refused ? std::optional<std::string_view>(*refused) : std::nullopt, c.refusal);
  }
}

// Assistive technology's edit of a surface's field is refused with that surface's sentence by how
// it stands now; a field it shows takes the edit, and another panel's field is not its to refuse.
// With a personal app open its search is no field to reach: the edit goes unconnected.
TEST(SurfaceFieldRefusal, EachSurfaceRefusesAnEditWithItsSentence) {
  using R = std::optional<std::string>;
  // The answer when the surface is open but another of its views stands in the field's place, such
  // as a Cubbo address asked for under the micro-VM view.
  const std::string unconnected(workspace_view::kInputNotConnected);
  struct Case {
    const char* name;
    // Surfaces take different arguments, so each row wraps its call in a function without any. The
    // call then runs in the loop, under the row's trace, and not while the table is built.
    std::function<R()> refusal;
    R expected;
  };
  // The rows fix which flag wins. A closed surface refuses nothing, even with an app open; then a
  // surface not made is unavailable; then an open app gives the unconnected answer although the
  // list is not shown either.
  const auto apps = [](bool open, bool made, bool app_open, bool list_shown) {
    // The flags are captured by copy, since this helper has returned long before the row is
    // called; references to them would dangle.
    return [=] { return personal_apps_field_refusal("personal-apps.search", open, made, app_open, list_shown); };
  };
  // Visibility is judged before progress: with the question hidden and a report working, the
  // answer is that Diagnose is not visible.
  const auto diagnose = [](bool open, bool made, bool visible, bool working) {
    return [=] { return diagnose_field_refusal("diagnose.question", open, made, visible, working); };
  };
  // The captured copy of id is only the pointer, so callers must pass text that outlives the
  // table, as string literals do. A running command refuses the filter even on its own page, but
  // not another panel's field.
  const auto commands = [](const char* id, bool running, bool volume_page, bool list_page) {
    return [=] { return native_commands_field_refusal(id, running, volume_page, list_page); };
  };
  // In the Cubbo rows the arguments after the id are: surface open, micro-VM view shown, then the
  // busy state of the Cubbo panel and of the micro-VM provider. Each busy state has three values:
  // nullopt for an absent owner, false for idle, true for busy. Only the owner of the field asked
  // for counts, so the address is taken although the provider is absent.
  const Case cases[] = {
      {"personal apps: list shown", apps(true, true, false, true), std::nullopt},
      {"personal apps: surface not made", apps(true, false, false, false), "Personal Apps is unavailable."},
      {"personal apps: list not shown", apps(true, true, false, false), "Personal apps is not visible."},
      {"personal apps: an app open", apps(true, true, true, false), unconnected},
      {"personal apps: closed", apps(false, true, true, false), std::nullopt},
      {"personal apps: another field", [] { return personal_apps_field_refusal("colors.search", true, false, true, false); },
       std::nullopt},
      {"sources: owner present", [] { return sources_field_refusal("sources.input.query", true); }, std::nullopt},
      {"sources: owner absent", [] { return sources_field_refusal("sources.input.query", false); },
       "The shared source owner is unavailable."},
      {"sources: another field", [] { return sources_field_refusal("diagnose.question", false); }, std::nullopt},
      {"diagnose: question shown", diagnose(true, true, true, false), std::nullopt},
      {"diagnose: panel absent", diagnose(true, false, false, false), "Diagnose is no longer active."},
      {"diagnose: question not shown", diagnose(true, true, false, true), "Diagnose is not visible."},
      {"diagnose: report in progress", diagnose(true, true, true, true), "A Diagnose operation is still in progress."},
      {"diagnose: closed", diagnose(false, false, false, true), std::nullopt},
      {"commands: volume on its page", commands("native-commands.volume", false, true, false), std::nullopt},
      {"commands: filter on the list", commands("native-commands.filter", false, false, true), std::nullopt},
      {"commands: volume on the list", commands("native-commands.volume", false, false, true),
       "This command field is no longer active."},
      {"commands: filter on the volume page", commands("native-commands.filter", false, true, false),
       "This command field is no longer active."},
      {"commands: no such field", commands("native-commands.name", false, false, true), "This command field is no longer active."},
      {"commands: a command running", commands("native-commands.filter", true, false, true), "The current command is still running."},
      {"commands: another field", commands("multi-tool.url", true, false, false), std::nullopt},
      {"cubbo: address shown", [] { return cubbo_field_refusal("cubbo.address", true, false, false, std::nullopt); },
       std::nullopt},
      {"cubbo: address while busy", [] { return cubbo_field_refusal("cubbo.address", true, false, true, false); },
       "This Cubbo input is not editable."},
      {"cubbo: no Cubbo panel", [] { return cubbo_field_refusal("cubbo.address", true, false, std::nullopt, false); },
       "Cubbo is unavailable."},
      {"cubbo: address under the micro-VM view", [] { return cubbo_field_refusal("cubbo.address", true, true, false, false); },
       unconnected},
      {"cubbo: name under the address view", [] { return cubbo_field_refusal("cubbo-vm.name", true, false, false, false); },
       unconnected},
      {"cubbo: name shown", [] { return cubbo_field_refusal("cubbo-vm.name", true, true, false, false); }, std::nullopt},
      {"cubbo: name while busy", [] { return cubbo_field_refusal("cubbo-vm.name", true, true, false, true); },
       "This MicroVM input is not editable."},
      {"cubbo: no micro-VM provider", [] { return cubbo_field_refusal("cubbo-vm.name", true, true, false, std::nullopt); },
       "The MicroVM provider is unavailable."},
      {"cubbo: closed", [] { return cubbo_field_refusal("cubbo-vm.name", false, false, false, false); }, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.refusal(), c.expected);
  }
}

}  // namespace composer_routing_test
}  // namespace
}  // namespace halvo::workspace
