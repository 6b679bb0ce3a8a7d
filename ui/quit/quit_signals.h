#pragma once
// The desktop's way to end the program: SIGTERM (a logout, `kill`) and SIGHUP (the terminal that
// started it went away) each ask for the same ordered quit as Ctrl+Q, so a refused quit says why
// and a second signal takes the way out the refusal offers, as a second Ctrl+Q does.

#include <functional>
#include <memory>

#include "foundation/result.h"

namespace glaze {
class PlatformDispatcher;
}

namespace halvo::quit {

class QuitSignals {
 public:
  // Takes SIGTERM and SIGHUP from now on: `request` runs on the main thread's loop once for
  // every burst of them. One at a time in a process.
  static Result<std::shared_ptr<QuitSignals>> install(std::shared_ptr<glaze::PlatformDispatcher> dispatcher,
                                                      std::function<void()> request);
  // Gives the signals back to the handlers they had, and stops the reader.
  ~QuitSignals();
  QuitSignals(const QuitSignals&) = delete;
  QuitSignals& operator=(const QuitSignals&) = delete;

  struct State;

 private:
  explicit QuitSignals(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace halvo::quit
