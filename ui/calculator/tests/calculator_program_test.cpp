// The Calculator viewer in the program itself, on a private X server with the software Vulkan
// driver, with the bank's feed on a loopback HTTPS server of the test's own authority: the
// Plugins entry opens the viewer, a currency conversion refreshes the rates (stored as the
// rates file) and shows the feed's date, Enter copies the result into the real clipboard and
// the saved history, and Ctrl+Q quits.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/calculator_rates/rate_feed.h"
#include "platform/calculator_rates/tests/rate_document_fixture.h"
#include "testing/chat_server/chat_server.h"
#include "testing/chat_server/test_certificates.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"
#include "testing/wait_for.h"
#include "testing/xvfb/workspace_program.h"

namespace halvo::calculator {
namespace {

using namespace std::chrono_literals;
using halvo::testing::ChatServer;
using halvo::testing::ScriptedResponse;

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(CalculatorProgram, ConvertsWithTheFeedsRatesAndCopiesTheResult) {
  if (::access("/usr/bin/tesseract", X_OK) != 0) GTEST_SKIP() << "tesseract is not installed";
  halvo::testing::TempDir root;
  const char* host = "rates.test";
  auto certificates = halvo::testing::make_test_certificates(root.path(), {host});
  ChatServer bank{halvo::testing::TlsIdentity{certificates.certificate_file, certificates.key_file}};
  bank.route("GET", std::string(kRateDocumentPath), [](const halvo::testing::ServerRequest&) {
    ScriptedResponse response;
    response.headers = {{"Content-Type", "text/xml"}};
    response.pieces = {{testing::rate_document("2026-12-14", {{"USD", "1.2500"}, {"GBP", "0.8000"}}), {}, {}}};
    return response;
  });
  halvo::testing::WorkspaceProgram program(
      {.root = std::filesystem::path(root.path()),
       .env = {{"HALVO_EXCHANGE_RATE_HOST", fmt::format("{}:{}", host, bank.port())},
               {"HALVO_EXCHANGE_RATE_CA_BUNDLE", certificates.ca_file},
               {"HALVO_EXCHANGE_RATE_PIN", fmt::format("{}:{}:127.0.0.1", host, bank.port())}}});
  ASSERT_TRUE(program.shown()) << program.errors();
  ASSERT_EQ(program.open_from_plugins("calculator", "calculator-plugins"), "");
  // Typing waits for the viewer's own field: keys sent before it opens go to the Plugins search.
  // Once the viewer is shown, its empty field's placeholder is the word to look for (the caret
  // over its first letter reads as another).
  ASSERT_TRUE(halvo::testing::wait_for(
      [&] { return program.receipt().find(R"("auxiliary": "Calculator")") != std::string::npos; }, 60s))
      << program.receipt();
  ASSERT_TRUE(program.window_shows("alculator", "calculator-open", 60s)) << program.window_text("calculator-open");

  program.type("10 usd to eur");
  ASSERT_TRUE(program.window_shows("8.00 EUR", "calculator-converted")) << program.window_text("calculator-converted");
  EXPECT_TRUE(program.window_shows("ECB reference rates", "calculator-rates")) << program.window_text("calculator-rates");
  EXPECT_TRUE(program.window_shows("2026-12-14", "calculator-rates-date")) << program.window_text("calculator-rates-date");
  EXPECT_EQ(bank.request_count(), 1u);
  const std::filesystem::path folder = program.state() / "Calculator";
  EXPECT_NE(read_file(folder / "ecb-rates.json").find("\"reference_date\":\"2026-12-14\""), std::string::npos);

  program.key("Return");
  ASSERT_TRUE(halvo::testing::wait_for(
      [&] { return read_file(folder / "history.json").find("10 usd to eur") != std::string::npos; }, 30s, 100ms))
      << read_file(folder / "history.json");
  EXPECT_EQ(read_file(folder / "history.json"), R"([{"expression":"10 usd to eur","result":"8.00 EUR"}])");
  auto pasted = halvo::testing::run_program(
      "/usr/bin/xclip", {.args = {"-o", "-selection", "clipboard"}, .env = {{"DISPLAY", program.display()}}});
  EXPECT_EQ(pasted.out, "8.00 EUR");
  EXPECT_TRUE(program.quit()) << program.errors();
}

// Escape over the Calculator steps back to the Plugins view it was opened from, as Escape does
// over the Colors viewer: it left the Calculator open and minimized the whole window.
TEST(CalculatorProgram, EscapeClosesTheViewerBackToPlugins) {
  halvo::testing::TempDir root;
  halvo::testing::WorkspaceProgram program({.root = std::filesystem::path(root.path())});
  ASSERT_TRUE(program.shown()) << program.errors();
  ASSERT_EQ(program.open_from_plugins("calculator", "calculator-escape-plugins"), "");
  ASSERT_TRUE(halvo::testing::wait_for(
      [&] { return program.receipt().find(R"("auxiliary": "Calculator")") != std::string::npos; }, 60s))
      << program.receipt();
  program.type("2+2");
  program.key("Escape");
  std::string receipt;
  EXPECT_TRUE(halvo::testing::wait_for(
      [&] {
        receipt = program.receipt();
        return halvo::testing::receipt_member(receipt, "mode") == "plugins" &&
               receipt.find(R"("auxiliary": "Calculator")") == std::string::npos;
      },
      30s))
      << receipt;
  auto state = halvo::testing::run_program(
      "/usr/bin/xprop", {.args = {"-id", std::to_string(program.window()), "WM_STATE"}, .env = {{"DISPLAY", program.display()}}});
  EXPECT_EQ(state.out.find("Iconic"), std::string::npos) << state.out;
  EXPECT_TRUE(program.quit()) << program.errors();
}

// A factorisation the engine gives up on reads as the failure it is: the timeout is drawn once,
// with no "Copy" hint, and Enter keeps nothing of it (the engine writes its timeout text once per
// factor it gave up on, which once read as a result that Enter copied into the history).
TEST(CalculatorProgram, AFactorisationThatTimesOutShowsAFailureThatEnterDoesNotCopy) {
  if (::access("/usr/bin/tesseract", X_OK) != 0) GTEST_SKIP() << "tesseract is not installed";
  halvo::testing::TempDir root;
  halvo::testing::WorkspaceProgram program({.root = std::filesystem::path(root.path())});
  ASSERT_TRUE(program.shown()) << program.errors();
  ASSERT_EQ(program.open_from_plugins("calculator", "calculator-timeout-plugins"), "");
  ASSERT_TRUE(halvo::testing::wait_for(
      [&] { return program.receipt().find(R"("auxiliary": "Calculator")") != std::string::npos; }, 60s))
      << program.receipt();
  ASSERT_TRUE(program.window_shows("alculator", "calculator-timeout-open", 60s))
      << program.window_text("calculator-timeout-open");

  program.type("factor(2^1024 + 1)");
  std::string seen;
  ASSERT_TRUE(halvo::testing::wait_for(
      [&] {
        seen = program.window_text("calculator-timed-out");
        return seen.find("timed out") != std::string::npos;
      },
      60s, 200ms))
      << seen;
  EXPECT_EQ(seen.find("outtimed"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("Copy"), std::string::npos) << seen;

  // Enter over the failure copies nothing; the next expression's Enter shows it was taken.
  program.key("Return");
  program.key("ctrl+a");
  program.type("2+2");
  program.key("Return");
  const std::filesystem::path history = program.state() / "Calculator" / "history.json";
  ASSERT_TRUE(halvo::testing::wait_for([&] { return read_file(history).find("2+2") != std::string::npos; }, 30s, 100ms))
      << read_file(history);
  EXPECT_EQ(read_file(history), R"([{"expression":"2+2","result":"4"}])");
  EXPECT_TRUE(program.quit()) << program.errors();
}

}  // namespace
}  // namespace halvo::calculator
