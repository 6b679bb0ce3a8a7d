#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "domain/calculator/calculator.h"
#include "domain/calculator/engine_module.h"
#include "testing/temp_dir.h"

namespace halvo::calculator {
namespace {
namespace engine_test {

bool exists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

// The engine names the function in its message; otherwise the answer must be the one an
// unknown function gets.
std::string unknown_function_answer(std::string_view name, std::string_view argument) {
  auto answer = evaluate_expression(std::string(name) + "(\"" + std::string(argument) + "\")", {});
  EXPECT_FALSE(answer.has_value());
  std::string message = answer ? *answer : answer.error().message;
  auto at = message.find(name);
  if (at != std::string::npos) message.replace(at, name.size(), "NAME");
  return message;
}

TEST(CalculatorEngine, RunsNoCommandsAndTouchesNoFiles) {
  testing::TempDir dir;
  std::string marker = dir / "x";
  std::string readable = dir.write("data.csv", "1,2\n3,4\n");
  std::string exported = dir / "out.csv";
  std::string unknown = unknown_function_answer("zzqfunction", "touch " + marker);
  EXPECT_EQ(unknown_function_answer("command", "touch " + marker), unknown);
  EXPECT_EQ(unknown_function_answer("load", readable), unknown);
  EXPECT_EQ(unknown_function_answer("save", "x"), unknown);
  auto export_answer = evaluate_expression("export([1 2 3], \"" + exported + "\")", {});
  EXPECT_FALSE(export_answer.has_value());
  EXPECT_FALSE(exists(marker));
  EXPECT_FALSE(exists(exported));
}

TEST(CalculatorEngine, StartsEveryEvaluationFromTheLoadedDefinitions) {
  ASSERT_TRUE(evaluate_expression("zzvalue := 5", {}));
  EXPECT_FALSE(evaluate_expression("zzvalue + 1", {}).has_value());
  ASSERT_TRUE(evaluate_expression("pi := 3", {}));
  EXPECT_EQ(evaluate_expression("pi", {}).value().substr(0, 4), "3.14");
  ASSERT_TRUE(evaluate_expression("zzsquare(x) := x^2", {}));
  EXPECT_FALSE(evaluate_expression("zzsquare(3)", {}).has_value());
}

TEST(CalculatorEngine, StopsAHugeFactorialAtItsBound) {
  auto started = std::chrono::steady_clock::now();
  auto answer = evaluate_expression("10000000!", {});
  EXPECT_FALSE(answer.has_value());
  // The bound is 40 ms; this only proves the interrupt fires at all on a loaded machine.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  // The engine answers the next line as if nothing happened.
  EXPECT_EQ(evaluate_expression("2+2", {}).value(), "4");
}

TEST(CalculatorEngine, AnInterruptedFactorisationIsAFailure) {
  // The engine prints its timeout text once per interrupted factor search.
  auto answer = evaluate_expression("factor(2^1024 + 1)", {});
  ASSERT_FALSE(answer.has_value()) << *answer;
  EXPECT_EQ(answer.error().message, "timed out");
}

TEST(CalculatorEngine, TakesRatesOnlyFromTheCallersTable) {
  ExchangeRateTable first{{{"USD", 1.25}}};
  ExchangeRateTable second{{{"USD", 2.0}}};
  auto a = evaluate_expression("20 USD to EUR", first);
  auto b = evaluate_expression("20 USD to EUR", second);
  ASSERT_TRUE(a && b) << (a ? b.error().message : a.error().message);
  EXPECT_NE(a->find("16"), std::string::npos) << *a;
  EXPECT_NE(b->find("10"), std::string::npos) << *b;
  // A table whose base is not the euro still converts between its own currencies.
  ExchangeRateTable dollar_based{{{"EUR", 0.5}, {"GBP", 0.25}}};
  auto c = evaluate_expression("10 GBP to EUR", dollar_based);
  ASSERT_TRUE(c) << c.error().message;
  EXPECT_NE(c->find("20"), std::string::npos) << *c;
  auto missing = evaluate_expression("3 GBP + 2 EUR", first);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "Exchange rate unavailable for GBP");
  EXPECT_EQ(evaluate_expression("20 USD to EUR", {}).error().message, "Exchange rate unavailable for USD");
}

TEST(CalculatorEngine, BoundsItsInputAndServesManyThreads) {
  EXPECT_EQ(evaluate_expression(std::string(4097, '1'), {}).error().message, "Expression is too long.");
  std::vector<std::thread> threads;
  std::vector<std::string> answers(8);
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([i, &answers] { answers[i] = evaluate_expression(std::to_string(i) + "*3", {}).value_or("error"); });
  for (auto& t : threads) t.join();
  for (int i = 0; i < 8; ++i) EXPECT_EQ(answers[i], std::to_string(i * 3));
}

// The module is loaded only as the build made it; anything else at its place is refused before
// the loader maps a byte of it.
TEST(CalculatorEngineModule, LoadsOnlyTheModuleThisBuildMade) {
  testing::TempDir dir;
  std::string module = dir.write("libhalvo_calculator.so", "\x7f" "ELF not really a module");
  std::string link = dir / "link.so";
  ASSERT_EQ(::symlink(module.c_str(), link.c_str()), 0);
  struct Case {
    std::string path;
    std::string_view digest;
    std::string_view says;
  };
  const Case cases[] = {
      {module, "0000000000000000000000000000000000000000000000000000000000000000", "digest does not match"},
      {link, "", "Too many levels of symbolic links"},
      {dir / "missing.so", "", "No such file"},
      {dir.path(), "", "not a regular file"},
  };
  for (const auto& c : cases) {
    auto opened = open_engine_module(c.path, c.digest);
    ASSERT_FALSE(opened) << c.path;
    EXPECT_NE(opened.error().message.find("The calculator engine could not be loaded: "), std::string::npos);
    EXPECT_NE(opened.error().message.find(c.says), std::string::npos) << opened.error().message;
  }
}

}  // namespace engine_test
}  // namespace
}  // namespace halvo::calculator
