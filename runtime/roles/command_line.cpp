/*
 * Turns the argument list into exactly one ParsedCommandLine and prints the answers that need
 * nothing else. A single left-to-right walk collects options and refuses at the first bad
 * argument, and finish() then judges combinations, which can only be checked once everything has
 * been read. parse_arguments has no side effects, so a caller must hand its result to
 * answer_at_once to get the help, the identity or a refusal printed.
 */
#include "runtime/roles/command_line.h"

#include <cstdio>
#include <limits>

#include "foundation/utf8.h"
#include "runtime/roles/identity_probe.h"

namespace halvo::runtime {
namespace {

constexpr std::string_view kHelpText =
    "Halvo\n"
    "  --music-player       Open the independent Music player\n"
    "  --wide               Start the Music player in its wide layout\n"
    "  --state-directory PATH\n"
    "  --startup-receipt PATH\n"
    "  --workspace\n"
    "  --mode MODE\n"
    "  --files-root PATH    Browse and filter one directory\n"
    "  --catalogue-session PATH  Search a shared immutable full catalogue\n"
    "  --control-browse PATH --control-pid PID  Open a directory in the retained GUI (headless)\n"
    "  --control-pid PID --control-browse -- PATH  Protect option-like directory names\n"
    "  --identity\n";

// Bytes that are not valid UTF-8 never count as an option, so a raw path can be a value even if it
// begins with two dashes. A single dash does not count either: "-x" is an ordinary value, while
// "--" itself is option-like.
bool looks_like_option(std::string_view arg) { return is_valid_utf8(arg) && arg.starts_with("--"); }

// Decimal, an optional leading "+", digits only, fitting a signed 32-bit integer, above 0.
std::optional<std::int32_t> parse_positive_pid(std::string_view text) {
  // Only one sign is removed: "+42" gives 42, "++42" fails in the digit loop and "+" alone is left
  // empty.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    // Checked after every digit, so value stays far inside 64 bits however long the text is.
    // "2147483647" passes and "2147483648" is refused at its last digit.
    if (value > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
  }
  // Only zero, such as "0" or "000", can fail here, because a minus sign was already refused as a
  // non-digit.
  if (value <= 0) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

// One pass over one argument list. It keeps a reference to the list, which must outlive it, and
// its state is not reset, so each object serves a single run(). index_ is the next unread
// argument.
class Walk {
 public:
  explicit Walk(const std::vector<std::string>& args) : args_(args) {}

  ParsedCommandLine run() {
    // Help and identity are answered only when they stand alone. "--identity --wide" goes on into
    // the loop and is refused as an unknown option.
    if (args_.size() == 1) {
      if (args_[0] == "--identity") return PrintIdentity{};
      if (args_[0] == "--help") return PrintHelp{};
    }
    while (index_ < args_.size()) {
      // The index moves past the option before it is matched, so take_value finds the value at
      // index_.
      const std::string& arg = args_[index_++];
      if (arg == "--music-player") {
        options_.music_player = true;
      } else if (arg == "--wide") {
        options_.wide = true;
      } else if (arg == "--workspace") {
        options_.workspace = true;
      } else if (arg == "--mode") {
        // A repeated value option replaces the earlier value, unlike the two control options,
        // which refuse a repeat. Whether the mode exists is not decided in this loop.
        if (!take_value(arg, true, options_.mode)) return refused();
      } else if (arg == "--files-root") {
        if (!take_value(arg, false, options_.files_root)) return refused();
      } else if (arg == "--catalogue-session") {
        if (!take_value(arg, false, options_.catalogue_session)) return refused();
      } else if (arg == "--state-directory") {
        if (!take_value(arg, false, options_.state_directory)) return refused();
      } else if (arg == "--startup-receipt") {
        if (!take_value(arg, false, options_.startup_receipt)) return refused();
      } else if (arg == "--control-pid") {
        // The flag is separate from the stored number because finish() also uses it to recognise a
        // control request.
        if (control_pid_seen_) return Refused{"--control-pid may be specified only once"};
        control_pid_seen_ = true;
        std::optional<std::string> text;
        if (!take_value(arg, true, text)) return refused();
        auto pid = parse_positive_pid(*text);
        if (!pid) return Refused{"--control-pid requires a positive process ID"};
        options_.control_pid = pid;
      } else if (arg == "--control-browse") {
        // A second occurrence is refused even if the first one has not received its directory yet.
        if (control_browse_seen_) return Refused{"--control-browse accepts exactly one directory"};
        control_browse_seen_ = true;
        // An option-like next argument is left alone: "--" may supply the directory later.
        if (index_ < args_.size() && !looks_like_option(args_[index_]))
          if (!take_value(arg, false, options_.control_directory)) return refused();
      } else if (arg == "--") {
        // The separator is valid only while a directory is still owed. In "--control-browse
        // --control-pid 42 -- --odd" the first option finds an option-like argument and takes
        // nothing, 42 becomes the pid, and "--odd" is then accepted as the directory.
        if (!control_browse_seen_ || options_.control_directory)
          return Refused{"Unexpected positional arguments after --"};
        if (index_ >= args_.size() || args_[index_].empty())
          return Refused{"--control-browse requires one directory after --"};
        // Taken without the option-like test, which is the purpose of the separator. The directory
        // must be the last argument, so the pid has to come before "--".
        options_.control_directory = args_[index_++];
        if (index_ < args_.size()) return Refused{"--control-browse accepts exactly one directory"};
        break;
      } else {
        return Refused{"Unknown option or extra directory: " + arg};
      }
    }
    return finish();
  }

 private:
  bool take_value(const std::string& option, bool text, std::optional<std::string>& out) {
    // A missing, empty or option-like value is refused without moving index_: "--mode --wide"
    // reports that --mode requires a value instead of taking "--wide" as the mode.
    if (index_ >= args_.size() || args_[index_].empty() || looks_like_option(args_[index_])) {
      refusal_ = option + " requires a value";
      return false;
    }
    if (text && !is_valid_utf8(args_[index_])) {
      refusal_ = option + " requires UTF-8 text";
      return false;
    }
    // Bytes are stored unchanged, so a path reaches the launch options exactly as it was given.
    out = args_[index_++];
    return true;
  }

  Refused refused() { return Refused{refusal_}; }

  ParsedCommandLine finish() {
    // Either control option turns the whole line into a control request, which then needs both
    // parts: "--control-pid 42" alone is refused.
    if (control_pid_seen_ || control_browse_seen_) {
      if (!options_.control_directory || !options_.control_pid)
        return Refused{"--control-browse PATH requires --control-pid PID (use -- before a path beginning with --)"};
      // ControlBrowse carries only the pid and the directory, so any launch option beside them is
      // refused rather than silently dropped. A new launch option needs adding to this test.
      if (options_.music_player || options_.workspace || options_.wide || options_.mode || options_.files_root ||
          options_.catalogue_session || options_.state_directory || options_.startup_receipt)
        return Refused{"Headless directory control cannot be combined with GUI launch options"};
      return ControlBrowse{*options_.control_pid, *options_.control_directory};
    }
    if (options_.wide && !options_.music_player) return Refused{"--wide requires --music-player"};
    if (options_.catalogue_session) {
      if (options_.music_player || options_.files_root)
        return Refused{
            "--catalogue-session selects full-catalogue Search and cannot be combined with --files-root or "
            "--music-player"};
    } else if (options_.music_player && options_.mode && *options_.mode != "music") {
      // With the player, "--mode music" or no mode passes. Without it, any UTF-8 mode text passes
      // here and is left to the caller.
      return Refused{"The standalone player supports only --mode music"};
    }
    // An empty argument list also ends here, with every option at its default.
    return options_;
  }

  const std::vector<std::string>& args_;
  std::size_t index_ = 0;
  LaunchOptions options_;
  bool control_pid_seen_ = false;
  bool control_browse_seen_ = false;
  std::string refusal_;
};

}  // namespace

std::string_view entry_point_name(EntryPoint entry_point) {
  return entry_point == EntryPoint::workspace ? "workspace" : "music_player";
}

std::string_view help_text() { return kHelpText; }

void write_stdout(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void write_stderr_line(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

ParsedCommandLine parse_arguments(const std::vector<std::string>& args) { return Walk(args).run(); }

// Returns no status for both LaunchOptions and ControlBrowse, so the caller has to tell those two
// apart.
std::optional<int> answer_at_once(const ParsedCommandLine& parsed, EntryPoint entry_point) {
  if (std::holds_alternative<PrintHelp>(parsed)) {
    write_stdout(kHelpText);
    return 0;
  }
  if (std::holds_alternative<PrintIdentity>(parsed)) return print_main_identity(entry_point);
  if (auto* refused = std::get_if<Refused>(&parsed)) {
    write_stderr_line(refused->message);
    return kCommandLineRefusedStatus;
  }
  return std::nullopt;
}

}  // namespace halvo::runtime
