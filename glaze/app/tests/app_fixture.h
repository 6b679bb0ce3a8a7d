/*
 * Gives the tests an App to borrow for one callback at a time, and a shared log of strings in
 * which windows, guards and listeners leave their order of events. AppTest keeps the platform and
 * the cell apart, so a test can drop the application and still drive the platform. Window answers
 * the core's virtual calls from plain fields that a test sets, or just logs them.
 */
#pragma once
// A headless application over the test platform, and a minimal window for the window paths.

#include <memory>
#include <string>
#include <vector>

#include "glaze/app/app.h"
#include "glaze/app/context.h"
#include "testing/glaze/test_platform.h"

namespace glaze {

// The core's view of a window is all these tests need.
class Window : public WindowBase {
 public:
  explicit Window(std::shared_ptr<std::vector<std::string>> log) : log(std::move(log)) {}
  // The log is shared, so this entry can still be read after the window is gone. It is used
  // without a check, so a window needs a non-null log.
  ~Window() override { log->push_back("window destroyed"); }
  Window& as_window() override { return *this; }
  bool has_root_view() const override { return !root.is_none(); }
  AnyEntity root_entity() const override { return root; }
  void refresh_unconditionally() override { log->push_back("refresh"); }
  void dispatch_action(std::unique_ptr<Action> action, App&) override {
    log->push_back("window action " + std::string(action->name()));
  }
  bool can_dispatch_action(const Action& action, App&) override { return handles == action.type_identity(); }
  void draw(App&) override { log->push_back("draw"); }
  void appearance_changed(App&) override { log->push_back("appearance"); }

  std::shared_ptr<std::vector<std::string>> log;
  AnyEntity root;
  TypeId handles;
};

}  // namespace glaze

namespace glaze::test {

struct Counter {
  int value = 0;
};

struct Changed {
  int value = 0;
};

// Records its destruction, and on which thread, into a shared log.
struct DropGuard {
  explicit DropGuard(std::shared_ptr<std::vector<std::string>> log, std::string name)
      : log(std::move(log)), name(std::move(name)) {}
  // Moving takes the log pointer and leaves the source with a null one, which its destructor
  // checks. A guard moved twice therefore still logs once.
  DropGuard(DropGuard&& other) noexcept : log(std::move(other.log)), name(std::move(other.name)) {}
  ~DropGuard() {
    if (log) log->push_back(name + " dropped");
  }
  std::shared_ptr<std::vector<std::string>> log;
  std::string name;
};

class AppTest {
 public:
  AppTest() : platform(std::make_shared<testing::TestPlatform>()), cell(App::create(platform)) {}

  template <typename F>
  decltype(auto) with(F&& f) {
    // The borrow lasts until f has returned, so calls that need the application unborrowed must
    // come after with().
    auto borrow = cell->borrow_mut();
    return f(borrow.app());
  }
  testing::TestDispatcher& dispatcher() { return *platform->dispatcher(); }
  void run_until_parked() { dispatcher().run_until_parked(); }

  Entity<Counter> new_counter(int value = 0) {
    return with([&](App& app) { return app.new_entity<Counter>([&](Context<Counter>&) { return Counter{value}; }); });
  }

  // Declared before the cell because members are initialised in this order and App::create needs
  // the platform.
  std::shared_ptr<testing::TestPlatform> platform;
  std::shared_ptr<AppCell> cell;
  std::shared_ptr<std::vector<std::string>> log = std::make_shared<std::vector<std::string>>();
};

}  // namespace glaze::test
