/*
 * Turns a Display command line into one typed command, runs it on a worker thread and prints at
 * most one line of JSON. parse checks everything before any work starts; execute then serves,
 * sends one request over the socket, or calls the Spotify adapters in this process. Meanwhile the
 * main thread watches either the managing parent or the interrupt signals, and on a stop sets the
 * shared cancel flag and joins the worker. The worker's outcome is read only after that join, and
 * write_reply derives the exit status from the reply itself.
 */
#include "platform/display/cli.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <thread>

#include "domain/display/display_rules.h"
#include "foundation/json/writer.h"
#include "foundation/private_file.h"
#include "foundation/utf8.h"
#include "foundation/uuid/uuid.h"
#include "platform/display/managed.h"
#include "platform/display/spotify_provider.h"
#include "platform/spotify/track_form.h"
#include "platform/display/unix.h"
#include "platform/display/watched_thread.h"
#include "domain/music/music.h"
#include "platform/records/music_records.h"

namespace halvo::display::cli {
namespace {

using Clock = std::chrono::steady_clock;

using Options = std::map<std::string, std::string>;

// Removes the option it returns. parse relies on this: whatever is still in the map after a
// command has taken its options is reported as unknown.
std::optional<std::string> take(Options& options, const std::string& name) {
  auto it = options.find(name);
  if (it == options.end()) return std::nullopt;
  std::string value = std::move(it->second);
  options.erase(it);
  return value;
}

// Option values are not checked while parse collects them, so text values are checked here. An
// absent option is an empty optional, not an error.
Result<std::optional<std::string>> take_text(Options& options, const std::string& name) {
  auto value = take(options, name);
  if (value && !is_valid_utf8(*value)) return fail(name + " must be UTF-8");
  return value;
}

Result<std::string> required_text(Options& options, const std::string& name) {
  auto value = HALVO_TRY(take_text(options, name));
  if (!value) return fail(name + " is required");
  return *value;
}

Result<DisplayPreset> parse_preset(std::string_view text) {
  constexpr std::pair<std::string_view, DisplayPreset> kPresets[] = {
      {"wide", DisplayPreset::wide},
      {"square", DisplayPreset::square},
      {"portrait", DisplayPreset::portrait},
      {"compact", DisplayPreset::compact}};
  for (const auto& [name, preset] : kPresets)
    if (text == name) return preset;
  return fail("Invalid Display preset");
}

Result<std::uint32_t> parse_offset(std::string_view text) {
  // from_chars accepts no plus sign, so one is dropped first: "+20" gives 20.
  if (text.starts_with('+')) text.remove_prefix(1);
  std::uint32_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end pointer must reach the end of the text, so "20x" fails, and 4294967296 fails as out of
  // range. The empty test comes first because front() needs at least one character.
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || text.front() == '-')
    return fail("Invalid Spotify offset");
  return value;
}

// For failures of the helper itself, which belong to no request and so carry no requestId.
std::string helper_failed(std::string_view message) {
  json::Writer w;
  w.begin_object();
  w.key("version"), w.unsigned_integer(1);
  w.key("ok"), w.boolean(false);
  w.key("error");
  w.begin_object();
  w.key("code"), w.string("helper_failed");
  w.key("message"), w.string(message);
  w.end_object();
  w.end_object();
  return w.text();
}

// Carries the request's ID and tells the caller whether a change may have taken effect despite the
// failure, so that it can judge whether repeating the command is harmless.
std::string request_failed(std::string_view id, const DisplayFailure& failure) {
  json::Writer w;
  w.begin_object();
  w.key("version"), w.unsigned_integer(1);
  w.key("requestId"), w.string(id);
  w.key("ok"), w.boolean(false);
  w.key("error");
  w.begin_object();
  w.key("code"), w.string("request_failed");
  w.key("message"), w.string(failure.message);
  w.key("mutationMayHaveApplied"), w.boolean(failure.mutation_may_have_applied);
  w.end_object();
  w.end_object();
  return w.text();
}

// The executor's outcome: nothing (a normal end of serve), a failure text, or a reply.
struct Nothing {};
// Wrapped by render in a helper_failed object, whereas the text of a Reply is printed as it
// stands.
struct FailureText {
  std::string text;
};
struct Reply {
  std::string json;
};
using ExecutorOutcome = std::variant<Nothing, FailureText, Reply>;

// Makes one exchange with the service: connect, write one frame, read one frame. Failures after
// the request ID exists become a Reply carrying that ID; without an ID there is only a
// FailureText.
ExecutorOutcome run_client(const Parsed& parsed, const Client& client, const CancelFlag& cancel) {
  auto fresh = Uuid::random_v4();
  if (!fresh) return FailureText{fresh.error().message};
  DisplayRequest request{fresh->to_string(), client.kind};
  std::string_view operation = operation_name(request.kind);
  // Each operation except list counts as a change. The flag decides what is reported once the
  // request may have reached the service.
  bool changes = operation != "list";
  auto frame = encode_request(request);
  // Nothing has been sent at this point or when connecting fails, so both report that no change
  // was applied.
  if (!frame) return Reply{request_failed(request.request_id, DisplayFailure{frame.error().message, false})};
  std::optional<std::filesystem::path> explicit_path;
  if (parsed.socket) explicit_path = std::filesystem::path(*parsed.socket);
  std::filesystem::path path = socket_path(explicit_path);
  auto stream = connect_stream(path, cancel);
  if (!stream) return Reply{request_failed(request.request_id, DisplayFailure::from_io(stream.error(), false))};
  // A failed write may still have delivered the request, so for a changing command the outcome is
  // reported as uncertain.
  if (auto written = write_frame(*stream, *frame, cancel); !written)
    return Reply{request_failed(request.request_id, DisplayFailure::from_io(written.error(), changes))};
  std::string pending;
  // The deadline is computed after connecting and writing, so it limits only the wait for the
  // reply.
  auto reply = read_frame(*stream, pending, Clock::now() + kExchangeDeadline, cancel);
  if (!reply) return Reply{request_failed(request.request_id, DisplayFailure::from_io(reply.error(), changes))};
  auto result = decode_reply(*reply, request.request_id);
  if (!result) {
    DisplayFailure failure = result.error();
    // A listing cannot change anything, so the flag is cleared whatever the decoder reported.
    if (!changes) failure.mutation_may_have_applied = false;
    return Reply{request_failed(request.request_id, failure)};
  }
  json::Writer w;
  w.begin_object();
  w.key("version"), w.unsigned_integer(1);
  w.key("requestId"), w.string(request.request_id);
  w.key("ok"), w.boolean(true);
  // Passed on as the service wrote it, members in its order.
  if (auto raw = raw_member(*reply, "result"))
    w.key("result"), w.raw(*raw);
  else
    w.key("result"), w.value(*result);
  w.end_object();
  return Reply{w.text()};
}

// The music commands use a simpler form than the Display replies: error is a plain string, and
// there is no version or requestId.
std::string music_failure_reply(const music::MusicFailure& failure) {
  json::Writer w;
  w.begin_object();
  w.key("ok"), w.boolean(false);
  w.key("error"), w.string(failure.message);
  w.key("mutationMayHaveApplied"), w.boolean(failure.mutation_may_have_applied);
  w.end_object();
  return w.text();
}

// Works without the Display service: the adapters are opened from the state directory and called
// on this thread. Provider failures become replies, while failures to open or encode become a
// FailureText.
template <class Command>
ExecutorOutcome run_music(const Parsed& parsed, const Command& command, const CancelFlag& cancel) {
  // Checked before the adapters are opened, so a cancellation here can report that nothing was
  // applied.
  if (auto cancelled = music::music_tools::cancelled_failure(cancel->load(), false))
    return Reply{music_failure_reply(*cancelled)};
  std::filesystem::path state =
      parsed.state_directory ? std::filesystem::path(*parsed.state_directory) : default_state_directory();
  auto adapters = music_tools::open_spotify_adapters(state / "secrets");
  if (!adapters) return FailureText{adapters.error().message};
  using K = music::MusicRequest::Kind;
  music::MusicRequest request;
  if constexpr (std::is_same_v<Command, SpotifyPlay>) {
    request = {K::play_track, command.uri};
    auto reply = music::run_provider_request(*adapters, music::PlaybackProvider::spotify, request, *cancel);
    if (!reply) return Reply{music_failure_reply(reply.error())};
    // Playback counts as successful only when a player snapshot comes back; another kind of reply
    // is turned into an error.
    const auto* snapshot = std::get_if<music::Snapshot>(&*reply);
    if (!snapshot) return Reply{R"({"ok":false,"error":"Spotify playback returned no actual player sample"})"};
    auto text = json::encode(*snapshot);
    if (!text) return FailureText{text.error().message};
    return Reply{*text};
  } else {
    if constexpr (std::is_same_v<Command, SpotifySearch>) request = {K::search, command.query};
    if constexpr (std::is_same_v<Command, SpotifyRecent>) request = {K::recent};
    // The values are matched to members by position, so reordering MusicRequest would send the
    // offset to the wrong member. parse builds the same request for validation, and the two must
    // stay alike.
    if constexpr (std::is_same_v<Command, SpotifyLiked>) request = {K::library_tracks, {}, 0, false, command.offset};
    auto reply = adapters->spotify->execute(request, *cancel);
    if (!reply) return Reply{music_failure_reply(reply.error())};
    std::vector<music::Track> tracks;
    std::uint64_t total = 0;
    std::optional<std::uint32_t> next;
    // Two reply shapes are accepted. A page brings its own total and next offset; a bare list of
    // 12 tracks gives a total of 12 and a null nextOffset.
    if (auto* page = std::get_if<music::TrackPage>(&*reply)) {
      tracks = page->tracks;
      total = page->total;
      next = page->next_offset;
    } else if (auto* list = std::get_if<std::vector<music::Track>>(&*reply)) {
      tracks = *list;
      total = list->size();
    } else {
      return FailureText{"Spotify returned no page of tracks"};
    }
    auto listed = music::command_line_tracks(tracks);
    if (!listed) return FailureText{listed.error().message};
    json::Writer w;
    w.begin_object();
    w.key("ok"), w.boolean(true);
    // The tracks are already encoded as JSON, so they go in raw; writing them as a string would
    // quote them.
    w.key("tracks"), w.raw(*listed);
    w.key("total"), w.unsigned_integer(total);
    w.key("nextOffset");
    if (next)
      w.unsigned_integer(*next);
    else
      w.null();
    w.end_object();
    return Reply{w.text()};
  }
}

ExecutorOutcome execute(const Parsed& parsed, const std::optional<ExecutableIdentity>& identity,
                        const MusicProviderFactory& factory, const CancelFlag& cancel) {
  // Runs on the worker thread. The command's type selects the branch at compile time, and a type
  // other than Serve or Client is handled as a music command.
  return std::visit(
      [&](const auto& command) -> ExecutorOutcome {
        using Kind = std::decay_t<decltype(command)>;
        if constexpr (std::is_same_v<Kind, Serve>) {
          ServeOptions options;
          if (parsed.socket) options.socket = std::filesystem::path(*parsed.socket);
          if (parsed.state_directory) options.state_directory = std::filesystem::path(*parsed.state_directory);
          options.identity = identity;
          options.provider_factory = factory;
          auto served = serve(options, cancel);
          if (!served) return FailureText{served.error().message};
          return Nothing{};
        } else if constexpr (std::is_same_v<Kind, Client>) {
          return run_client(parsed, command, cancel);
        } else {
          return run_music(parsed, command, cancel);
        }
      },
      parsed.command);
}

std::string render(const ExecutorOutcome& outcome) {
  if (const auto* failure = std::get_if<FailureText>(&outcome)) return helper_failed(failure->text);
  if (const auto* reply = std::get_if<Reply>(&outcome)) return reply->json;
  // Nothing gives empty text, which is not valid JSON, so run_display_command returns before
  // rendering it.
  return {};
}

// Blocks SIGINT and SIGTERM and reads them from a descriptor; -1 when that is not possible.
UniqueFd signal_stream() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  // The mask must be set before the worker starts, because a new thread inherits it. Otherwise a
  // signal could be delivered to the worker and end the process before cancellation.
  if (::pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return UniqueFd();
  // Non-blocking, because the main loop reads before it waits and must not hang when no signal is
  // pending.
  return UniqueFd(::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));
}

}  // namespace

