/*
 * Reduces a settled native insertion to one reply tagged with its request, and answers focus and
 * process queries so that this process never counts as the external target.
 */
#include "ui/workspace/symbol_insertion.h"

#include <unistd.h>

#include "platform/compositor_window/focused_window.h"

namespace halvo::workspace {

SymbolInsertionReply symbol_insertion_reply(const linux_voice::NativeInsertionOutcome& outcome, std::uint64_t request,
                                            bool quitting, const std::function<bool()>& copy) {
  SymbolInsertionReply reply;
  reply.request = request;
  const auto not_done = [&](std::string_view text) {
    reply.kind = SymbolInsertionReply::NotDone;
    reply.text = std::string(text);
    return reply;
  };
  if (const auto* inserted = std::get_if<linux_voice::Inserted>(&outcome)) {
    // A partial post, say 3 of 4 events, becomes NotDone with `events` left at 0; `copy` is not
    // run.
    if (inserted->posted < inserted->total) return not_done(kReceiptIncomplete);
    reply.kind = SymbolInsertionReply::Inserted;
    reply.events = inserted->posted;
    return reply;
  }
  if (std::holds_alternative<linux_voice::Refused>(outcome)) {
    // Quitting is tested before `copy` runs, so a closing program leaves the clipboard untouched.
    if (quitting) return not_done(kClosedBeforeClipboard);
    if (!copy()) return not_done(kClipboardNotRetained);
    reply.kind = SymbolInsertionReply::Copied;
    return reply;
  }
  if (const auto* notice = std::get_if<linux_voice::Notice>(&outcome)) return not_done(notice->text);
  reply.kind = SymbolInsertionReply::Failed;
  // `std::get` throws unless the outcome holds Failed, so a new alternative needs its own branch
  // above.
  reply.text = std::get<linux_voice::Failed>(outcome).error;
  return reply;
}

Result<std::optional<std::uint32_t>> CompositorDesktop::focused_external_pid() {
  auto focused = compositor_window::focused_window();
  if (!focused) return focused;
  // Focus on this process's own window is a success holding no pid, distinct from a failed lookup,
  // which passes through unchanged.
  if (*focused && static_cast<pid_t>(**focused) == ::getpid()) return std::optional<std::uint32_t>();
  return focused;
}

Result<std::uint64_t> CompositorDesktop::check_process_identity(std::int64_t pid) {
  if (pid <= 0 || pid == ::getpid()) return fail("Choose an external application owned by your user.");
  return compositor_window::check_process_identity(static_cast<pid_t>(pid));
}

}  // namespace halvo::workspace
