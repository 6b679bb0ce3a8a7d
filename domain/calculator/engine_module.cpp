// The calculator engine (libqalculate) is one global, thread-unsafe object that is slow to load,
// so it lives on one thread of its own: definitions are loaded once, and every evaluation starts
// from the same state (rates set from the caller's table, messages cleared, relations restored).
//
// As shipped, the engine can run shell commands, read and write files and fetch rates over the
// network. Every line typed into the launcher reaches it, so those functions are switched off
// after loading, and rates come only from the caller's table.

#include <libqalculate/qalculate.h>

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "domain/calculator/calculator.h"
#include "domain/calculator/engine_module.h"
#include "foundation/thread_name.h"

namespace halvo::calculator {
namespace {

constexpr int kEvaluationTimeLimitMs = 40;
constexpr std::size_t kMaxWaitingEvaluations = 64;
constexpr auto kEngineAnswerDeadline = std::chrono::seconds(30);
constexpr std::string_view kEngineThreadName = "halvo-calculator";

// Functions that reach outside the calculation: processes, files, plots and the RPN registers.
// The engine prints its timeout or abort text once per interrupted part of the expression
// ("timed outtimed out" for a factorisation), and each such text is that failure.
bool only_repeats(std::string_view text, std::string_view unit) {
  if (unit.empty() || text.empty() || text.size() % unit.size() != 0) return false;
  for (std::size_t at = 0; at < text.size(); at += unit.size())
    if (text.substr(at, unit.size()) != unit) return false;
  return true;
}

constexpr std::string_view kConfinedFunctions[] = {"command", "plot", "load", "export", "save", "register", "stack"};

struct Job {
  std::string expression;
  ExchangeRateTable rates;  // the engine's own copy for this evaluation
  std::promise<Result<std::string>> answer;
};

struct CurrencyUnit {
  AliasUnit* unit;
  std::string code;
  std::string shipped_relation;
};

class Engine {
 public:
  Engine() = default;
  ~Engine() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  Result<std::string> evaluate(std::string_view expression, const ExchangeRateTable& rates) {
    auto job = std::make_unique<Job>();
    job->expression = std::string(expression);
    job->rates = rates;
    auto answer = job->answer.get_future();
    {
      std::lock_guard lock(mutex_);
      if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
      if (queue_.size() >= kMaxWaitingEvaluations)
        return fail(fmt::format("The calculator is busy: at most {} evaluations may wait.", kMaxWaitingEvaluations));
      queue_.push_back(std::move(job));
    }
    wake_.notify_one();
    if (answer.wait_for(kEngineAnswerDeadline) != std::future_status::ready)
      return fail(fmt::format("The calculator engine did not answer within {} seconds.",
                              kEngineAnswerDeadline.count()));
    return answer.get();
  }

 private:
  void run() {
    set_current_thread_name(kEngineThreadName);
    load();
    for (;;) {
      std::unique_ptr<Job> job;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (stopping_) {
          for (auto& waiting : queue_) waiting->answer.set_value(fail("The calculator engine stopped."));
          queue_.clear();
          return;
        }
        job = std::move(queue_.front());
        queue_.pop_front();
      }
      job->answer.set_value(evaluate_now(*job));
    }
  }

  void load() {
    new Calculator(true);  // the engine keeps itself in the global ::calculator
    ::calculator->setExchangeRatesWarningEnabled(false);
    // The packaged rate files only create the currency units; their values are replaced from the
    // caller's table before every evaluation. Nothing here downloads rates.
    ::calculator->loadExchangeRates();
    ::calculator->loadGlobalDefinitions();
    for (auto name : kConfinedFunctions) {
      while (MathFunction* function = ::calculator->getActiveFunction(std::string(name))) function->setActive(false);
    }
    euro_ = ::calculator->getUnitById(UNIT_ID_EURO);
    for (Unit* unit : ::calculator->units) {
      if (unit == euro_ || unit->subtype() != SUBTYPE_ALIAS_UNIT || !unit->isCurrency()) continue;
      auto* alias = static_cast<AliasUnit*>(unit);
      if (alias->firstBaseUnit() != euro_) continue;
      currencies_.push_back(CurrencyUnit{alias, alias->referenceName(), alias->expression()});
    }
    // Unknown words are errors, and a word is never split into single-letter units, so a name
    // that is not defined (or switched off) is reported as such instead of read as c·o·m·m·a·n·d.
    evaluation_.parse_options.limit_implicit_multiplication = true;
    evaluation_.parse_options.unknowns_enabled = false;
    // One unit in a conversion answer ("3.1068560 mi"), not a sum of mixed units.
    evaluation_.mixed_units_conversion = MIXED_UNITS_CONVERSION_NONE;
    print_ = default_print_options;
    print_.interval_display = INTERVAL_DISPLAY_SIGNIFICANT_DIGITS;
    print_.use_unicode_signs = true;
    for (auto* item : ::calculator->variables) loaded_items_.push_back({item, item->isActive()});
    for (auto* item : ::calculator->functions) loaded_items_.push_back({item, item->isActive()});
    for (auto* item : ::calculator->units) loaded_items_.push_back({item, item->isActive()});
    loaded_counts_ = counts();
    ::calculator->clearMessages();
  }

