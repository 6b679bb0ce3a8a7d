/*
 * Decides whether a scheduled command line may run and turns it into a plan of program, kind and
 * arguments. `evaluate_command` splits the text itself instead of using a shell, then applies its
 * checks in a fixed order, and the first one that fails supplies the error. Path operands pass
 * through two stages: `resolve_scoped_path` makes them absolute by text alone, and
 * `check_within_root` then consults the file system for links. The plan carries the resolved
 * paths, so what was checked is what it names.
 */
#include "platform/scheduled_tasks/policy.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <system_error>

#include "foundation/utf8.h"
#include "platform/scheduled_tasks/store.h"

namespace halvo::scheduled_tasks::policy {
namespace fs = std::filesystem;
namespace {

constexpr std::array<std::string_view, 5> kRefusedSubstrings = {"--full-access", "--yolo", "permissions yolo",
                                                                "--delete", ":(){"};
constexpr std::array<std::string_view, 9> kRefusedWords = {"sudo",     "doas",     "rm",     "dd",  "diskutil",
                                                           "mkfs",     "shutdown", "reboot", "halt"};
constexpr std::array<std::string_view, 5> kWorkspaceTools = {"echo", "date", "true", "pwd", "ls"};
constexpr std::array<std::string_view, 9> kBackupFlagList = {
    "-a", "-av", "-avh", "-ah", "--archive", "--verbose", "--human-readable", "--dry-run", "-n"};
constexpr std::array<std::string_view, 5> kArchiveFlags = {"-a", "-av", "-avh", "-ah", "--archive"};
constexpr std::string_view kLsLetters = "alhtrSdF1R";

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& table, std::string_view word) {
  // Whole-word comparison, so case matters. Callers lower the word first where upper case should
  // match too.
  return std::find(table.begin(), table.end(), word) != table.end();
}

// Code points of valid UTF-8 text; none for invalid text.
std::optional<std::vector<UChar32>> code_points(std::string_view text) {
  std::vector<UChar32> out;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  // ICU's macro works with 32-bit offsets. `evaluate_command` limits the size before any text gets
  // here.
  const auto length = static_cast<std::int32_t>(text.size());
  for (std::int32_t i = 0; i < length;) {
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) return std::nullopt;
    out.push_back(c);
  }
  return out;
}

std::string lowered(std::string_view text) {
  std::string out;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  for (std::int32_t i = 0; i < length;) {
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    // Maps one code point at a time, and malformed bytes become U+FFFD instead of failing.
    append_utf8(out, static_cast<char32_t>(c < 0 ? 0xFFFD : u_tolower(c)));
  }
  return out;
}

std::string text_of(const std::vector<UChar32>& points) {
  std::string out;
  for (UChar32 c : points) append_utf8(out, static_cast<char32_t>(c));
  return out;
}

// Component-wise prefix test on lexically clean absolute paths.
bool starts_with_components(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing separator of the root
    // Comparing components rather than characters keeps /home/u/Halvo2 out of /home/u/Halvo. A
    // path equal to the root counts as inside.
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

Result<std::string> path_argument(std::string_view argument, const fs::path& home, const fs::path& base) {
  const fs::path resolved = HALVO_TRY(resolve_scoped_path(argument, home, base));
  // Either tree will do. When both checks fail, the error returned is the one about Backups.
  if (!check_within_root(resolved, home / "Halvo")) {
    auto backups = check_within_root(resolved, home / "Backups");
    if (!backups) return std::unexpected(std::move(backups).error());
  }
  std::string text = resolved.string();
  if (!is_valid_utf8(text)) return fail(std::string(kPathsUtf8));
  return text;
}

}  // namespace

