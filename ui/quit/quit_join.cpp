/*
 * Puts the steps of quitting to the program's joins, each asked only about the steps it says it
 * answers. The joins keep the order they were given in, and every walk follows it. Questions stop
 * at the first join that settles them, while asynchronous work runs one join at a time and stops
 * at the first sentence, which stands for a failure.
 */
#include "ui/quit/quit_join.h"

#include <array>

namespace halvo::quit {

namespace {

// Indexed by the value of QuitStep, so the order must match the enumeration: value 1 reads "spoken
// reply". A missing entry would still compile and leave an empty name at the end.
constexpr std::array<std::string_view, kQuitStepCount> kNames{
    "notes creation",          "spoken reply",         "account-library operation", "note audio",
    "Notes paste",             "Quicklink launch",     "reviewed command",          "tool update",
    "Calculator history",      "plugins",              "document recovery check",   "capture or note save",
    "capture drafts",          "scheduler suspension", "surface task",              "account-library check",
    "Projects owner",          "auxiliary panels",     "dictation pane",            "Settings",
    "Symbols",                 "System assignments",   "Music",                     "capture",
    "chat dictation",          "document",             "chat",                      "private pages",
    "Display",                 "accessibility",        "resumption",                "scheduler resumption",
    "Projects resumption",     "last note audio",      "last native insertions",    "last dictation recovery",
    "last account library",    "last scheduler",       "last Projects owner",       "last auxiliary panels",
    "last accessibility",      "last capture",         "last document",             "last System assignments",
    "last Symbols",            "last Music",           "last Display",              "last source policy",
    "last semantic worker"};

}  // namespace

// A value beyond the table gives "unknown" instead of reading past the array.
std::string_view quit_step_name(QuitStep step) {
  const auto n = static_cast<std::size_t>(step);
  return n < kNames.size() ? kNames[n] : std::string_view("unknown");
}

QuitSteps required_quit_steps() { return QuitSteps().set(); }

JoinWalk::JoinWalk(std::vector<std::shared_ptr<QuitJoin>> joins) : joins_(std::move(joins)) {}

// The union over all joins; a step whose bit stays clear has no join to answer it.
QuitSteps JoinWalk::answered() const {
  QuitSteps all;
  for (const auto& join : joins_) all |= join->answers();
  return all;
}

// Joins after the first true are not asked. False can also mean that no join answers the step.
bool JoinWalk::any(QuitStep step, const std::function<bool(QuitJoin&)>& ask) const {
  for (const auto& join : joins_)
    if (join->answers().test(static_cast<std::size_t>(step)) && ask(*join)) return true;
  return false;
}

void JoinWalk::each(QuitStep step, const std::function<void(QuitJoin&)>& act) const {
  for (const auto& join : joins_)
    if (join->answers().test(static_cast<std::size_t>(step))) act(*join);
}

// Nullopt covers both a step nobody answers and one where no join had anything to say.
Sentence JoinWalk::first(QuitStep step, const std::function<Sentence(QuitJoin&)>& ask) const {
  for (const auto& join : joins_)
    if (join->answers().test(static_cast<std::size_t>(step)))
      if (auto sentence = ask(*join)) return sentence;
  return std::nullopt;
}

namespace {

// The joins of one step, each started once the one before has ended, until one fails.
struct Turns {
  std::vector<std::shared_ptr<QuitJoin>> joins;
  // Kept in shared state because a join may finish long after in_turn has returned.
  std::function<void(QuitJoin&, Done)> start;
  Done done;
};

// An empty list succeeds at once. With joins A, B and C where B reports a sentence, done receives
// it and C is never started. Each join must call its callback exactly once: without a call the
// walk never ends, and a second call would start the next join again.
void next_turn(std::shared_ptr<Turns> turns, std::size_t at) {
  if (at == turns->joins.size()) return turns->done(std::nullopt);
  auto join = turns->joins[at];
  turns->start(*join, [turns, at](Sentence s) {
    if (s) return turns->done(std::move(s));
    next_turn(turns, at + 1);
  });
}

}  // namespace

// The joins are picked once, before the first starts, and held by shared pointers, so the walk no
// longer depends on this object.
void JoinWalk::in_turn(QuitStep step, std::function<void(QuitJoin&, Done)> start, Done done) const {
  auto turns = std::make_shared<Turns>();
  for (const auto& join : joins_)
    if (join->answers().test(static_cast<std::size_t>(step))) turns->joins.push_back(join);
  turns->start = std::move(start);
  turns->done = std::move(done);
  next_turn(std::move(turns), 0);
}

// For joins that cannot fail: each completion is passed on as "no sentence", so every join gets
// its turn and done has nothing to report.
void JoinWalk::in_turn_plain(QuitStep step, std::function<void(QuitJoin&, std::function<void()>)> start,
                             std::function<void()> done) const {
  in_turn(
      step,
      [start = std::move(start)](QuitJoin& join, Done next) { start(join, [next = std::move(next)] { next(std::nullopt); }); },
      [done = std::move(done)](Sentence) { done(); });
}

}  // namespace halvo::quit