  std::array<std::size_t, 3> counts() const {
    return {::calculator->variables.size(), ::calculator->functions.size(), ::calculator->units.size()};
  }

  // An assignment ("x := 5", "f(x) := x^2") defines items and may hide loaded ones; remove what
  // it added and bring back what it hid, so the next line starts from the loaded definitions.
  void restore_definitions() {
    if (counts() == loaded_counts_) return;
    while (::calculator->variables.size() > loaded_counts_[0]) ::calculator->variables.back()->destroy();
    while (::calculator->functions.size() > loaded_counts_[1]) ::calculator->functions.back()->destroy();
    while (::calculator->units.size() > loaded_counts_[2]) ::calculator->units.back()->destroy();
    for (auto& [item, active] : loaded_items_)
      if (item->isActive() != active) item->setActive(active);
  }

  // The currency a unit is counted in: the alias of the euro at the root of its chain.
  Unit* currency_of(Unit* unit) const {
    while (unit != euro_ && unit->subtype() == SUBTYPE_ALIAS_UNIT) {
      Unit* base = static_cast<AliasUnit*>(unit)->firstBaseUnit();
      if (base == euro_) return unit;
      unit = base;
    }
    return unit;
  }

  void collect_currencies(const MathStructure& node, std::vector<Unit*>& found) const {
    if (node.isUnit() && node.unit() != nullptr && node.unit()->isCurrency()) found.push_back(currency_of(node.unit()));
    for (std::size_t i = 0; i < node.size(); ++i) collect_currencies(node[i], found);
  }

  // The engine's rate questions answered from the table: which currencies the line uses.
  Status check_rates(const std::string& expression, const ExchangeRateTable& rates) {
    std::string from = expression;
    std::string to;
    ::calculator->separateToExpression(from, to, evaluation_, true);
    std::vector<Unit*> used;
    collect_currencies(::calculator->parse(from, evaluation_.parse_options), used);
    if (!to.empty()) collect_currencies(::calculator->parse(to, evaluation_.parse_options), used);
    ::calculator->clearMessages();
    for (Unit* unit : used) {
      if (unit == euro_) continue;
      HALVO_TRY_STATUS(rates.rate(unit->referenceName()));
    }
    return {};
  }

  void apply_rates(const ExchangeRateTable& rates) {
    auto base = rates.rate("EUR");
    double euro_rate = base ? *base : 1.0;
    for (auto& currency : currencies_) {
      auto rate = rates.rate(currency.code);
      if (rate) currency.unit->setExpression(fmt::format("{:.17g}", euro_rate / *rate));
    }
  }

  void restore_rates() {
    for (auto& currency : currencies_)
      if (currency.unit->expression() != currency.shipped_relation) currency.unit->setExpression(currency.shipped_relation);
  }

  Result<std::string> evaluate_now(const Job& job) {
    ::calculator->clearMessages();
    if (auto checked = check_rates(job.expression, job.rates); !checked) return fail(checked.error());
    apply_rates(job.rates);
    std::string text = ::calculator->calculateAndPrint(job.expression, kEvaluationTimeLimitMs, evaluation_, print_);
    restore_rates();
    restore_definitions();
    std::optional<std::string> error;
    for (const std::string& interrupted : {::calculator->timedOutString(), ::calculator->abortedMessage()})
      if (!error && only_repeats(text, interrupted)) error = interrupted;
    while (CalculatorMessage* message = ::calculator->message()) {
      if (!error && message->type() == MESSAGE_ERROR) error = message->message();
      ::calculator->nextMessage();
    }
    ::calculator->clearMessages();
    if (error) return fail(*error);
    if (text.size() > kMaxResultBytes) return fail(std::string(kResultTooLong));
    return text;
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::unique_ptr<Job>> queue_;
  bool stopping_ = false;
  std::thread thread_;
  // Owned by the engine thread only.
  Unit* euro_ = nullptr;
  std::vector<CurrencyUnit> currencies_;
  std::vector<std::pair<ExpressionItem*, bool>> loaded_items_;
  std::array<std::size_t, 3> loaded_counts_{};
  EvaluationOptions evaluation_ = default_user_evaluation_options;
  PrintOptions print_;
};

Engine& engine() {
  static Engine instance;
  return instance;
}

}  // namespace

}  // namespace halvo::calculator

// The module's one export; the runtime has bounded the expression already.
extern "C" __attribute__((visibility("default"))) halvo::Result<std::string> halvo_calculator_evaluate(
    std::string_view expression, const halvo::calculator::ExchangeRateTable& rates) {
  return halvo::calculator::engine().evaluate(expression, rates);
}

static_assert(std::is_same_v<decltype(&halvo_calculator_evaluate), halvo::calculator::EngineEvaluate>,
              "the module's export must match what the runtime resolves");
