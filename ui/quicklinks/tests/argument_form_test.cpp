// The quicklink argument form, headless: which fields a template asks for, their texts as the
// opening reads them, and the named actions tied to the form's generation.

#include "ui/quicklinks/argument_form.h"

#include <gtest/gtest.h>

#include "testing/glaze/window_fixture.h"

namespace halvo::quicklinks {
namespace {
namespace argument_form_test {

using glaze::App;
using glaze::Context;
using Cx = Context<ArgumentForm>;

// Each test opens one form as request 7 and then drives it through act() and read(). Emitted
// events are kept as the generations they carried, so a test can tell both how often and for which
// request the form was submitted or cancelled.
class ArgumentFormTest : public ::testing::Test, public glaze::test::WindowTest {
 protected:
  // The subscriptions have to outlive the callback that makes them, so an entity held by the
  // fixture stores them.
  struct Recorder {
    std::vector<glaze::Subscription> subscriptions;
  };

  // Prepares the link without a snippet owner, so a template with a snippet placeholder cannot be
  // opened through this helper.
  void open(std::string link, std::optional<std::string> application = std::nullopt) {
    auto prepared = prepare_template(link);
    ASSERT_TRUE(prepared.has_value()) << prepared.error();
    records::Quicklink quicklink;
    quicklink.name = "Search docs";
    quicklink.link = link;
    quicklink.open_with_bundle_id = std::move(application);
    with([&](App& app) {
      // The 7 is the request's generation. It returns in the control ids, in the named actions and
      // in both events, which is why the tests below spell it out.
      form_ = app.new_entity<ArgumentForm>(
          [&](Cx& cx) { return ArgumentForm::create({std::move(*prepared), quicklink, 7, {}, true, 1}, cx); });
      recorder_ = app.new_entity<Recorder>([&](Context<Recorder>& cx) {
        Recorder r;
        r.subscriptions.push_back(cx.subscribe<FormSubmitted>(
            *form_, [this](Recorder&, auto, const FormSubmitted& e, auto&) { submitted_.push_back(e.generation); }));
        r.subscriptions.push_back(cx.subscribe<FormCancelled>(
            *form_, [this](Recorder&, auto, const FormCancelled& e, auto&) { cancelled_.push_back(e.generation); }));
        return r;
      });
    });
  }
  // Returns the refusal sentence, or nullopt when the action was accepted. The dispatcher is
  // drained first, so events the action emitted have reached the recorder before the caller looks
  // at them.
  std::optional<std::string> act(std::string_view action) {
    auto out = with([&](App& app) { return form_->update(app, [&](ArgumentForm& f, Cx& cx) { return f.handle_named_action(action, cx); }); });
    platform->dispatcher()->run_until_parked();
    return out;
  }
  template <typename F>
  decltype(auto) read(F&& f) {
    return with([&](App& app) { return f(form_->read(app), app); });
  }

