// A conversation's transcript drawn in a real X11 window (Xvfb, Mesa's software Vulkan) through
// the list element, read back from the X server and compared with the committed image.
// HALVO_CHAT_VIEW_WRITE_GOLDEN=1 writes the image instead.

#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "glaze/app/context.h"
#include "glaze/elements/div.h"
#include "glaze/elements/list.h"
#include "glaze/platform/linux/backend/select_backend.h"
#include "glaze/platform/linux/x11/client.h"
#include "glaze/platform/linux/x11/client_state.h"
#include "glaze/renderer/tests/png_image.h"
#include "glaze/window/window.h"
#include "testing/glaze/window_screenshot.h"
#include "testing/xvfb/xvfb.h"
#include "ui/chat_markdown/transcript_state.h"
#include "ui/chat_view/transcript_view.h"
#include "ui/chat_view/thread_rail_view.h"
#include "ui/chat_view/chat_controls.h"
#include "ui/chat_view/chat_panel_view.h"
#include "ui/theme/resolved_fonts.h"
#include "ui/chat/chat_panel_host.h"
#include "testing/temp_dir.h"
#include "ui/theme/theme.h"
#include "domain/state/shell_geometry.h"

namespace halvo::ui::chat_view {
namespace {

using namespace std::chrono_literals;
namespace md = chat_markdown;
using glaze::gpu::testing::RgbaImage;
using halvo::testing::settled_screenshot;

// The window size of the conversation shot alone; the other tests pass their own sizes, since each
// image has to hold a different part of the chat.
constexpr int kWidth = 360;
constexpr int kHeight = 420;
// Handed to the shared comparison together with kMaxDifferingFraction for all six goldens of these
// tests, so loosening either one to quiet a single image weakens the check on the other five too.
constexpr int kChannelTolerance = 16;
constexpr double kMaxDifferingFraction = 0.01;

// What start-up font resolution accepts on the test machine, so that code is drawn in it.
[[maybe_unused]] const bool kFontsResolved =
    (fonts::publish_resolved_fonts("DejaVu Sans Mono", "DejaVu Sans Mono"), true);

// Message entries hold their text behind a shared pointer to a const string, so the rows built
// from a message can share it without copying.
md::SharedText text(std::string value) { return std::make_shared<const std::string>(std::move(value)); }

// A window root that draws the transcript with no chat panel behind it. It calls the row overload
// without actions, so the code copy control, the tables' shared scroll handle and the answer part
// of request cards are absent from this image.
struct TranscriptRoot {
  std::shared_ptr<md::TranscriptState> state;
  glaze::AnyElement render(glaze::Window&, glaze::Context<TranscriptRoot>&) {
    // The item callback is returned inside the list element and outlives this function, so it
    // captures its own copy of the rows pointer instead of referring to the local one.
    auto rows = state->rows();
    return glaze::into_any_element(
        glaze::div().size_full().bg(halvo::theme::grey(0.09f, 1)).child(
            glaze::list(state->list, [rows](std::size_t n, glaze::Window&, glaze::App&) {
              return render_transcript_row(*rows, n, RowAppearance{});
            }).size_full()));
  }
};

// Adds the golden directory, the rewrite variable and the tolerances to a shot. The shot stays
// optional on its way through, so a window that could not be captured is judged by the shared
// helper and not dereferenced here.
void expect_matches_golden(const std::string& name, const std::optional<RgbaImage>& shot) {
  halvo::testing::expect_matches_golden(
      {HALVO_CHAT_VIEW_GOLDEN_DIR, "HALVO_CHAT_VIEW_WRITE_GOLDEN", kChannelTolerance, kMaxDifferingFraction}, name, shot);
}

// The sample text takes in a user bubble, the reply header, a level 2 heading, bold and inline
// code, a list, a table and a quote. Its rows are built on this thread before the window opens, so
// the first frame already has the full transcript.
TEST(TranscriptScreenshot, ConversationMatchesItsGolden) {
  auto state = std::make_shared<md::TranscriptState>();
  state->select("cloud");
  auto snapshot = std::make_shared<const md::TranscriptSnapshot>(md::TranscriptSnapshot{
      {md::MessageEntry{"cloud.0", "user", text("Which sizes fit?")},
       md::MessageEntry{"cloud.1", "assistant",
                        text("## Sizes\n\nTwo **fit**, one `does not`:\n\n- small\n- medium\n\n| Size | Fits |\n|---|---|\n"
                             "| S | yes |\n| L | no |\n\n> Measured today.")}},
      nullptr});
  // A rebuild has three steps: start hands out a ticket, rebuild_transcript works from the
  // ticket's own snapshot, previous rows and shown state, and complete takes the result back. Both
  // ends pass the same number, 2, and anything but `applied` ends the test before a window is
  // opened on stale rows.
  auto ticket = state->start(snapshot, 2);
  ASSERT_EQ(state->complete(ticket, md::rebuild_transcript(ticket.snapshot, ticket.previous, ticket.shown), 2),
            md::Completion::applied);
  auto shot = settled_screenshot(kWidth, kHeight, [&](glaze::App& app, const glaze::WindowOptions& options) {
    auto handle = glaze::Window::open<TranscriptRoot>(app, options, [&](glaze::Window&, glaze::App& app) {
      return app.new_entity<TranscriptRoot>([&](glaze::Context<TranscriptRoot>&) { return TranscriptRoot{state}; });
    });
    // EXPECT and not ASSERT, because a failing ASSERT does a bare return, which does not compile
    // in a lambda that returns bool. The streamed error() is evaluated only when the expectation
    // fails, so it is not read from a handle that holds a window.
    EXPECT_TRUE(handle) << handle.error().describe();
    return handle.has_value();
  });
  expect_matches_golden("conversation", shot);
}

// Draws the rail inside an update of the panel, because render_thread_rail needs the panel and the
// panel's own context, while the window hands this root a context of its own.
struct RailRoot {
  glaze::Entity<chat::ChatPanel> panel;
  std::shared_ptr<ThreadRailView> rail;
  glaze::AnyElement render(glaze::Window&, glaze::Context<RailRoot>& cx) {
    // Stays empty if the update does not run its callback; an empty div then takes the rail's
    // place, so the root still returns an element.
    std::optional<glaze::AnyElement> drawn;
    (void)panel.update(cx.app(), [&](chat::ChatPanel& p, glaze::Context<chat::ChatPanel>& pcx) {
      drawn = render_thread_rail(p, *rail, pcx);
    });
    return glaze::into_any_element(glaze::div().size_full().bg(halvo::theme::grey(0.09f, 1)).p(glaze::DefiniteLength::px(8)).child(
        drawn ? std::move(*drawn) : glaze::into_any_element(glaze::div())));
  }
};

TEST(TranscriptScreenshot, ThreadRailMatchesItsGolden) {
  // Declared outside the screenshot callback, so the directory outlives the panel's use of it
  // while the window is drawn and captured.
  halvo::testing::TempDir dir;
  // Kept outside the root's render, so the cached entries and the list state carry over from one
  // frame to the next.
  auto rail = std::make_shared<ThreadRailView>();
  // The last conversation was made under another provider address: it is listed under a
  // caption, with the address it belongs to. A title too long for the rail stays on its line,
  // cut with an ellipsis.
  auto shot = settled_screenshot(200, 180, [&](glaze::App& app, const glaze::WindowOptions& options) {
    auto panel = chat::new_chat_panel(app, dir.path(), [](std::string_view) { return std::optional<std::string>(); });
    panel.update(app, [](chat::ChatPanel& p, glaze::Context<chat::ChatPanel>&) {
      // Each std::pair deduces to two const char pointers, which gives the three items one type,
      // as a braced list in a range-for requires. The titles exercise the badge as well: a
      // two-byte first letter, a plain lower-case one to be raised, and an empty title that falls
      // back to "H".
      for (auto [key, title] : {std::pair{"k1", "Évora trip"}, std::pair{"k2", "budget for the coming year and the one after"}, std::pair{"k3", ""}}) {
        chat::Conversation conversation;
        conversation.title = title;
        conversation.conversation_namespace = p.connection_namespace;
        p.store.conversations[key] = chat::SharedRecord<chat::Conversation>(std::move(conversation));
      }
      chat::Conversation earlier;
      earlier.title = "hello";
      earlier.conversation_namespace = "compatible.earlier";
      earlier.identity = chat::ConnectionIdentity{chat::ProviderKind::open_ai_compatible, "http://127.0.0.1:18470",
                                                  "http://127.0.0.1:18470/v1", "anonymous"};
      p.store.conversations["k4"] = chat::SharedRecord<chat::Conversation>(std::move(earlier));
      // Selecting the conversation with the long title puts the stronger background of a selected
      // row and the ellipsis into one image, beside unselected rows for contrast.
      p.store.selected = "k2";
    });
    auto handle = glaze::Window::open<RailRoot>(app, options, [&](glaze::Window&, glaze::App& app) {
      return app.new_entity<RailRoot>([&](glaze::Context<RailRoot>&) { return RailRoot{panel, rail}; });
    });
    EXPECT_TRUE(handle) << handle.error().describe();
    return handle.has_value();
  });
  expect_matches_golden("thread_rail", shot);
}

// Draws a few chat controls above the configuration surface. Send appears twice with the flag
// before the context false and then true, so one image covers both values of it.
struct SurfaceRoot {
  glaze::Entity<chat::ChatPanel> panel;
  glaze::AnyElement render(glaze::Window&, glaze::Context<SurfaceRoot>& cx) {
    std::optional<glaze::AnyElement> drawn;
    (void)panel.update(cx.app(), [&](chat::ChatPanel& p, glaze::Context<chat::ChatPanel>& pcx) {
      drawn = glaze::into_any_element(
          glaze::div()
              .flex_col()
              .gap(glaze::DefiniteLength::px(8))
              .child(glaze::div()
                         .flex_row()
                         .gap(glaze::DefiniteLength::px(8))
                         .child(control(p, "chat.send", "Send", 28, "S", false, pcx))
                         .child(control(p, "chat.send", "Send", 28, "S", true, pcx))
                         .child(control(p, "chat.composer.setup", "Setup", 30, "Set", false, pcx)))
              .child(control(p, "chat.rail.new-thread", "New thread", -1, "New thread", false, pcx))
              .child(render_configuration_surface(p, pcx)));
    });
    return glaze::into_any_element(glaze::div().size_full().bg(halvo::theme::grey(0.09f, 1)).p(glaze::DefiniteLength::px(8)).child(
        drawn ? std::move(*drawn) : glaze::into_any_element(glaze::div())));
  }
};

// Declared ahead of its definition because the test that follows calls it twice.
std::optional<RgbaImage> controls_and_setup_shot();

TEST(TranscriptScreenshot, ControlsAndSetupSurfaceMatchTheirGolden) {
  expect_matches_golden("controls_and_setup", controls_and_setup_shot());
  // The squared shape family caps every corner of the controls and the surface at 2.
  shape::set_current_family(ShapeFamily::squared);
  // The shape family is set through a free function and so outlasts this window. The shot is kept
  // in a local so that the family can go back to rounded before the comparison; otherwise later
  // tests in the same process would draw squared corners.
  auto squared = controls_and_setup_shot();
  shape::set_current_family(ShapeFamily::rounded);
  expect_matches_golden("controls_and_setup_squared", squared);
}

// Builds a new directory, app window and panel on each call, so the two shots taken by the test
// above differ in the shape family and not in state left over from the first.
std::optional<RgbaImage> controls_and_setup_shot() {
  halvo::testing::TempDir dir;
  auto shot = settled_screenshot(280, 240, [&](glaze::App& app, const glaze::WindowOptions& options) {
    auto panel = chat::new_chat_panel(app, dir.path(), [](std::string_view) { return std::optional<std::string>(); });
    panel.update(app, [](chat::ChatPanel& p, glaze::Context<chat::ChatPanel>&) {
      chat::Conversation conversation;
      conversation.title = "t";
      conversation.conversation_namespace = p.connection_namespace;
      conversation.configuration.name = "Planner";
      conversation.configuration.purpose = "Trips";
      conversation.configuration.schemaVersion = 2;  // fails validation: the message is shown
      p.store.conversations["k"] = chat::SharedRecord<chat::Conversation>(std::move(conversation));
      p.store.selected = "k";
    });
    auto handle = glaze::Window::open<SurfaceRoot>(app, options, [&](glaze::Window&, glaze::App& app) {
      return app.new_entity<SurfaceRoot>([&](glaze::Context<SurfaceRoot>&) { return SurfaceRoot{panel}; });
    });
    EXPECT_TRUE(handle) << handle.error().describe();
    return handle.has_value();
  });
  return shot;
}

// Shared by two tests: one fills `redraw` because its panel goes on changing after the window
// opens, the other leaves it empty because its state is set before the first frame.
struct PanelRoot {
  glaze::Entity<chat::ChatPanel> panel;
  std::optional<glaze::Subscription> redraw;  // the panel's notifications redraw this root
  glaze::AnyElement render(glaze::Window&, glaze::Context<PanelRoot>& cx) {
    std::optional<glaze::AnyElement> drawn;
    (void)panel.update(cx.app(), [&](chat::ChatPanel& p, glaze::Context<chat::ChatPanel>& pcx) {
      drawn = render_chat_panel(p, pcx);
    });
    return glaze::into_any_element(glaze::div().size_full().bg(halvo::theme::grey(0.09f, 1)).child(
        drawn ? std::move(*drawn) : glaze::into_any_element(glaze::div())));
  }
};

TEST(TranscriptScreenshot, ChatPanelMainScreenMatchesItsGolden) {
  halvo::testing::TempDir dir;
  // Carries the panel from the opening callback to the readiness check. It is filled as soon as
  // the panel exists, and the check dereferences it, so the opening callback has to run first.
  std::optional<glaze::Entity<chat::ChatPanel>> hosted;
  auto shot = settled_screenshot(
      320, 300,
      [&](glaze::App& app, const glaze::WindowOptions& options) {
        auto panel = chat::new_chat_panel(app, dir.path(), [](std::string_view) { return std::optional<std::string>(); });
        hosted = panel;
        panel.update(app, [](chat::ChatPanel& p, glaze::Context<chat::ChatPanel>&) {
          chat::Conversation conversation;
          conversation.title = "t";
          conversation.conversation_namespace = p.connection_namespace;
          conversation.configuration.name = "Planner";
          chat::ChatMessage question;
          question.role = chat::ChatRole::user;
          question.content = "Plan a day in Évora.";
          chat::ChatMessage answer;
          answer.role = chat::ChatRole::assistant;
          // A level 3 heading, which block_body sizes at 18 px, and a numbered list, neither of
          // which the conversation golden contains.
          answer.content = "### Morning\n\n1. Temple\n2. Cathedral";
          conversation.messages = {question, answer};
          p.store.conversations["k"] = chat::SharedRecord<chat::Conversation>(std::move(conversation));
          p.store.selected = "k";
          p.notice = "Reply completed.";
          // Called last, once the conversation, the selection and the notice are all in the panel.
          p.save_conversations();
        });
        auto handle = glaze::Window::open<PanelRoot>(app, options, [&](glaze::Window&, glaze::App& app) {
          return app.new_entity<PanelRoot>([&](glaze::Context<PanelRoot>& cx) {
            PanelRoot root{panel, std::nullopt};
            // The subscription is stored in the root, so it lasts as long as the view it redraws.
            root.redraw = cx.observe(panel, [](PanelRoot&, glaze::Entity<chat::ChatPanel>, glaze::Context<PanelRoot>& cx) {
              cx.notify();
            });
            return root;
          });
        });
        EXPECT_TRUE(handle) << handle.error().describe();
        return handle.has_value();
      },
      [&](glaze::App& app) {
        // Being idle is not enough: nothing is running before the first rebuild starts either, so
        // the rendered revision must also equal the current one. In the same way no avatar is
        // pending before one has been asked for, hence the check that the store already holds one.
        return hosted->update(app, [](chat::ChatPanel& p, glaze::Context<chat::ChatPanel>&) {
          // The header's avatar is drawn off the main thread: the shot waits for it.
          return !p.transcript.running() && p.transcript.rendered_revision() == p.transcript_revision() &&
                 p.avatars.size() > 0 && !p.avatars.pending;
        });
      });
  expect_matches_golden("chat_panel", shot);
}

TEST(TranscriptScreenshot, RecipientChooserMatchesItsGolden) {
  halvo::testing::TempDir dir;
  auto shot = settled_screenshot(240, 200, [&](glaze::App& app, const glaze::WindowOptions& options) {
    auto panel = chat::new_chat_panel(app, dir.path(), [](std::string_view) { return std::optional<std::string>(); });
    // The chooser is opened before the window exists, so the first frame already shows it and the
    // root needs no subscription to the panel.
    panel.update(app, [](chat::ChatPanel& p, glaze::Context<chat::ChatPanel>&) { p.recipient_chooser_open = true; });
    auto handle = glaze::Window::open<PanelRoot>(app, options, [&](glaze::Window&, glaze::App& app) {
      return app.new_entity<PanelRoot>([&](glaze::Context<PanelRoot>&) { return PanelRoot{panel, std::nullopt}; });
    });
    EXPECT_TRUE(handle) << handle.error().describe();
    return handle.has_value();
  });
  expect_matches_golden("recipient_chooser", shot);
}

}  // namespace
}  // namespace halvo::ui::chat_view
