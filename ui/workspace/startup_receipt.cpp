/*
 * Plans a one-time JSON receipt for the workspace window's first settled frame, waits for that
 * frame and writes the file. The marker element records the frame token and window geometry at
 * prepaint, and a next-frame callback compares them with the current ones; a mismatch asks for a
 * refresh, so a later prepaint tries again. The shared cells tie the steps together: without a
 * plan nothing is armed, and the written flag ends the attempts. The document is built in the
 * callback, while the file is written on the background executor.
 */
#include "ui/workspace/startup_receipt.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "foundation/json/pretty.h"
#include "foundation/json/writer.h"
#include "foundation/unique_fd.h"
#include "foundation/uuid/uuid.h"
#include "glaze/app/app.h"
#include "glaze/window/window.h"

namespace halvo::workspace {
namespace {

std::string errno_text(int code) { return std::strerror(code); }

// Requests layout with a default style and no children and paints nothing; it is in the element
// tree only for its prepaint call.
struct ReceiptMarker {
  ReceiptCells cells;

  using RequestLayoutState = std::monostate;
  using PrepaintState = std::monostate;
  std::optional<glaze::ElementId> id() const { return std::nullopt; }
  std::pair<glaze::LayoutId, std::monostate> request_layout(const std::optional<glaze::GlobalElementId>&,
                                                            glaze::Window& window, glaze::App& app) {
    return {window.request_layout(glaze::Style{}, {}, app), {}};
  }
  std::monostate prepaint(const std::optional<glaze::GlobalElementId>&, glaze::Bounds<float>, std::monostate&,
                          glaze::Window& window, glaze::App&);
  void paint(const std::optional<glaze::GlobalElementId>&, glaze::Bounds<float>, std::monostate&, std::monostate&,
             glaze::Window&, glaze::App&) {}
};

// What prepaint saw, kept by value until the next frame. The copied cells share ownership, so the
// plan and the flag stay alive even if the element is gone by then.
struct Observation {
  ReceiptCells cells;
  glaze::CandidateFrameToken token;
  glaze::Bounds<float> bounds;
  glaze::Size<float> viewport;
  float scale = 0;
};

// Floating-point equality: NaN never matches.
bool same_bounds(const glaze::Bounds<float>& a, const glaze::Bounds<float>& b) {
  return a.origin.x == b.origin.x && a.origin.y == b.origin.y && a.size.width == b.size.width &&
         a.size.height == b.size.height;
}

void write_after_frame(Observation observed, glaze::Window& window, glaze::App& app) {
  // Each prepaint before the write queues its own callback, so several can be pending; once one
  // has set the flag, the others stop here.
  if (*observed.cells.written || !observed.cells.plan->has_value()) return;
  if (!window.candidate_frame_token_is_current(observed.token)) {
    window.refresh();  // the next prepaint arms again
    return;
  }
  const glaze::Bounds<float> bounds = window.platform_window().outer_bounds();
  const glaze::Size<float> viewport = window.viewport_size();
  const float scale = window.scale_factor();
  // Written as negated equality so that a NaN counts as a change. A scale that went from 1 to 1.25
  // since prepaint, for example, asks for another frame instead of recording mixed values.
  if (!same_bounds(bounds, observed.bounds) || !(viewport.width == observed.viewport.width) ||
      !(viewport.height == observed.viewport.height) || !(scale == observed.scale)) {
    window.refresh();
    return;
  }
  *observed.cells.written = true;
  // The flag is already set when the write is handed over, so a failed write is reported on stderr
  // and not tried again. The plan is copied because the task runs after this call may have
  // returned.
  const StartupReceiptPlan plan = **observed.cells.plan;
  auto document = startup_receipt_document(plan, observed.token, ReceiptWindow{bounds, scale});
  app.background_executor()
      .spawn([plan, document = std::move(document)]() {
        Status written = document ? write_receipt_file(plan.path, *document) : Status(fail(document.error()));
        if (!written) {
          const std::string line = std::string(kReceiptWriteFailed) + written.error().message + "\n";
          [[maybe_unused]] ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
        }
      })
      .detach();
}

std::monostate ReceiptMarker::prepaint(const std::optional<glaze::GlobalElementId>&, glaze::Bounds<float>,
                                       std::monostate&, glaze::Window& window, glaze::App&) {
  if (*cells.written || !cells.plan->has_value()) return {};
  auto token = window.candidate_frame_token();
  // Without a token the callback would have nothing to compare, so this prepaint arms nothing.
  if (!token) return {};
  Observation observed{cells, *token, window.platform_window().outer_bounds(), window.viewport_size(),
                       window.scale_factor()};
  window.on_next_frame([observed = std::move(observed)](glaze::Window& w, glaze::App& app) {
    write_after_frame(observed, w, app);
  });
  window.invalidator()->call_hook();
  return {};
}

void write_number(json::Writer& w, float value) { w.floating(static_cast<double>(value)); }

}  // namespace

Result<StartupReceiptPlan> plan_startup_receipt(std::string_view path_text, std::string_view source_digest,
                                                std::string_view source_revision) {
  const std::filesystem::path path{std::string(path_text)};
  struct stat st;
  // A relative path, one ending in a slash and one that already exists all get the same refusal. A
  // file that appears after this check is caught by the link step in write_receipt_file.
  if (path_text.empty() || path_text.front() != '/' || !path.has_filename() ||
      ::stat(std::string(path_text).c_str(), &st) == 0)
    return fail(std::string(kReceiptNeedsFreshPath));
  if (!path.has_parent_path()) return fail(std::string(kReceiptNeedsParent));
  const std::filesystem::path parent = path.parent_path();
  if (::stat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return fail(std::string(kReceiptNeedsCanonicalParent));
  std::error_code ec;
  const std::filesystem::path canonical = std::filesystem::canonical(parent, ec);
  if (ec) return fail(ec.message());
  // Compares element by element, so the parent must already be spelled in resolved form: "/a/../b"
  // resolves to "/b" and is refused, as is a parent reached through a symbolic link.
  if (!std::equal(canonical.begin(), canonical.end(), parent.begin(), parent.end()))
    return fail(std::string(kReceiptNeedsCanonicalParent));
  auto identity = HALVO_TRY(display::ExecutableIdentity::current(kReceiptRole, source_digest, source_revision));
  if (!identity.is_complete()) return fail(std::string(kReceiptNeedsIdentity));
  return StartupReceiptPlan{std::string(path_text), std::move(identity)};
}

std::string frame_token_text(const glaze::CandidateFrameToken& token) {
  return fmt::format("FrameActivationToken {{ window: WindowId({}v{}), generation: {} }}", token.window_id[0],
                     token.window_id[1], token.generation);
}

Result<std::string> startup_receipt_document(const StartupReceiptPlan& plan, const glaze::CandidateFrameToken& token,
                                             const ReceiptWindow& window) {
  const std::string identity = HALVO_TRY(plan.identity.serialize());
  json::Writer w;
  w.begin_object();
  w.key("schema_version"), w.unsigned_integer(1);
  w.key("kind"), w.string("development-startup-frame");
  // The serialized identity is inserted as JSON; string() would turn it into one quoted text.
  w.key("identity"), w.raw(identity);
  w.key("frame_token"), w.string(frame_token_text(token));
  w.key("frame_activated"), w.boolean(true);
  w.key("input_frame_ready"), w.boolean(true);
  w.key("window");
  w.begin_object();
  w.key("x"), write_number(w, window.bounds.origin.x);
  w.key("y"), write_number(w, window.bounds.origin.y);
  w.key("width"), write_number(w, window.bounds.size.width);
  w.key("height"), write_number(w, window.bounds.size.height);
  w.key("scale"), write_number(w, window.scale);
  w.end_object();
  w.key("observed_at");
  // Flooring to microseconds gives the seconds six decimals. If formatting throws, the time
  // becomes null and the rest of the document is kept.
  try {
    const auto now = std::chrono::floor<std::chrono::microseconds>(std::chrono::system_clock::now());
    w.string(fmt::format("{:%Y-%m-%dT%H:%M:%S}Z", now));
  } catch (...) {
    w.null();
  }
  w.key("pixel_verified"), w.boolean(false);
  w.key("rendered_parity_verified"), w.boolean(false);
  w.key("replacement_certified"), w.boolean(false);
  w.key("installed"), w.boolean(false);
  w.end_object();
  return json::pretty_json(HALVO_TRY(std::move(w).finish()));
}

std::string pretty_json(std::string_view compact) { return json::pretty_json(compact); }


Status write_receipt_file(const std::string& path, std::string_view document) {
  // Checked before any file is created: 16384 bytes pass, 16385 are refused.
  if (document.size() > kMaxReceiptBytes) return fail(std::string(kReceiptTooLarge));
  const auto uuid = HALVO_TRY(Uuid::random_v4());
  // It sits in the target's directory because a hard link cannot cross file systems.
  const std::filesystem::path temporary =
      std::filesystem::path(path).parent_path() / (".startup-" + uuid.to_string() + ".tmp");
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return fail(errno_text(errno));
  std::optional<std::string> failure;
  std::size_t done = 0;
  // A write may take only part of the data: if 600 of 1000 bytes go out, the next round starts at
  // offset 600 with 400 left. An interrupted call is repeated.
  while (!failure && done < document.size()) {
    ssize_t n = ::write(fd, document.data() + done, document.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A result of zero sets no errno, so it is reported as EIO; this also keeps the loop from
    // spinning without progress.
    if (n <= 0) failure = errno_text(n < 0 ? errno : EIO);
    else done += static_cast<std::size_t>(n);
  }
  // Flushed before linking, so the final name is not given to data that failed to reach storage.
  if (!failure && ::fsync(fd) != 0) failure = errno_text(errno);
  // link fails with EEXIST when the target exists, where rename would replace it.
  if (!failure && ::link(temporary.c_str(), path.c_str()) != 0) failure = errno_text(errno);
  ::close(fd);
  const bool removed = ::unlink(temporary.c_str()) == 0;
  // Saved at once, since later calls may change errno; it is used only when the removal failed.
  const int remove_error = errno;
  // An earlier failure takes precedence over a failed removal of the temporary file.
  if (failure) return fail(*failure);
  if (!removed) return fail(errno_text(remove_error));
  return {};
}

glaze::AnyElement startup_frame_marker(ReceiptCells cells) {
  return glaze::into_any_element(ReceiptMarker{std::move(cells)});
}

}  // namespace halvo::workspace
