#pragma once
// The multi tool over the test platform with a stand-in tool library held on latches: every
// request and every preferences write waits until the test releases it, so a test decides
// what finishes when. The preferences load reads a real private store in a temporary folder,
// and the catalogue comes from the real tool library.

#include <deque>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "glaze/app/oneshot.h"
#include "glaze/platform/clipboard.h"
#include "platform/tool_web/web_tools.h"
#include "testing/glaze/window_fixture.h"
#include "testing/temp_dir.h"
#include "ui/clipboard/copy_verified.h"
#include "ui/multi_tool/multi_tool_panel.h"

namespace halvo::multi_tool::testing {

using glaze::App;
using glaze::Context;
using Cx = Context<MultiToolPanel>;

struct HeldRun {
  std::string request;
  std::optional<glaze::OneShotSender<Reply>> latch;
};
struct HeldWrite {
  Preferences document;
  std::optional<glaze::OneShotSender<Status>> latch;
};

class MultiToolTest : public ::testing::Test, public glaze::test::WindowTest {
 protected:
  // Builds the panel; with `load` the preferences load runs to its end.
  void build(bool load = true) {
    MultiToolServices services;
    services.run = [this](App& app, std::string request) {
      auto [sender, receiver] = glaze::oneshot<Reply>();
      runs_.push_back({std::move(request), std::move(sender)});
      return app.foreground_executor().spawn([receiver = std::move(receiver)]() mutable -> glaze::Future<Reply> {
        auto answer = co_await std::move(receiver);
        co_return answer ? std::move(*answer) : Reply{};
      });
    };
    services.load = [this](App& app) {
      return app.foreground_executor().spawn([root = dir_.path(), web = web_] {
        return PreferencesLoad{load_preferences(root), run_request(R"({"op":"catalogue"})", *web)};
      });
    };
    services.write = [this](App& app, std::shared_ptr<private_storage::PrivateStore> store, Preferences document) {
      auto [sender, receiver] = glaze::oneshot<Status>();
      writes_.push_back({document, std::move(sender)});
      return app.foreground_executor().spawn([receiver = std::move(receiver), store = std::move(store),
                                              document]() mutable -> glaze::Future<Status> {
        auto released = co_await std::move(receiver);
        if (!released) co_return Status(fail("The stand-in write was dropped."));
        if (!*released) co_return std::move(*released);
        co_return write_preferences(*store, document);  // released as a success: the real write
      });
    };
    services.copy = [](App& app, std::string_view text) { return clipboard::copy_verified(app.platform(), text); };
    with([&](App& app) {
      panel_ = app.new_entity<MultiToolPanel>([&](Cx& cx) { return MultiToolPanel::create(std::move(services), nullptr, cx); });
      recorder_ = app.new_entity<Recorder>([&](Context<Recorder>& cx) {
        Recorder r;
        r.subscription = cx.subscribe<MultiToolEvent>(
            panel_, [this](Recorder&, auto, const MultiToolEvent& e, auto&) { events_.push_back(e); });
        return r;
      });
    });
    if (load) settle();
  }
  void settle() { platform->dispatcher()->run_until_parked(); }

  std::optional<std::string> act(const std::string& action) {
    auto refused = with([&](App& app) {
      return panel_.update(app, [&](MultiToolPanel& p, Cx& cx) { return p.handle_named_action(action, cx); });
    });
    settle();
    return refused;
  }
  // The action at the current view revision.
  std::optional<std::string> now(const std::string& name) { return act(fmt::format("{}:{}", panel().view_revision(), name)); }
  const MultiToolPanel& panel() {
    return with([&](App& app) -> const MultiToolPanel& { return panel_.read(app); });
  }
  std::vector<ToolControl> controls() {
    return with([&](App& app) { return panel_.read(app).controls(app); });
  }
  std::vector<FieldRow> rows() {
    return with([&](App& app) { return panel_.read(app).field_rows(app); });
  }
  // Types into a field as a user does: the field's change reaches the panel.
  void type(FieldName name, std::string_view text) {
    with([&](App& app) {
      panel_.read(app).field(name).update(app, [&](input::TextInput& f, Context<input::TextInput>& fcx) {
        f.replace_text_in_range(std::nullopt, text, fcx);
      });
    });
    settle();
  }
  std::string field_text(FieldName name) {
    return with([&](App& app) { return std::string(panel_.read(app).field(name).read(app).text()); });
  }
  // Lets the held request `index` finish with `reply`.
  void answer(std::size_t index, Reply reply) {
    ASSERT_LT(index, runs_.size());
    ASSERT_TRUE(runs_[index].latch);
    (void)std::move(*runs_[index].latch).send(std::move(reply));
    runs_[index].latch.reset();
    settle();
  }
  void finish_write(std::size_t index, Status outcome = {}) {
    ASSERT_LT(index, writes_.size());
    (void)std::move(*writes_[index].latch).send(std::move(outcome));
    writes_[index].latch.reset();
    settle();
  }
  template <typename F>
  void on_panel(F&& f) {
    with([&](App& app) { panel_.update(app, [&](MultiToolPanel& p, Cx& cx) { f(p, cx); }); });
    settle();
  }
  static Reply value_reply(std::string value) {
    Reply r;
    r.value = std::move(value);
    return r;
  }

  halvo::testing::TempDir dir_;
  std::shared_ptr<tool_web::WebTools> web_ =
      std::make_shared<tool_web::WebTools>(nullptr, settings::WebConfig{}, tool_web::WebHosts{});
  glaze::Entity<MultiToolPanel> panel_;
  struct Recorder {
    glaze::Subscription subscription;
  };
  glaze::Entity<Recorder> recorder_;
  std::vector<MultiToolEvent> events_;
  std::deque<HeldRun> runs_;
  std::deque<HeldWrite> writes_;
};

}  // namespace halvo::multi_tool::testing