std::string invalid_arguments(std::string_view message) {
  json::Writer w;
  w.begin_object();
  w.key("version"), w.unsigned_integer(1);
  w.key("ok"), w.boolean(false);
  w.key("error");
  w.begin_object();
  w.key("code"), w.string("invalid_arguments");
  w.key("message"), w.string(message);
  w.end_object();
  w.end_object();
  return w.text();
}

// Collects options and positionals, takes the options common to all commands, lets the named
// command take its own, and then refuses what is left over. The finished request is validated
// last, so a bad argument is reported before a socket or adapter is opened.
Result<Parsed> parse(const std::vector<std::string>& args) {
  if (args.empty() || !is_valid_utf8(args[0])) return fail("Expected a Display command");
  Options options;
  std::vector<std::string> positional;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (!is_valid_utf8(args[i])) return fail("Display arguments must be UTF-8");
    // The argument after an option is its value even if it starts with two dashes: "--url --ttl"
    // sets --url to "--ttl". Stepping over it also skips the UTF-8 check above.
    if (args[i].starts_with("--")) {
      if (i + 1 >= args.size()) return fail(args[i] + " needs a value");
      if (options.contains(args[i])) return fail("Repeated Display option " + args[i]);
      options[args[i]] = args[i + 1];
      ++i;
    } else {
      positional.push_back(args[i]);
    }
  }
  // Serve only fills the variant until the command name has been matched below.
  Parsed parsed{Serve{}};
  // These two are paths, which need not be UTF-8 on Linux, so they are taken without the text
  // check.
  parsed.socket = take(options, "--socket");
  parsed.state_directory = take(options, "--state-directory");
  auto managed = take(options, "--managed-stdin");
  auto parent = take(options, "--managed-parent");
  if (managed && *managed != "1") return fail("--managed-stdin accepts only 1");
  if (parent && !is_valid_utf8(*parent)) return fail("Managed parent identity must be UTF-8");
  if (managed || parent) {
    // The two managed options are valid only together, and the identity may hold only digits and
    // colons within the size limit: "12:34" passes, while "12a" or an empty value fails.
    bool bounded = managed && parent && !parent->empty() && parent->size() <= kMaxParentIdentity &&
                   parent->find_first_not_of("0123456789:") == std::string::npos;
    if (!bounded) return fail("Managed stdin requires one bounded native parent identity");
  }
  parsed.managed_stdin = managed.has_value();
  parsed.managed_parent = parent;

  const std::string& name = args[0];
  auto ttl_of = [&](std::string_view text) -> Result<double> { return parse_ttl(text); };
  if (name == "serve") {
    parsed.command = Serve{};
  } else if (name == "list") {
    parsed.command = Client{ListViews{}};
  } else if (name == "show") {
    ShowView show;
    show.url = HALVO_TRY(required_text(options, "--url"));
    show.project = HALVO_TRY(required_text(options, "--project"));
    // Only an absent --size falls back to wide; a misspelt one is an error. The same holds for
    // --ttl and its default of 15m.
    show.preset = HALVO_TRY(parse_preset(HALVO_TRY(take_text(options, "--size")).value_or("wide")));
    show.ttl_seconds = HALVO_TRY(ttl_of(HALVO_TRY(take_text(options, "--ttl")).value_or("15m")));
    parsed.command = Client{show};
  } else if (name == "update") {
    // Tested here because the next lines read positional[0]; surplus positionals are caught
    // further down.
    if (positional.empty()) return fail("update needs a view ID");
    UpdateView update;
    update.id = positional[0];
    // Options that were not given stay empty in the request, unlike in show, which fills in
    // defaults.
    update.url = HALVO_TRY(take_text(options, "--url"));
    update.project = HALVO_TRY(take_text(options, "--project"));
    if (auto size = HALVO_TRY(take_text(options, "--size"))) update.preset = HALVO_TRY(parse_preset(*size));
    if (auto ttl = HALVO_TRY(take_text(options, "--ttl"))) update.ttl_seconds = HALVO_TRY(ttl_of(*ttl));
    parsed.command = Client{update};
  } else if (name == "close") {
    if (positional.empty()) return fail("close needs a view ID");
    parsed.command = Client{ViewId{positional[0]}};
  } else if (name == "spotify") {
    Music music;
    music.preset = HALVO_TRY(parse_preset(HALVO_TRY(take_text(options, "--size")).value_or("wide")));
    music.ttl_seconds = HALVO_TRY(ttl_of(HALVO_TRY(take_text(options, "--ttl")).value_or("15m")));
    parsed.command = Client{music};
  } else if (name == "spotify-search") {
    parsed.command = SpotifySearch{HALVO_TRY(required_text(options, "--query"))};
  } else if (name == "spotify-play") {
    parsed.command = SpotifyPlay{HALVO_TRY(required_text(options, "--uri"))};
  } else if (name == "spotify-recent") {
    parsed.command = SpotifyRecent{};
  } else if (name == "spotify-liked") {
    parsed.command = SpotifyLiked{HALVO_TRY(parse_offset(HALVO_TRY(take_text(options, "--offset")).value_or("0")))};
  } else {
    return fail("Unknown Display command");
  }
  // Catches options that exist but do not belong to the command: "list --url x" leaves --url
  // behind. The map is sorted, so the alphabetically first one is named.
  if (!options.empty()) return fail("Unknown Display option " + options.begin()->first);
  if (parsed.managed_stdin && !std::holds_alternative<Serve>(parsed.command))
    return fail("Managed stdin is valid only for Serve");
  bool wants_one = name == "update" || name == "close";
  if (positional.size() != (wants_one ? 1u : 0u)) return fail("Unexpected Display positional argument");

  if (const auto* client = std::get_if<Client>(&parsed.command)) {
    // The ID is a placeholder for validation; run_client generates the real one.
    HALVO_TRY_STATUS(validate_request(DisplayRequest{"validation", client->kind}));
  } else {
    using K = music::MusicRequest::Kind;
    // For Serve none of the branches below applies, so the default request is what gets validated
    // and it has to pass.
    music::MusicRequest request;
    if (const auto* play = std::get_if<SpotifyPlay>(&parsed.command)) request = {K::play_track, play->uri};
    if (const auto* search = std::get_if<SpotifySearch>(&parsed.command)) request = {K::search, search->query};
    if (std::holds_alternative<SpotifyRecent>(parsed.command)) request = {K::recent};
    if (const auto* liked = std::get_if<SpotifyLiked>(&parsed.command))
      request = {K::library_tracks, {}, 0, false, liked->offset};
    HALVO_TRY_STATUS(music::validate_library_request(request, music::PlaybackProvider::spotify));
  }
  return parsed;
}

