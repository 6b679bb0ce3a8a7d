#pragma once
// The destructive-command rows that a model can dodge by spelling: `rm -fr`, `rm -r -f`,
// `rm -rf -- "/x"`, `sudo rm …`, `find / -delete`, `… | xargs rm -rf`. The substring rows catch
// only the literal spelling, so these rows are also matched on the command's shell words.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace jux::chat {

// The simple commands of a command line and their words, split as the shell would for what
// matters here: quotes and backslashes are removed, and `;`, `&`, `|`, newlines and
// parentheses separate commands. Expansions are left as written.
std::vector<std::vector<std::string>> shell_commands(std::string_view line);

// The index of the first destructive table row (0-based) that the words of `line` meet, or
// none: the recursive forced deletions of an absolute or home path (rows 0 and 1, by `rm`,
// `find -delete`, `find -exec rm` or `xargs rm`), raw disk and device writes by `dd` (3, 4),
// killing init (9) and recursive permission or ownership resets of an absolute path (13, 14).
std::vector<std::size_t> destructive_rows_by_words(std::string_view line);

}  // namespace jux::chat
