#include "ui/terminal/shell_completion.h"

#include <algorithm>

#include "foundation/child_process.h"

namespace halvo::terminal {

namespace {

// Characters that end a word, and after which a new command begins.
constexpr std::string_view kWordBreaks = " \t\n;|&(<>";
constexpr std::string_view kCommandStarts = ";|&(";
// Characters a file name needs escaped on a command line.
constexpr std::string_view kShellSpecial = " \t\\'\"()&;|<>$`!*?[]{}#";

constexpr std::size_t kMaxCompgenOutput = 512 * 1024;
constexpr std::chrono::milliseconds kCompgenDeadline{3000};

// Command names, or file names with a "/" after each folder, one a line.
constexpr std::string_view kCommandScript = R"(compgen -c -- "$1")";
constexpr std::string_view kFileScript =
    R"(compgen -f -- "$1" | while IFS= read -r f; do if [ -d "$f" ]; then printf '%s/\n' "$f"; else printf '%s\n' "$f"; fi; done)";

bool escaped_at(std::string_view line, std::size_t i) {
  std::size_t backslashes = 0;
  while (i > backslashes && line[i - backslashes - 1] == '\\') ++backslashes;
  return backslashes % 2 == 1;
}

// The shell expands a `~` only at the start of a word, so only there does a file name's "~" need
// its escape. `keep_tilde`: the word began with an unescaped `~` naming a home folder, which stays
// as typed for the shell to expand.
std::string escape_file_name(std::string_view name, bool keep_tilde) {
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    const bool special = c == '~' ? i == 0 && !keep_tilde : kShellSpecial.find(c) != std::string_view::npos;
    if (special) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

}  // namespace

CompletionWord completion_word(std::string_view line, std::size_t caret) {
  caret = std::min(caret, line.size());
  std::size_t start = caret;
  while (start > 0 && !(kWordBreaks.find(line[start - 1]) != std::string_view::npos && !escaped_at(line, start - 1)))
    --start;
  CompletionWord word;
  word.start = start;
  word.end = caret;
  for (std::size_t i = start; i < caret; ++i) {
    if (line[i] == '\\' && i + 1 < caret) ++i;
    word.text.push_back(line[i]);
  }
  std::size_t before = start;
  while (before > 0 && (line[before - 1] == ' ' || line[before - 1] == '\t')) --before;
  const bool first = before == 0 || kCommandStarts.find(line[before - 1]) != std::string_view::npos;
  // A path in the command's place names a program by its file, as bash completes it.
  word.command = first && word.text.find('/') == std::string::npos;
  return word;
}

std::string command_up_to_word(std::string_view line, const CompletionWord& word) {
  std::size_t start = std::min(word.start, line.size());
  while (start > 0 && !(kCommandStarts.find(line[start - 1]) != std::string_view::npos && !escaped_at(line, start - 1)))
    --start;
  while (start < word.end && (line[start] == ' ' || line[start] == '\t')) ++start;
  return std::string(line.substr(start, word.end - start));
}

std::vector<std::string> shell_answer_candidates(const CompletionWord& word, std::vector<std::string> candidates) {
  std::erase_if(candidates, [&](const std::string& c) { return c.empty() || !c.starts_with(word.text); });
  std::sort(candidates.begin(), candidates.end());
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
  if (candidates.size() > kMaxCandidates) candidates.resize(kMaxCandidates);
  return candidates;
}

Result<std::vector<std::string>> shell_candidates(const CompletionWord& word,
                                                  const std::optional<std::filesystem::path>& directory) {
  ChildSpec bash;
  bash.program = "bash";
  bash.args = {"--noprofile", "--norc", "-c", std::string(word.command ? kCommandScript : kFileScript), "bash", word.text};
  if (directory && !directory->empty()) bash.working_directory = directory->string();
  bash.close_other_descriptors = true;
  auto done = HALVO_TRY(run_child(std::move(bash), {}, RunLimits{kCompgenDeadline, kMaxCompgenOutput}));
  if (done.timed_out) return fail("Completion took too long; the command line is unchanged.");
  std::vector<std::string> candidates;
  std::string_view rest = done.standard_output;
  while (!rest.empty() && candidates.size() < kMaxCandidates) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    // A cut-off last line is no candidate.
    if (end == std::string_view::npos && done.output_truncated) break;
    if (!line.empty() && line.starts_with(word.text)) candidates.emplace_back(line);
  }
  std::sort(candidates.begin(), candidates.end());
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
  return candidates;
}

CompletedLine complete_line(std::string_view line, const CompletionWord& word, std::vector<std::string> candidates,
                            std::optional<bool> file_names) {
  CompletedLine out{std::string(line), word.end, {}};
  if (candidates.empty()) return out;
  std::string prefix = candidates.front();
  for (const std::string& c : candidates) {
    std::size_t n = 0;
    while (n < prefix.size() && n < c.size() && prefix[n] == c[n]) ++n;
    prefix.resize(n);
  }
  const bool tilde = word.start < line.size() && line[word.start] == '~';
  std::string replacement = !file_names.value_or(!word.command) ? prefix : escape_file_name(prefix, tilde);
  if (candidates.size() == 1 && !prefix.ends_with('/') && !prefix.ends_with(' ')) replacement.push_back(' ');
  if (candidates.size() > 1 && prefix.size() <= word.text.size()) {
    out.listed = std::move(candidates);
    return out;
  }
  out.text = std::string(line.substr(0, word.start)) + replacement + std::string(line.substr(word.end));
  out.caret = word.start + replacement.size();
  return out;
}

std::string listing_text(const std::vector<std::string>& listed) {
  std::string text;
  for (std::size_t i = 0; i < listed.size() && i < kListedCandidates; ++i) {
    if (i > 0) text += "  ";
    // A candidate's own closing space (git's "checkout ") is no part of its name.
    std::string_view name = listed[i];
    while (name.ends_with(' ')) name.remove_suffix(1);
    text += name;
  }
  if (listed.size() > kListedCandidates) text += "  \u2026 (" + std::to_string(listed.size()) + " in all)";
  return text;
}

}  // namespace halvo::terminal
