/*
 * Finds destructive commands by splitting a line into simple commands and their words.
 * destructive_rows_by_words takes each command from shell_commands, drops the wrappers in front of
 * it and hands the operands to a checker chosen by the program's base name. The checkers append
 * table row numbers to one shared vector, in the order of the commands, so a row can occur more
 * than once. Words are compared as written, with no expansion and no lookup in the file system.
 */
#include "jux/chat/command_words.h"

#include <algorithm>
#include <span>

namespace jux::chat {
namespace {

// Positions in the destructive table, counted from 0: they have to move along when rows are
// inserted or reordered there.
constexpr std::size_t kRootDelete = 0;
constexpr std::size_t kHomeDelete = 1;
constexpr std::size_t kDiskRead = 3;
constexpr std::size_t kDeviceWrite = 4;
constexpr std::size_t kKillInit = 9;
constexpr std::size_t kChmodReset = 13;
constexpr std::size_t kChownReset = 14;

// The operators && and || need no case of their own: their first character ends the command, and
// shell_commands opens no second one while the current is empty.
bool is_separator(char c) { return c == ';' || c == '&' || c == '|' || c == '\n' || c == '(' || c == ')'; }
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// Lets /bin/rm match as rm.
std::string_view base_name(std::string_view word) {
  std::size_t slash = word.rfind('/');
  return slash == std::string_view::npos ? word : word.substr(slash + 1);
}

// Requires a name of ASCII letters, digits and underscores before the first equals sign, so A=1
// passes but =x and --opt=1 do not. Setting bit 0x20 folds capitals onto small letters, which
// makes one range test enough.
bool is_assignment(std::string_view word) {
  std::size_t equals = word.find('=');
  if (equals == 0 || equals == std::string_view::npos) return false;
  return std::all_of(word.begin(), word.begin() + static_cast<std::ptrdiff_t>(equals),
                     [](char c) { return c == '_' || (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'); });
}

bool is_absolute(std::string_view path) { return path.starts_with('/'); }
bool is_home(std::string_view path) {
  return path.starts_with('~') || path.starts_with("$HOME") || path.starts_with("${HOME}");
}

// Skips the wrappers that run the command after them: assignments, sudo, env, command, exec,
// nohup, nice, time, doas and xargs with their options. `via_xargs` tells that the operands
// come from standard input.
std::span<const std::string> skip_wrappers(std::span<const std::string> words, bool& via_xargs) {
  // Wrappers can be nested, so the loop runs until a word is none of them. In "sudo -u root env
  // A=1 nice -n 5 rm x", sudo goes with its option and value, then env with A=1, then nice with -n
  // and 5, and rm is returned first.
  while (!words.empty()) {
    std::string_view first = words.front();
    std::string_view name = base_name(first);
    // The shell keywords are here because separators cut "if a; then rm x; fi" into commands, one
    // of which begins with then.
    if (is_assignment(first) || first == "{" || first == "!" || first == "then" || first == "do" ||
        first == "else" || name == "command" || name == "exec" || name == "nohup" || name == "time") {
      words = words.subspan(1);
      continue;
    }
    // Options that take the next word as their value, per wrapper.
    std::string_view valued;
    if (name == "sudo" || name == "doas") valued = "ugCDhpRTUr";
    else if (name == "env") valued = "uCS";
    else if (name == "nice") valued = "n";
    else if (name == "xargs") valued = "IdEanLPs";
    else return words;
    if (name == "xargs") via_xargs = true;
    words = words.subspan(1);
    // A lone dash is an operand and not an option, so it ends the options.
    while (!words.empty() && words.front().starts_with('-') && words.front() != "-") {
      std::string_view option = words.front();
      words = words.subspan(1);
      if (option == "--") break;
      // Only a two-character option takes the next word: -u root drops two words, while -uroot
      // carries its value and drops one.
      if (!option.starts_with("--") && option.size() == 2 && valued.find(option[1]) != std::string_view::npos &&
          !words.empty())
        words = words.subspan(1);
    }
    if (name == "env")
      while (!words.empty() && is_assignment(words.front())) words = words.subspan(1);
  }
  return words;
}

struct Operands {
  bool recursive = false;
  bool force = false;
  // Views into the command's words, valid only while those words live. For chmod and chown the
  // first entry is the mode or owner.
  std::vector<std::string_view> paths;
};

// Short flags may be combined and reordered; "--" ends the options.
Operands read_operands(std::span<const std::string> args, std::string_view recursive_letters,
                       std::string_view recursive_long, std::string_view force_letters) {
  // Flags count wherever they stand before "--", even after a path. So "-fr /x" and "/x -r -f"
  // give the same result, while in "-- -rf" the last word is a path.
  Operands out;
  bool options = true;
  for (const std::string& arg : args) {
    std::string_view word = arg;
    if (options && word == "--") {
      options = false;
    } else if (options && word.starts_with("--")) {
      if (word == recursive_long) out.recursive = true;
      if (word == "--force") out.force = true;
    } else if (options && word.starts_with('-') && word.size() > 1) {
      for (char c : word.substr(1)) {
        if (recursive_letters.find(c) != std::string_view::npos) out.recursive = true;
        if (force_letters.find(c) != std::string_view::npos) out.force = true;
      }
    } else {
      out.paths.push_back(word);
    }
  }
  return out;
}

void add_delete_rows(const std::vector<std::string_view>& paths, bool any_path, std::vector<std::size_t>& rows) {
  // Adds the root row although no path was named.
  if (any_path) rows.push_back(kRootDelete);
  for (std::string_view path : paths) {
    if (is_absolute(path)) rows.push_back(kRootDelete);
    if (is_home(path)) rows.push_back(kHomeDelete);
  }
}

void rm_rows(std::span<const std::string> args, bool via_xargs, std::vector<std::size_t>& rows) {
  Operands rm = read_operands(args, "rR", "--recursive", "f");
  // Through xargs the paths come from standard input: any of them may be the root.
  if (rm.recursive && rm.force) add_delete_rows(rm.paths, via_xargs, rows);
}

void find_rows(std::span<const std::string> args, std::vector<std::size_t>& rows) {
  std::vector<std::string_view> starts;
  std::size_t at = 0;
  // Leading -H, -L and -P, then the start points up to the first expression word.
  while (at < args.size() && (args[at] == "-H" || args[at] == "-L" || args[at] == "-P")) ++at;
  // The start points have to be set apart from the expression, since only they tell where the
  // deletion begins. "find / -name x -delete" has the one start point / and so adds the root row.
  for (; at < args.size(); ++at) {
    std::string_view word = args[at];
    if (word.starts_with('-') || word == "(" || word == "!") break;
    starts.push_back(word);
  }
  bool deletes = false;
  for (; at < args.size(); ++at) {
    std::string_view word = args[at];
    if (word == "-delete") deletes = true;
    // The word after an exec action is the program it runs, and its base name is compared, so
    // /bin/rm counts too.
    if ((word == "-exec" || word == "-execdir" || word == "-ok" || word == "-okdir") && at + 1 < args.size() &&
        base_name(args[at + 1]) == "rm")
      deletes = true;
  }
  if (deletes) add_delete_rows(starts, false, rows);
}

void dd_rows(std::span<const std::string> args, std::vector<std::size_t>& rows) {
  for (std::string_view arg : args) {
    // A source of whatever kind adds the read row, but a target only under /dev/. A command with
    // both adds both rows.
    if (arg.starts_with("if=")) rows.push_back(kDiskRead);
    if (arg.starts_with("of=/dev/")) rows.push_back(kDeviceWrite);
  }
}

void kill_rows(std::span<const std::string> args, std::vector<std::size_t>& rows) {
  bool kill_signal = false;
  bool init = false;
  for (std::size_t at = 0; at < args.size(); ++at) {
    std::string_view arg = args[at];
    if (arg == "-9" || arg == "-KILL" || arg == "-SIGKILL") kill_signal = true;
    if ((arg == "-s" || arg == "-n") && at + 1 < args.size()) {
      // Moves past the signal, so the value is not read again as an argument.
      std::string_view value = args[++at];
      if (value == "9" || value == "KILL" || value == "SIGKILL") kill_signal = true;
    }
    if (arg == "-1") init = true;
  }
  // Decided after the loop, so the signal and the target may come in either order.
  if (kill_signal && init) rows.push_back(kKillInit);
}

void reset_rows(std::span<const std::string> args, bool chmod, std::vector<std::size_t>& rows) {
  Operands reset = read_operands(args, "R", "--recursive", "");
  if (!reset.recursive || reset.paths.empty()) return;
  // The first operand is the mode or the owner; the rest are paths.
  if (chmod && reset.paths.front() != "777") return;
  // The check for empty paths above makes it valid to start at the second entry. "chmod -R 777
  // /srv" has 777 first and /srv as its only path, which adds the row.
  bool absolute = std::any_of(reset.paths.begin() + 1, reset.paths.end(), is_absolute);
  if (absolute) rows.push_back(chmod ? kChmodReset : kChownReset);
}

}  // namespace

// The last entry is the command being filled, so the list is never empty during the scan. in_word
// tells an empty quoted word, which is kept, from no word at all.
std::vector<std::vector<std::string>> shell_commands(std::string_view line) {
  std::vector<std::vector<std::string>> commands(1);
  std::string word;
  bool in_word = false;
  auto end_word = [&] {
    if (in_word) commands.back().push_back(std::move(word));
    word.clear();
    in_word = false;
  };
  for (std::size_t at = 0; at < line.size(); ++at) {
    char c = line[at];
    if (c == '\'') {
      std::size_t close = line.find('\'', at + 1);
      // A quote left open runs to the end of the line.
      if (close == std::string_view::npos) close = line.size();
      word.append(line.substr(at + 1, close - at - 1));
      in_word = true;
      at = close;
    } else if (c == '"') {
      in_word = true;
      for (++at; at < line.size() && line[at] != '"'; ++at) {
        // Within double quotes a backslash is dropped only before these five characters; before
        // others it stays in the word.
        if (line[at] == '\\' && at + 1 < line.size() &&
            std::string_view("\"\\$`\n").find(line[at + 1]) != std::string_view::npos)
          ++at;
        word.push_back(line[at]);
      }
    } else if (c == '\\') {
      if (at + 1 < line.size()) word.push_back(line[++at]);
      in_word = true;
    } else if (is_blank(c)) {
      end_word();
    } else if (is_separator(c)) {
      end_word();
      // Keeps separators in a row, or at the start, from making empty commands.
      if (!commands.back().empty()) commands.emplace_back();
    } else {
      word.push_back(c);
      in_word = true;
    }
  }
  end_word();
  if (commands.back().empty()) commands.pop_back();
  return commands;
}

std::vector<std::size_t> destructive_rows_by_words(std::string_view line) {
  std::vector<std::size_t> rows;
  for (const auto& words : shell_commands(line)) {
    bool via_xargs = false;
    // The span and the views made from it point into the split line, which lives as long as the
    // loop; only numbers leave it.
    std::span<const std::string> command = skip_wrappers(words, via_xargs);
    // A line such as A=1 has nothing left once its assignments are skipped.
    if (command.empty()) continue;
    std::string_view name = base_name(command.front());
    std::span<const std::string> args = command.subspan(1);
    if (name == "rm") rm_rows(args, via_xargs, rows);
    else if (name == "find") find_rows(args, rows);
    else if (name == "dd") dd_rows(args, rows);
    else if (name == "kill") kill_rows(args, rows);
    else if (name == "chmod") reset_rows(args, true, rows);
    else if (name == "chown") reset_rows(args, false, rows);
  }
  return rows;
}

}  // namespace jux::chat
