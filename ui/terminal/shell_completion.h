#pragma once
// Tab completion of a command draft. The structured shell runs without its line editor, so the
// session's shell is asked for its completions while it waits at its prompt (the terminal
// service's `complete`); where it cannot be, the draft is completed as a plain bash would at its
// prompt: its `compgen` gives the command names (builtins, keywords and programs on the PATH)
// for the first word of a command and the file names of the session's folder for the others.
//
//   auto word = completion_word(line, caret);
//   auto candidates = shell_candidates(word, folder);         // runs bash; off the main thread
//   auto done = complete_line(line, word, std::move(*candidates));

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/result.h"

namespace halvo::terminal {

// At most this many candidates are kept and at most kListedCandidates shown.
inline constexpr std::size_t kMaxCandidates = 4096;
inline constexpr std::size_t kListedCandidates = 24;
inline constexpr std::string_view kNoCompletions = "No completions.";

// The word that ends at the caret, as the shell would split it.
struct CompletionWord {
  std::size_t start = 0;  // byte offset of the word in the line
  std::size_t end = 0;    // the caret
  std::string text;       // the word with its backslash escapes removed
  bool command = false;   // the first word of a command: complete command names
};
CompletionWord completion_word(std::string_view line, std::size_t caret);

// The command the word belongs to, from its start up to the caret: what the session's shell is
// asked to complete.
std::string command_up_to_word(std::string_view line, const CompletionWord& word);

// The session shell's candidates that complete the word, sorted, without repeats, at most
// kMaxCandidates.
std::vector<std::string> shell_answer_candidates(const CompletionWord& word, std::vector<std::string> candidates);

// The candidates for the word, from a plain bash (no start-up files) run in `directory` (the session's folder; none: ours).
// Folders end in "/". Sorted, without repeats, at most kMaxCandidates.
Result<std::vector<std::string>> shell_candidates(const CompletionWord& word,
                                                  const std::optional<std::filesystem::path>& directory);

struct CompletedLine {
  std::string text;
  std::size_t caret = 0;
  // The candidates, when the word could not grow: the user chooses among them.
  std::vector<std::string> listed;
};
// The word replaced by the longest prefix all candidates share; a single candidate is taken
// whole and followed by a space (a folder by its "/" alone, a candidate that ends in a space by
// that). File names (by default every word but a command's) are written with the shell's
// backslash escapes, a leading home-folder `~` kept as typed.
CompletedLine complete_line(std::string_view line, const CompletionWord& word, std::vector<std::string> candidates,
                            std::optional<bool> file_names = std::nullopt);

// The listed candidates as one line for the pane's status.
std::string listing_text(const std::vector<std::string>& listed);

}  // namespace halvo::terminal
