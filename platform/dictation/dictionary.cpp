/*
 * Finds, seeds and parses the user's dictionary file. load_dictionary takes the path from
 * dictionary_path, tries to create a default when stat fails, then reads a size-limited regular
 * file and hands valid UTF-8 to parse_dictionary. Failure to open, read or validate gives an empty
 * dictionary, not an error. Keys leave here in lower case and replacements ordered by length, and
 * the shaping code relies on both.
 */
#include "platform/dictation/dictionary.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "foundation/private_file.h"
#include "foundation/unique_fd.h"
#include "foundation/utf8.h"
#include "platform/dictation/unicode_text.h"

namespace halvo::dictation {

namespace {

// Built into a new string: one pass, where replacing in place moves the tail at every hit.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // An empty pattern matches everywhere, so the loop below would never advance.
  if (from.empty()) return;
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0, at = 0;
  while ((at = text.find(from, start)) != std::string::npos) {
    out.append(text, start, at - start);
    out.append(to);
    // The search resumes after the match in the source, so inserted text is not searched again.
    start = at + from.size();
  }
  out.append(text, start, std::string::npos);
  text = std::move(out);
}

// Best effort: every failure is ignored and the read that follows decides.
void create_default(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  (void)::chmod(path.parent_path().c_str(), 0700);
  // Exclusive and without following links: an existing file is never rewritten, also when its
  // metadata could not be read.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return;
  // The umask can take bits away from the mode given to open; fchmod sets exactly 0600.
  if (write_all(fd.get(), kDefaultDictionary)) (void)::fchmod(fd.get(), 0600);
}

}  // namespace

std::filesystem::path dictionary_path() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  std::filesystem::path base;
  // A relative XDG_CONFIG_HOME counts as unset.
  if (config != nullptr && *config == '/')
    base = config;
  else
    base = std::filesystem::path(std::getenv("HOME") ? std::getenv("HOME") : "") / ".config";
  return base / "halvo/dictation/dictionary.toml";
}

std::string parse_dictionary_value(std::string_view text) {
  std::string value = trim(text);
  // The size check keeps a lone quote from being both the opening and the closing one. Escapes are
  // replaced only between quotes; bare text keeps its backslashes.
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    value = value.substr(1, value.size() - 2);
    replace_all(value, "\\n", "\n");
    replace_all(value, "\\t", "\t");
    replace_all(value, "\\\"", "\"");
  }
  return value;
}

Dictionary parse_dictionary(std::string_view text) {
  Dictionary dictionary;
  enum class Section { None, Replacements, Snippets, Other } section = Section::None;
  std::size_t start = 0;
  // With <=, text ending in a newline yields one last empty line; the break at the bottom ends the
  // loop.
  while (start <= text.size()) {
    auto end = text.find('\n', start);
    std::string_view raw = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    std::string line = trim(raw);
    if (!line.empty() && line.front() != '#') {
      if (line.front() == '[' && line.back() == ']') {
        std::string name = trim(std::string_view(line).substr(1, line.size() - 2));
        // Entries under an unknown section, or before the first header, are skipped.
        section = name == "replacements" ? Section::Replacements : name == "snippets" ? Section::Snippets : Section::Other;
      } else if (auto eq = line.find('='); eq != std::string::npos &&
                                           (section == Section::Replacements || section == Section::Snippets)) {
        // The split is at the first '=', so a value may contain more of them.
        std::string key = lowercase(parse_dictionary_value(std::string_view(line).substr(0, eq)));
        std::string value = parse_dictionary_value(std::string_view(line).substr(eq + 1));
        if (!key.empty()) {
          // For a repeated key, the last snippet wins, while replacements keep both entries in
          // file order.
          if (section == Section::Replacements)
            dictionary.replacements.emplace_back(std::move(key), std::move(value));
          else
            dictionary.snippets[key] = std::move(value);
        }
      }
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  // Longest first, so that "vis ra" is tried before a shorter "vis" could consume part of it.
  // Length is in characters, not bytes, and equal lengths keep their file order.
  std::stable_sort(dictionary.replacements.begin(), dictionary.replacements.end(),
                   [](const auto& a, const auto& b) { return char_count(a.first) > char_count(b.first); });
  return dictionary;
}

Dictionary load_dictionary() {
  const auto path = dictionary_path();
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) create_default(path);
  // The user's own file, which may well be a link into their dotfiles.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  // O_NONBLOCK above lets the open of a FIFO return at once, so that it can be turned away here.
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<std::uint64_t>(st.st_size) > kMaxDictionaryBytes)
    return {};
  std::string text;
  char buffer[16384];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {};
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    // Checked again because the file can grow after fstat.
    if (text.size() > kMaxDictionaryBytes) return {};
  }
  if (!is_valid_utf8(text)) return {};
  return parse_dictionary(text);
}

}  // namespace halvo::dictation