Result<fs::path> resolve_scoped_path(std::string_view path, const fs::path& home, const fs::path& base) {
  fs::path joined;
  if (path == "~") {
    joined = home;
  } else if (path.starts_with("~/")) {
    // Handles the tilde here because no shell expands it. The next branch refuses "~name", and any
    // colon outside the "~/" form, which includes the "host:path" form that rsync takes as remote.
    joined = home / fs::path(std::string(path.substr(2)));
  } else if (path.starts_with("~") || path.find(':') != std::string_view::npos) {
    return fail(std::string(kOutsideScope));
  } else if (path.starts_with("/")) {
    joined = fs::path(std::string(path));
  } else {
    joined = base / fs::path(std::string(path));
  }
  fs::path out;
  for (const fs::path& part : joined) {
    if (part.empty() || part == ".") continue;
    // A ".." is refused rather than folded away, because folding by text can give another place
    // than the file system does when a link precedes it. Empty and "." parts are dropped: "a/./b/"
    // under /w becomes /w/a/b.
    if (part == "..") return fail(std::string(kTraversal));
    out /= part;
  }
  if (out.empty()) return fail(std::string(kTraversal));
  return out;
}

Status check_within_root(const fs::path& path, const fs::path& root) {
  const std::string text = path.string();
  bool clean = !text.empty() && text.front() == '/' && starts_with_components(path, root);
  for (const fs::path& part : path)
    if (part == "." || part == "..") clean = false;
  if (!clean) return fail(std::string(kStayInside));
  std::error_code error;
  const fs::path canonical_root = fs::canonical(root, error);
  if (error) return fail(std::string(kCreateFirst) + root.string());
  // The root must exist and must not be reached through a link; otherwise the comparison below
  // would be made against some other folder.
  if (canonical_root != root.lexically_normal()) return fail(std::string(kRootIsLink));
  fs::path ancestor = path;
  // The path may not have been created yet, so the check climbs to the nearest ancestor that
  // exists. With only /home/u/Backups present, /home/u/Backups/new/x is judged by /home/u/Backups.
  // The climb stops with an error at "/".
  while (!fs::exists(ancestor, error)) {
    if (!ancestor.has_relative_path()) return fail(std::string(kNoParent));
    ancestor = ancestor.parent_path();
  }
  const fs::path canonical_ancestor = fs::canonical(ancestor, error);
  if (error) return fail(error.message());
  // Catches an existing link inside the root that leads out: the text of the path looks right, but
  // its canonical form does not.
  if (!starts_with_components(canonical_ancestor, canonical_root)) return fail(std::string(kLinkEscapes));
  return {};
}