// Returns the process exit status: 0 only if the reply is an object whose ok is true and the line
// was written in full.
int write_reply(std::string_view reply_json, int output_fd) {
  auto parsed = json::parse(reply_json);
  bool ok = false;
  if (parsed && parsed->is_object())
    if (const json::Value* flag = parsed->find("ok"); flag && flag->is_bool()) ok = flag->as_bool();
  std::string line(reply_json);
  // The comparison leaves room for the newline: with a limit of 1000, a reply of 999 bytes passes
  // and one of 1000 is replaced by the fixed limit message, which counts as a failure.
  if (!parsed || line.size() >= kMaxFrameBytes) {
    line = std::string(kOutputLimit);
    ok = false;
  }
  line.push_back('\n');
  if (!write_all(output_fd, line)) return 1;
  return ok ? 0 : 1;
}

// A managed run listens to its parent and leaves signals alone; an unmanaged run listens to SIGINT
// and SIGTERM. Only one of the two descriptors is therefore open in the loop below.
int run_display_command(const std::vector<std::string>& args, const std::optional<ExecutableIdentity>& identity,
                        const MusicProviderFactory& provider_factory) {
  auto parsed = parse(args);
  if (!parsed) return write_reply(invalid_arguments(parsed.error().message), STDOUT_FILENO);

  UniqueFd control;
  std::string control_buffer;
  UniqueFd signals;
  if (parsed->managed_parent) {
    auto prepared = managed::prepare(*parsed->managed_parent);
    if (!prepared) return write_reply(helper_failed(prepared.error().message), STDOUT_FILENO);
    control = std::move(*prepared);
    // Polled once before the worker exists, so a parent that has already asked to stop ends the
    // run with status 0, no output and no work begun.
    auto first = managed::poll(control.get(), control_buffer);
    if (std::holds_alternative<managed::Stop>(first)) return 0;
    if (const auto* failed = std::get_if<managed::Failed>(&first))
      return write_reply(helper_failed(failed->message), STDOUT_FILENO);
  } else {
    signals = signal_stream();
    if (!signals) return write_reply(helper_failed("Native interrupt stream closed"), STDOUT_FILENO);
  }

  MusicProviderFactory factory = provider_factory;
  // An empty factory means the caller has no preference, so the Spotify one is used.
  if (!factory) factory = music_tools::make_spotify_provider;
  CancelFlag cancel = make_cancel_flag();
  auto outcome = std::make_shared<ExecutorOutcome>(Nothing{});
  // The main thread sleeps until the parent speaks or hangs up, a signal, or the executor's end.
  auto done = std::make_shared<WakeFd>();
  const int done_fd = done->fd();
  // The worker holds references to parsed, identity and factory on this stack frame, so this
  // function must not return before the join once the thread has started.
  auto executor = WatchedThread::start(
      "halvo-display-command", [&, outcome, cancel] { *outcome = execute(*parsed, identity, factory, cancel); },
      [done] { done->ring(); });
  if (!executor) {
    // The message is encoded as a JSON string, quotes included, before it is spliced in; if that
    // fails, an empty string keeps the object well formed.
    return write_reply(
        "{\"version\":1,\"ok\":false,\"error\":{\"code\":\"lifecycle_unavailable\",\"message\":" +
            json::write(json::Value(executor.error().message)).value_or("\"\"") + "}}",
        STDOUT_FILENO);
  }

  std::optional<std::string> control_failure;
  bool stopped_early = false;
  while (!executor->finished()) {
    if (control) {
      // Polling comes before waiting, so input that arrived earlier or is already held in
      // control_buffer is acted on before the thread sleeps.
      auto polled = managed::poll(control.get(), control_buffer);
      if (std::holds_alternative<managed::Stop>(polled)) {
        stopped_early = true;
        break;
      }
      if (const auto* failed = std::get_if<managed::Failed>(&polled)) {
        control_failure = failed->message;
        stopped_early = true;
        break;
      }
      wait_readable({control.get(), done_fd}, std::nullopt);
      continue;
    }
    signalfd_siginfo info{};
    // A full record means SIGINT or SIGTERM arrived. With none pending the read fails at once and
    // the loop goes on to wait.
    if (::read(signals.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
      stopped_early = true;
      break;
    }
    wait_readable({signals.get(), done_fd}, std::nullopt);
  }
  // Must precede the join: a worker that is still serving would otherwise not learn that it should
  // end, and the join would keep waiting.
  if (stopped_early) cancel->store(true);
  // From here on the worker no longer writes to outcome, so it can be read without a lock.
  bool panicked = executor->join();
  if (panicked) {
    std::string text = stopped_early ? "Helper cleanup worker failed: the worker ended abnormally"
                                     : "Helper worker failed: the worker ended abnormally";
    if (control_failure) text = *control_failure + "; cleanup: " + text;
    return write_reply(helper_failed(text), STDOUT_FILENO);
  }
  // A failure of the parent channel outranks what the worker produced: a FailureText is appended
  // as a cleanup note, and a finished Reply is dropped.
  if (control_failure) {
    std::string text = *control_failure;
    if (const auto* failure = std::get_if<FailureText>(outcome.get())) text += "; cleanup: " + failure->text;
    return write_reply(helper_failed(text), STDOUT_FILENO);
  }
  // A normal end of serve prints nothing and succeeds. A command stopped by a signal still prints
  // its outcome, if it has one.
  if (std::holds_alternative<Nothing>(*outcome)) return 0;
  return write_reply(render(*outcome), STDOUT_FILENO);
}

}  // namespace halvo::display::cli
