// The Cubbo extraction view's and the micro-VM view's controls (element id, label, action text,
// disabled) and status lines across the panel states, and both views drawn over real panels.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "glaze/elements/div.h"

#include "testing/glaze/memory_atlas.h"
#include "testing/glaze/window_fixture.h"
#include "testing/temp_dir.h"
#include "ui/cubbo/cubbo_view.h"
#include "ui/cubbo/microvm/microvm_view.h"

namespace halvo::ui::cubbo {
namespace {
namespace views_test {

using halvo::cubbo::Operation;
using halvo::cubbo::OperationState;
using halvo::cubbo::Receipt;

// The two ids differ only in their last digits, so a status line that swapped them would fail the
// comparison.
const char* kRequest = "00000000-0000-4000-8000-000000000001";
const char* kOperation = "00000000-0000-4000-8000-0000000000aa";

// Without a state the receipt has no operation, which is how the rows below model a page still
// being submitted or refused.
Receipt receipt(std::optional<OperationState> state = std::nullopt) {
  Receipt r;
  r.request_id = *Uuid::parse(kRequest);
  r.url = "https://example.com/a";
  if (state) {
    Operation op;
    op.id = *Uuid::parse(kOperation);
    op.state = *state;
    // Only a completed operation carries a page; the other states leave the result empty.
    if (*state == OperationState::completed) op.result = halvo::cubbo::Page{"https://example.com/a", "", "# A\n", false};
    r.operation = op;
  }
  return r;
}

// The enabled controls' names, in drawing order.
std::vector<std::string> enabled(const std::vector<CubboControl>& controls) {
  // Cuts the fixed prefix by length, so "cubbo.action.back" becomes "back". An id shorter than the
  // prefix would make substr throw, so this suits only the extraction view's controls.
  std::vector<std::string> out;
  for (const auto& c : controls)
    if (!c.disabled) out.push_back(c.element_id.substr(std::string("cubbo.action.").size()));
  return out;
}

TEST(CubboExtractionView, AnIdlePanelWithoutAReceiptOffersExtract) {
  CubboViewInput in;
  // A revision other than the default shows that it is copied into each action text, as in
  // "12:back".
  in.revision = 12;
  // The whole list is compared, so order, labels and the disabled flag are fixed along with the
  // ids. Stop and resume are drawn but disabled, as nothing is running and there is no receipt.
  const std::vector<CubboControl> golden = {
      {"cubbo.action.back", "Back", "12:back", false},
      {"cubbo.action.microvms", "MicroVMs", "12:microvms", false},
      {"cubbo.action.extract", "Extract", "12:extract", false},
      {"cubbo.action.stop", "Stop waiting", "12:stop", true},
      {"cubbo.action.resume", "Resume receipt", "12:resume", true},
      {"cubbo.action.restore", "Restore latest", "12:restore", false},
      {"cubbo.action.javascript", "JavaScript: off", "12:javascript", false},
  };
  EXPECT_EQ(cubbo_controls(in), golden);
  EXPECT_EQ(cubbo_status_line(in), kCubboHint);
  in.javascript = true;
  // Index 6 is the JavaScript toggle, the last entry above; a control inserted before it would
  // shift this index.
  EXPECT_EQ(cubbo_controls(in)[6].label, "JavaScript: on");
}

TEST(CubboExtractionView, ControlsAndStatusFollowTheReceipt) {
  const std::string request = fmt::format("Request {}", kRequest);
  const std::string operation = fmt::format("Request {} · Operation {}", kRequest, kOperation);
  // The input is filled by position: the revision first, then flags, then the receipt. The second
  // value is on in the submitting, extracting and restoring rows, the third in the saving row.
  struct Case {
    const char* what;
    CubboViewInput in;
    std::vector<std::string> enabled;
    std::string status;
  };
  auto refused = receipt();
  // The rejection sits on a receipt without an operation, so there is nothing to resume and
  // extract is offered again.
  refused.rejection = "pending_limit";
  // The operation is still dispatched, yet the stopped wording must win over "Extracting page…",
  // and resume is offered in place of extract.
  auto stopped = receipt(OperationState::dispatched);
  stopped.waiting_stopped = true;
  // Extract and resume are never enabled together: an unsettled receipt must be reconciled before
  // another page is submitted. Stop is enabled only in the rows that are under way, and back and
  // microvms in every row. While saving, copy stays but extract, restore, javascript and save drop
  // out.
  const Case cases[] = {
      {"submitting", {1, true, false, false, receipt()}, {"back", "microvms", "stop"}, "Submitting page… " + request},
      {"refused", {1, false, false, false, refused}, {"back", "microvms", "extract", "restore", "javascript"},
       "The gateway refused this submission; no extraction was accepted. You may correct the issue and submit another "
       "page. " + request},
      {"waiting stopped", {1, false, false, false, stopped}, {"back", "microvms", "resume", "restore", "javascript"},
       "Waiting stopped; remote outcome is not confirmed. Resume to reconcile this receipt. " + operation},
      {"extracting", {1, true, false, false, receipt(OperationState::dispatched)}, {"back", "microvms", "stop"},
       "Extracting page… " + operation},
      {"uncertain", {1, false, false, false, receipt(OperationState::uncertain)},
       {"back", "microvms", "resume", "restore", "javascript"}, "Worker outcome uncertain; reconciling… " + operation},
      {"failed", {1, false, false, false, receipt(OperationState::failed)},
       {"back", "microvms", "extract", "restore", "javascript"}, "Extraction failed. " + operation},
      {"completed", {1, false, false, false, receipt(OperationState::completed)},
       {"back", "microvms", "extract", "restore", "javascript", "copy", "save"}, "Extraction completed. " + operation},
      {"completed while saving", {1, false, true, false, receipt(OperationState::completed)}, {"back", "microvms", "copy"},
       "Extraction completed. " + operation},
      {"restoring", {1, true, false, false, std::nullopt}, {"back", "microvms", "stop"}, std::string(kCubboHint)},
  };
  for (const auto& c : cases) {
    // The row's name is printed on failure, since the loop reports the same line for each case.
    EXPECT_EQ(enabled(cubbo_controls(c.in)), c.enabled) << c.what;
    EXPECT_EQ(cubbo_status_line(c.in), c.status) << c.what;
  }
}

TEST(CubboMicroVmView, ControlsFollowTheProviderAndTheDestroyStep) {
  using microvm::ListedBox;
  using microvm::MicroVmControl;
  using microvm::MicroVmViewInput;
  using microvm::ProviderReadiness;
  // A default input has no provider report and revision 0, so only the three general controls
  // appear.
  MicroVmViewInput before;
  const std::vector<MicroVmControl> first = {{"cubbo-vm.action.back", "Back", "0:back", false},
                                             {"cubbo-vm.action.refresh", "Refresh", "0:refresh", false},
                                             {"cubbo-vm.action.stop", "Stop waiting", "0:stop", true}};
  EXPECT_EQ(microvm::microvm_controls(before), first);
  EXPECT_EQ(microvm::provider_line(before),
            "Refresh to inspect the installed provider. This panel never installs, starts or signs a worker automatically.");

  MicroVmViewInput busy;
  busy.revision = 3;
  busy.busy = true;
  // The form's 8 vCPU and 4GiB differ from the listed box's 2 vCPU and 1GiB, so a label taken from
  // the wrong source would show.
  busy.cpus = 8;
  busy.memory = "4GiB";
  // With a target set, the list holds the confirm and keep controls ahead of the box's own destroy
  // control.
  busy.destroy_target = "alpha";
  busy.report = microvm::ProviderReport{ProviderReadiness::ready, {}, std::nullopt, {ListedBox{"alpha", 2, "1GiB", {}}}};
  // While busy, only back and stop stay enabled. The box name ends both the element id and the
  // action text; "3:ask-destroy:alpha" has two colons, so the revision is what stands before the
  // first.
  const std::vector<MicroVmControl> golden = {
      {"cubbo-vm.action.back", "Back", "3:back", false},
      {"cubbo-vm.action.refresh", "Refresh", "3:refresh", true},
      {"cubbo-vm.action.stop", "Stop waiting", "3:stop", false},
      {"cubbo-vm.action.cpus", "8 vCPU", "3:cpus", true},
      {"cubbo-vm.action.memory", "4GiB", "3:memory", true},
      {"cubbo-vm.action.provision", "Provision", "3:provision", true},
      {"cubbo-vm.action.destroy", "Confirm destroy", "3:destroy", true},
      {"cubbo-vm.action.dismiss-destroy", "Keep box", "3:dismiss-destroy", true},
      {"cubbo-vm.action.destroy-alpha", "Destroy…", "3:ask-destroy:alpha", true},
  };
  EXPECT_EQ(microvm::microvm_controls(busy), golden);
  busy.busy = false;
  // The box's destroy control is the last in the list, hence back(); it was disabled only by the
  // busy flag.
  EXPECT_FALSE(microvm::microvm_controls(busy).back().disabled);
  // The box was listed without a state, which the line shows as "unknown".
  EXPECT_EQ(microvm::box_line(busy.report->boxes[0]), "alpha · 2 vCPU · 1GiB · unknown");
  EXPECT_EQ(microvm::box_line(ListedBox{"beta", 1, "512MiB", "running"}), "beta · 1 vCPU · 512MiB · running");

  MicroVmViewInput not_ready;
  // The two missing items must come out joined as "a, b" in the provider line.
  not_ready.report = microvm::ProviderReport{ProviderReadiness::not_ready, {"a", "b"}, std::nullopt, {}};
  EXPECT_TRUE(microvm::provider_line(not_ready).starts_with("Optional installed provider is not ready: a, b. Native artifacts are"));
  EXPECT_EQ(microvm::microvm_controls(not_ready).size(), 3u);  // no form without a ready provider
}

// Both views drawn over real panels, the micro-VM one after a Refresh on this platform.
struct CubboViewsDrawn : ::testing::Test, glaze::test::WindowTest {};

TEST_F(CubboViewsDrawn, TheViewsDrawOverRealPanels) {
  halvo::testing::TempDir home;
  // Neither panel needs a live service to be drawn: this one is created with a null first
  // argument, the other over a temporary home.
  auto cubbo = with([](glaze::App& app) { return CubboPanel::create(app, nullptr, false, 0); });
  auto vm = with([&](glaze::App& app) { return *microvm::MicroVmPanel::create(app, home.path(), false, 0); });
  // Builds the text from the panel's current revision, so the refresh cannot be refused as stale.
  auto act = [&](std::string_view name) {
    return with([&](glaze::App& app) {
      return vm.update(app, [&](microvm::MicroVmPanel& p, glaze::Context<microvm::MicroVmPanel>& cx) {
        return p.handle_named_action(fmt::format("{}:{}", p.revision(), name), cx);
      });
    });
  };
  EXPECT_EQ(act("refresh"), std::nullopt);
  // The refresh has only been started; the report that provider_line() reads is there once the
  // dispatcher has run dry.
  platform->dispatcher()->run_until_parked();
  // Only the first 35 characters are compared, exactly the length of the expected text; what
  // follows them is left open.
  EXPECT_EQ(with([&](glaze::App& app) { return microvm::provider_line(microvm::microvm_view_input(vm.read(app))); }).substr(0, 35),
            "The native optional Dunmo provider ");
  int drawn = 0;
  // The atlas has to be in place before open(), which is where drawing starts.
  platform->window_atlas = std::make_shared<glaze::testing::MemoryAtlas>();
  open([&](glaze::Window& window, glaze::App& app) -> glaze::AnyElement {
    ++drawn;
    // The placeholders give both variables a value before the updates, because each view can be
    // rendered only inside its own panel's update, where its context exists.
    glaze::AnyElement left = glaze::into_any_element(glaze::div());
    glaze::AnyElement right = glaze::into_any_element(glaze::div());
    cubbo.update(app, [&](CubboPanel& p, glaze::Context<CubboPanel>& cx) { left = render_cubbo_panel(p, window, cx); });
    vm.update(app, [&](microvm::MicroVmPanel& p, glaze::Context<microvm::MicroVmPanel>& cx) {
      right = microvm::render_microvm_panel(p, window, cx);
    });
    return glaze::into_any_element(glaze::div().size_full().flex_row().child(std::move(left)).child(std::move(right)));
  });
  // Without this count the test would pass even if the draw callback had never run.
  EXPECT_GT(drawn, 0);
}

}  // namespace views_test
}  // namespace
}  // namespace halvo::ui::cubbo