Result<CommandPlan> evaluate_command(std::string_view command, const fs::path& home, const fs::path& workspace) {
  // 1. Bounded text, white-space controls acting as separators.
  if (command.size() > kMaxCommandBytes) return fail(std::string(kBoundedText));
  auto points = code_points(command);
  if (!points) return fail(std::string(kBoundedText));
  for (UChar32 c : *points)
    if ((c <= 0x1F || (c >= 0x7F && c <= 0x9F)) && !u_isUWhiteSpace(c)) return fail(std::string(kBoundedText));

  // 2. Tokens, with quoted runs and no escape character.
  std::vector<std::string> tokens;
  std::vector<UChar32> current;
  // Separates an empty quoted token from no token at all. `echo "" a"b c"d` yields three tokens:
  // echo, an empty one, and "ab cd".
  bool started = false;
  std::optional<UChar32> quote;
  for (UChar32 c : *points) {
    if (quote) {
      if (c == *quote)
        quote.reset();
      else
        current.push_back(c);
    } else if (c == '"' || c == '\'') {
      quote = c;
      started = true;
    } else if (u_isUWhiteSpace(c)) {
      if (started) tokens.push_back(text_of(current));
      current.clear();
      started = false;
    } else {
      current.push_back(c);
      started = true;
    }
  }
  if (quote) return fail(std::string(kCloseQuote));
  if (started) tokens.push_back(text_of(current));
  if (tokens.empty()) return fail(std::string(kNeedsCommand));

  // 3 and 4. The program and its tool name.
  const std::string program = tokens.front();
  std::vector<std::string> arguments(tokens.begin() + 1, tokens.end());
  std::string_view last = program;
  while (!last.empty() && last.back() == '/') last.remove_suffix(1);
  // Takes the last component after trailing slashes are gone, so /usr/bin/date gives "date", and
  // "/" leaves nothing and is refused.
  if (const auto slash = last.rfind('/'); slash != std::string_view::npos) last = last.substr(slash + 1);
  if (last.empty() || last == "." || last == "..") return fail(std::string(kInvalidExecutable));
  CommandPlan plan;
  plan.tool = lowered(last);

  // 5 and 6. A program named by a path.
  const bool has_folder = program.find('/') != std::string::npos;
  // Accepts the bare lower-case name or that name in /usr/bin or /bin; fx may also come from
  // another folder. "DATE" lowers to "date" but no longer equals the program as typed, so it is
  // refused.
  if (program != plan.tool && !(plan.tool == "fx" && has_folder) && program != "/usr/bin/" + plan.tool &&
      program != "/bin/" + plan.tool)
    return fail(std::string(kApprovedTool));
  if (has_folder) plan.program = HALVO_TRY(resolve_scoped_path(program, home, workspace));

  // 7 and 8. Escalation and destruction.
  const std::string lower_command = lowered(command);
  for (std::string_view refused : kRefusedSubstrings)
    if (lower_command.find(refused) != std::string::npos) return fail(std::string(kDestructive));
  for (const std::string& argument : arguments)
    if (listed(kRefusedWords, lowered(argument))) return fail(std::string(kDestructive));

  // 9. The working folder.
  HALVO_TRY_STATUS(check_within_root(workspace, home / "Halvo"));

  // 10. The tool's kind.
  if (plan.tool == "fx")
    plan.kind = "fx";
  else if (plan.tool == "rsync")
    plan.kind = "backup";
  else if (listed(kWorkspaceTools, plan.tool))
    plan.kind = "workspace";
  else
    return fail(std::string(kUnclassified));

  // 11. An archive copy whose destination is inside ~/Backups.
  if (plan.kind == "backup") {
    // `rsync -av src dst` passes with two operands and an archive flag. `rsync -n src dst` fails,
    // since -n alone does not ask for an archive copy.
    std::size_t operands = 0;
    bool archive = false;
    for (const std::string& argument : arguments) {
      if (argument.starts_with("-")) {
        if (!listed(kBackupFlagList, argument)) return fail(std::string(kBackupFlags));
        archive = archive || listed(kArchiveFlags, argument);
      } else {
        ++operands;
      }
    }
    if (operands < 2 || !archive) return fail(std::string(kBackupShape));
    // rsync takes its last operand as the destination, so a flag in last place would leave the
    // check below looking at the wrong argument.
    if (arguments.back().starts_with("-")) return fail(std::string(kBackupDestination));
    const fs::path destination = HALVO_TRY(resolve_scoped_path(arguments.back(), home, workspace));
    HALVO_TRY_STATUS(check_within_root(destination, home / "Backups"));
  }

  // 12. Options and operands.
  for (std::string& argument : arguments) {
    if (argument.starts_with("-")) {
      if (plan.tool == "date") {
        if (argument != "-u" && argument != "--utc" && argument != "--iso-8601" && !argument.starts_with("--iso-8601="))
          return fail(std::string(kDateSetting));
      } else if (plan.tool == "ls") {
        // Every character after the first dash must be a listed letter. The second dash of a long
        // option is not one, so "--all" is refused as a whole.
        for (char letter : std::string_view(argument).substr(1))
          if (kLsLetters.find(letter) == std::string_view::npos) return fail(std::string(kLsFlags));
      }
      continue;
    }
    // An operand without "+" would ask date to set the clock; "+%F" only chooses the output
    // format.
    if (plan.tool == "date" && !argument.starts_with("+")) return fail(std::string(kDateOperand));
    // rsync and ls operands are always paths, even bare names. For the other tools only the look
    // of the argument decides, so `echo a/b` keeps its text while `echo ~/Halvo/a` receives the
    // absolute path. A "../" operand is sent along to be refused.
    const bool path_like = plan.kind == "backup" || plan.tool == "ls" || argument.starts_with("/") ||
                           argument.starts_with("~") || argument.starts_with("./") || argument.starts_with("../");
    if (path_like) argument = HALVO_TRY(path_argument(argument, home, workspace));
  }
  plan.arguments = std::move(arguments);
  return plan;
}

}  // namespace halvo::scheduled_tasks::policy
