/*
 * Turns SIGTERM and SIGHUP into a call of the request on the main thread. The handler writes one
 * byte to a pipe; a reader thread drains it and posts a RequestStep to the dispatcher. install
 * starts the reader before it hooks the signals, and the destructor undoes this in the opposite
 * order. The reader holds State by raw pointer, so State must outlive that thread.
 */
#include "ui/quit/quit_signals.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "foundation/thread_name.h"
#include "foundation/unique_fd.h"
#include "glaze/platform/dispatcher.h"

namespace halvo::quit {
namespace {

constexpr std::array<int, 2> kQuitSignals = {SIGTERM, SIGHUP};

// The pipe's writing end, for the handler; -1 while no QuitSignals is installed.
std::atomic<int> g_signal_pipe = -1;

void on_quit_signal(int) {
  // write may change errno, which the interrupted code may be about to read.
  const int saved = errno;
  const int fd = g_signal_pipe.load();
  const char byte = 1;
  // A full pipe already holds a request that the reader has still to see.
  if (fd >= 0) (void)::write(fd, &byte, 1);
  errno = saved;
}

std::string errno_text(const char* what) { return fmt::format("{}: {}", what, std::strerror(errno)); }

}  // namespace

struct QuitSignals::State {
  std::shared_ptr<glaze::PlatformDispatcher> dispatcher;
  // Queued steps hold this weakly, so a step that runs after State is gone does nothing.
  std::shared_ptr<std::function<void()>> request;
  UniqueFd read_end, write_end, stop;
  std::array<struct sigaction, kQuitSignals.size()> previous{};
  std::thread reader;
};

namespace {

// One burst of signals, run on the main thread while the QuitSignals that read it still exists.
struct RequestStep final : glaze::RunnableTarget {
  explicit RequestStep(std::weak_ptr<std::function<void()>> request) : request(std::move(request)) {}
  void run() override {
    // run and abandon each free the step, so only one of them may be called, and once.
    std::unique_ptr<RequestStep> self(this);
    if (auto r = request.lock()) (*r)();
  }
  void abandon() override { delete this; }
  std::weak_ptr<std::function<void()>> request;
};

void read_signals(QuitSignals::State* state) {
  set_current_thread_name("halvo-quit-signals");
  std::array<pollfd, 2> fds{pollfd{state->read_end.get(), POLLIN, 0}, pollfd{state->stop.get(), POLLIN, 0}};
  for (;;) {
    // The stop descriptor ends the wait: the owner's destructor writes it.
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Checked before the pipe, so a stop drops signals that are still unread.
    if (fds[1].revents != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    // Reads until the pipe is empty: 100 waiting bytes take reads of 64 and 36, then post one
    // step.
    std::array<char, 64> drained;
    bool any = false;
    while (::read(state->read_end.get(), drained.data(), drained.size()) > 0) any = true;
    if (any)
      state->dispatcher->dispatch_on_main_thread(
          glaze::Runnable(static_cast<glaze::RunnableTarget*>(new RequestStep(state->request))));
  }
}

}  // namespace

QuitSignals::QuitSignals(std::unique_ptr<State> state) : state_(std::move(state)) {}

Result<std::shared_ptr<QuitSignals>> QuitSignals::install(std::shared_ptr<glaze::PlatformDispatcher> dispatcher,
                                                          std::function<void()> request) {
  if (g_signal_pipe.load() >= 0) return fail("quit signals are already taken");
  auto state = std::make_unique<State>();
  state->dispatcher = std::move(dispatcher);
  state->request = std::make_shared<std::function<void()>>(std::move(request));
  int ends[2];
  // O_NONBLOCK lets the handler return when the pipe is full and ends the reader's drain loop when
  // it is empty; a blocking pipe would hang either one.
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return fail(errno_text("quit signal pipe"));
  state->read_end.reset(ends[0]);
  state->write_end.reset(ends[1]);
  state->stop.reset(::eventfd(0, EFD_CLOEXEC));
  if (!state->stop) return fail(errno_text("quit signal stop descriptor"));
  state->reader = std::thread(read_signals, state.get());
  // Stored before the handlers go in, so the first signal already finds the pipe.
  g_signal_pipe.store(state->write_end.get());
  struct sigaction action{};
  action.sa_handler = on_quit_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (std::size_t i = 0; i < kQuitSignals.size(); ++i) {
    (void)::sigaction(kQuitSignals[i], nullptr, &state->previous[i]);
    // A hang-up the user asked to survive (nohup) stays ignored.
    if (state->previous[i].sa_handler == SIG_IGN) continue;
    (void)::sigaction(kQuitSignals[i], &action, nullptr);
  }
  return std::shared_ptr<QuitSignals>(new QuitSignals(std::move(state)));
}

QuitSignals::~QuitSignals() {
  // Handlers go back first, so later signals no longer come here while the pipe is retired.
  for (std::size_t i = 0; i < kQuitSignals.size(); ++i) (void)::sigaction(kQuitSignals[i], &state_->previous[i], nullptr);
  g_signal_pipe.store(-1);
  const std::uint64_t one = 1;
  (void)::write(state_->stop.get(), &one, sizeof one);
  // The join must finish before state_ is freed, since the reader still uses its descriptors and
  // dispatcher.
  if (state_->reader.joinable()) state_->reader.join();
}

}  // namespace halvo::quit