  std::optional<glaze::Entity<ArgumentForm>> form_;
  glaze::Entity<Recorder> recorder_;
  std::vector<std::uint64_t> submitted_;
  std::vector<std::uint64_t> cancelled_;
};

// One argument and one clipboard placeholder give three fields, because the clipboard history gets
// a field of its own after them.
TEST_F(ArgumentFormTest, ClipboardAndQueryArgumentsOpenThreeFields) {
  open("https://example.com/{argument query default=docs options=\"docs, api\"}?c={clipboard}", "firefox");
  read([](const ArgumentForm& f, App& app) {
    ASSERT_EQ(f.fields().size(), 3u);
    EXPECT_EQ(f.fields()[0].name, "query");
    EXPECT_EQ(f.fields()[0].input.read(app).text(), "docs");
    EXPECT_EQ(f.fields()[1].name, "clipboard");
    EXPECT_EQ(f.fields()[2].name, kClipboardHistoryLabel);
    EXPECT_EQ(f.fields()[2].input.read(app).text(), "[]");
    EXPECT_EQ(f.clipboard_history(app), "[]");
    EXPECT_EQ(f.description(),
              "Search docs\nOpen with: firefox\nClipboard and selection values are explicit inputs; no clipboard history "
              "is acquired automatically.");
    // The id reads generation, field, option: 7, then field 0 (query), then option 1 (api).
    EXPECT_EQ(f.option_id(0, 1), "quicklink.option.7.0.1");
    EXPECT_EQ(f.submit_id(), "quicklink.submit.7");
  });
  // Choosing option 1 replaces the default "docs" with "api" in field 0.
  EXPECT_EQ(act("option:7:0:1"), std::nullopt);
  read([](const ArgumentForm& f, App& app) {
    // The history field is left out of the values, while the untouched clipboard field is present
    // with an empty text.
    const std::map<std::string, std::string> expected = {{"query", "api"}, {"clipboard", ""}};
    EXPECT_EQ(f.argument_values(app), expected);
  });
}

TEST_F(ArgumentFormTest, OnlyTheCurrentRequestsControlsAct) {
  open("https://example.com/{argument q options=a}");
  read([](const ArgumentForm& f, App&) {
    // The action strings here begin with "quicklink:", whereas act() is given the part after that
    // prefix.
    const std::vector<ArgumentForm::Control> expected = {
        {"quicklink.option.7.0.0", "quicklink.option.7.0.0", "a", "a", "quicklink:option:7:0:0", true, false},
        {"quicklink.submit", "quicklink.submit.7", "Open quicklink", "Open quicklink", "quicklink:submit:7", false, true},
        {"quicklink.cancel", "quicklink.cancel.7", "Cancel", "Cancel quicklink", "quicklink:cancel:7", false, false},
    };
    EXPECT_EQ(f.controls(), expected);
  });
  const std::string gone = "This Quicklink action is no longer available.";
  // Starting from the actions the form accepts, the rows vary the generation, the action word, the
  // number of parts and the indexes. The last two rows are well formed but point past the end: the
  // form has only field 0, and that field only option 0.
  const std::pair<const char*, std::string> refused[] = {
      {"submit:6", gone},
      {"cancel:8", gone},
      {"option:6:0:0", gone},
      {":7", "Missing Quicklink action."},
      {"submit", "Missing Quicklink request."},
      {"submit:x", "Invalid Quicklink request."},
      {"other:7", "Unknown Quicklink action."},
      {"submit:7:1", "Unknown Quicklink action."},
      {"option:7", "Missing argument."},
      {"option:7:x:0", "Invalid argument."},
      {"option:7:0", "Missing option."},
      {"option:7:0:y", "Invalid option."},
      {"option:7:0:0:1", "Invalid Quicklink option action."},
      {"option:7:1:0", "This argument is no longer available."},
      {"option:7:0:1", "This option is no longer available."},
  };
  for (const auto& [action, sentence] : refused) EXPECT_EQ(act(action), sentence) << action;
  // A refusal emits nothing, so neither list has grown after the whole table.
  EXPECT_TRUE(submitted_.empty());
  EXPECT_TRUE(cancelled_.empty());
  // An accepted submit does not lock the form by itself, so the cancel after it is accepted too.
  // Only set_submitting, used below, makes the current generation's actions unavailable.
  EXPECT_EQ(act("submit:7"), std::nullopt);
  EXPECT_EQ(act("cancel:7"), std::nullopt);
  EXPECT_EQ(submitted_, std::vector<std::uint64_t>{7});
  EXPECT_EQ(cancelled_, std::vector<std::uint64_t>{7});
  // While the opening runs nothing acts, and Submit says it waits.
  with([&](App& app) { form_->update(app, [](ArgumentForm& f, Cx& cx) { f.set_submitting(true, cx); }); });
  EXPECT_EQ(act("submit:7"), gone);
  EXPECT_EQ(act("cancel:7"), gone);
  EXPECT_EQ(submitted_.size(), 1u);
  EXPECT_EQ(cancelled_.size(), 1u);
  // Index 1 is Submit because the single option's control comes before it.
  read([](const ArgumentForm& f, App&) { EXPECT_EQ(f.controls()[1].text, "Awaiting native launch acknowledgement\u2026"); });
}

// The uuid placeholder needs nothing from the user. With no history field the history is nullopt,
// unlike the "[]" an untouched history field gives.
TEST_F(ArgumentFormTest, ATemplateWithoutArgumentsHasNoFieldsAndTheDefaultApplication) {
  open("https://example.com/{uuid}");
  read([](const ArgumentForm& f, App& app) {
    EXPECT_TRUE(f.fields().empty());
    EXPECT_EQ(f.first_focus(app), std::nullopt);
    EXPECT_EQ(f.clipboard_history(app), std::nullopt);
    EXPECT_TRUE(f.description().starts_with("Search docs\nOpen with: Default application\n"));
  });
}

}  // namespace argument_form_test
}  // namespace
}  // namespace halvo::quicklinks
