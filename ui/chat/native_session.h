#pragma once
// The native consent REPL of the chat panel: the start job that checks the account, chooses the
// model, authenticates the terminal library by its built-in digest and starts the library's
// chat session; the panel's opening of the REPL thread and its adoption of a started session;
// the output task that applies the session's queued events to the namespace's transcript; and
// the user's messages. Stopping, interrupting and deciding a proposal live in chat_actions.h.
//
//   if (auto refused = chat::open_native_repl(panel, cx)) panel.status = *refused;
//   chat::send_repl_message(panel, text, cx);

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/result.h"
#include "glaze/app/context.h"
#include "platform/chat/native_frames.h"
#include "ui/chat/chat_records.h"
#include "ui/chat/prepare_turn.h"
#include "ui/chat/provider_profile.h"

namespace halvo::ui::chat {

class ChatPanel;

inline constexpr std::size_t kMaxReplTranscriptBytes = 8'388'608;
inline constexpr std::size_t kMaxReplTranscriptEntries = 4'096;
inline constexpr std::size_t kMaxReplLibraryBytes = 512 * 1024 * 1024;
inline constexpr std::string_view kReplLibraryName = "libjux.so";
inline constexpr std::string_view kReplSessionPrefix = "halvo-x-chat-";
inline constexpr std::string_view kReplDevice = "Halvo X";

inline constexpr std::string_view kReplHistoryLimit =
    "The retained REPL transcript reached its history limit. Export or start another session before continuing.";
inline constexpr std::string_view kReplLiveOverflow =
    "The REPL output exceeded its bounded queue. The retained prefix was saved; no request will be replayed.";
inline constexpr std::string_view kReplBusy = "Finish the current Chat operation before starting the native consent REPL.";
inline constexpr std::string_view kReplNoPersistence = "Private REPL persistence is unavailable.";
inline constexpr std::string_view kReplNotAuthenticated =
    "The included native consent REPL library could not be authenticated. No message was sent.";
inline constexpr std::string_view kReplNoAbi = "The bundled libjux does not provide the native consent REPL ABI.";
inline constexpr std::string_view kReplCouldNotStart = "The native consent REPL could not start. No message was sent.";
inline constexpr std::string_view kReplChooseModel = "Choose a model advertised by this account.";

// What the start job reaches outside the panel. The defaults are the running program's: the
// library beside the executable, the digest compiled in, the terminal client's discovery of the
// daemon and the chat client's model catalogue.
struct ReplRuntime {
  std::string library_path;       // empty: "libjux.so" beside the running executable
  std::string library_digest;     // empty: the built-in digest
  std::function<Result<std::string>()> discover_socket;  // the Tolv daemon's socket
  ModelLister list_models;
  // The account service's own origins, whose chat API lives under "/halvo/v1".
  std::vector<std::string> account_origins = {"https://cloud.halvo.app", "https://dashboard.halvo.app"};
};

struct ReplStartJob {
  ProviderProfile provider;
  std::string state_directory;
  std::string connection_namespace;
  ReplRuntime runtime;
};

// The digest of the library that ships with this build: 64 lowercase hexadecimal digits.
std::string_view builtin_repl_library_digest();
// "halvo-x-chat-" and the SHA-256 of the namespace: one Tolv session per account.
std::string repl_session_name(std::string_view connection_namespace);
// The REPL's chat API base: the gateway origin and "/halvo/v1" for the account service's own
// origins, "/v1" for any other.
std::string repl_base_url(std::string_view origin, const std::vector<std::string>& account_origins);

// An authenticated, loaded terminal library: the loader's handle, the checked descriptor (open
// while loaded) and the three chat entry points.
struct ReplLibrary {
  void* handle = nullptr;
  int fd = -1;
  void* (*start)(const char*, void (*)(void*, const char*), void*) = nullptr;
  platform::chat::ReplSend send = nullptr;
  platform::chat::ReplStop stop = nullptr;
};
// Opens `path` without following a final link, checks type, write bits and owner, hashes it
// from that descriptor and loads it through the descriptor; the refusal sentence otherwise.
std::expected<ReplLibrary, std::string> load_repl_library(const std::string& path, std::string_view digest);

// The background start job; the running session, or one sentence.
std::expected<std::unique_ptr<platform::chat::ReplSession>, std::string> start_native_repl(ReplStartJob job);

// "chat.repl": switches to a live session, or starts one. The refusal, if any.
std::optional<std::string> open_native_repl(ChatPanel& panel, glaze::Context<ChatPanel>& cx);
void finish_repl_start(ChatPanel& panel, std::uint64_t generation, std::string_view job_namespace,
                       std::expected<std::unique_ptr<platform::chat::ReplSession>, std::string> result,
                       glaze::Context<ChatPanel>& cx);
// Drains the live session's queue into the namespace's transcript; does nothing while Chat is
// closing, whose shutdown job takes the queue.
void apply_repl_events(ChatPanel& panel, glaze::Context<ChatPanel>& cx);
// The REPL branch of sending (the send pipeline's own refusals ran before).
void send_repl_message(ChatPanel& panel, std::string text, glaze::Context<ChatPanel>& cx);

namespace repl {
// The transcript append rule; the refusal text, if any. Consecutive deltas share one entry.
std::optional<std::string> append_event(ReplTranscript& transcript, std::string id, ReplEvent event);
}  // namespace repl
// Appends events drained at a stop or at shutdown; "ready" and "done" clear "interrupted",
// "error" does not. The refusal of the first append that failed, if any.
std::optional<std::string> append_drained_repl_events(ReplTranscript& transcript, std::vector<ReplEvent> events);
// A fresh entry id (a random UUID), or the error text.
std::expected<std::string, std::string> new_repl_entry_id();

}  // namespace halvo::ui::chat
