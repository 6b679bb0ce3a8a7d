/*
 * Turns a raw transcript into text that suits the application receiving it. prepare_dictation
 * classifies the destination id, loads the dictionary, runs shape_transcript and prefers the local
 * model's version when there is one. shape_transcript returns a matching snippet at once;
 * otherwise it passes the text through fillers, corrections, replacements, punctuation and the
 * class rules, in that order. Text travels between the steps as UTF-8, and steps that index
 * characters convert it to UTF-32 inside.
 */
#include "platform/dictation/shaper.h"

#include <algorithm>
#include <array>

#include "platform/dictation/polish.h"
#include "platform/dictation/unicode_text.h"

namespace halvo::dictation {

namespace {

// Ids are compared after trimming and lower-casing, so entries in these tables must be in lower
// case.
constexpr std::array<std::string_view, 25> kTerminalIds = {
    "com.apple.terminal", "com.googlecode.iterm2", "dev.warp.warp-stable", "com.mitchellh.ghostty",
    "net.kovidgoyal.kitty", "org.alacritty", "io.alacritty", "com.github.wez.wezterm", "co.zeit.hyper",
    "com.halvo.stelk", "kitty", "alacritty", "foot", "footclient", "org.wezfurlong.wezterm", "wezterm", "ghostty",
    "gnome-terminal-server", "org.gnome.terminal", "org.gnome.ptyxis", "konsole", "org.kde.konsole", "xterm", "urxvt",
    "stelk"};
constexpr std::array<std::string_view, 18> kCodeEditorIds = {
    "com.microsoft.vscode", "com.microsoft.vscodeinsiders", "com.todesktop.230313mzl4w4u92", "dev.kiv.kiv",
    "com.apple.dt.xcode", "com.sublimetext.4", "com.panic.nova", "com.exafunction.windsurf", "code", "code-oss",
    "code-url-handler", "cursor", "kiv", "dev.kiv.kiv-preview", "sublime_text", "windsurf", "neovide", "fonde"};
constexpr std::array<std::string_view, 16> kChatIds = {
    "com.tinyspeck.slackmacgap", "com.apple.mobilesms", "com.hnc.discord", "ru.keepcoder.telegram",
    "net.whatsapp.whatsapp", "com.microsoft.teams2", "com.facebook.archon", "slack", "discord", "vesktop",
    "org.telegram.desktop", "telegramdesktop", "signal", "signal desktop", "whatsapp", "element"};
// The count must match the entries: a spare empty one would equal the empty piece between two
// spaces, or a piece that is only a comma.
constexpr std::array<std::string_view, 9> kFillers = {"um", "umm", "uh", "uhh", "uhm", "erm", "er", "hmm", "mm"};
constexpr std::array<std::u32string_view, 3> kCorrections = {U"scratch that", U"delete that", U"strike that"};
constexpr std::u32string_view kSentenceEnds = U".!?";
constexpr std::u32string_view kTightPunctuation = U",.!?;:";
constexpr std::u32string_view kLeadingPunctuation = U",;:";

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& table, std::string_view id) {
  return std::find(table.begin(), table.end(), id) != table.end();
}

bool one_of(std::u32string_view set, char32_t c) { return set.find(c) != std::u32string_view::npos; }

}  // namespace

// The terminal test comes first and also accepts any id containing "terminal", so "xfce4-terminal"
// needs no entry. A missing, blank or unknown id counts as Writing.
DestinationClass classify_destination(const std::optional<std::string>& destination) {
  if (!destination) return DestinationClass::Writing;
  const std::string id = lowercase(trim(*destination));
  if (id.empty()) return DestinationClass::Writing;
  if (contains(kTerminalIds, id) || id.find("terminal") != std::string::npos) return DestinationClass::Terminal;
  if (contains(kCodeEditorIds, id) || id.starts_with("com.jetbrains.") || id.starts_with("jetbrains-"))
    return DestinationClass::CodeEditor;
  if (contains(kChatIds, id)) return DestinationClass::Chat;
  return DestinationClass::Writing;
}

// Returns an index into the original text. Lower-casing is compared character by character because
// one character may map to several, and lowering the whole text first could shift the positions.
std::optional<std::size_t> find_phrase(std::u32string_view text, std::u32string_view phrase, std::size_t start) {
  if (phrase.size() > text.size()) return std::nullopt;
  std::u32string lowered_phrase;
  std::vector<std::u32string> phrase_chars;
  for (char32_t p : phrase) phrase_chars.push_back(lower_mapping(p));
  for (std::size_t i = start; i + phrase.size() <= text.size(); ++i) {
    bool match = true;
    for (std::size_t j = 0; j < phrase.size() && match; ++j)
      match = text[i + j] == phrase[j] || lower_mapping(text[i + j]) == phrase_chars[j];
    if (match) return i;
  }
  return std::nullopt;
}

// Text starting with a digit, a quote or a capital comes back unchanged. The upper mapping may be
// longer than one character, hence the concatenation.
std::string capitalize_first(std::string_view text) {
  auto chars = to_chars(text);
  if (chars.empty() || !is_lowercase(chars.front())) return std::string(text);
  return to_utf8(upper_mapping(chars.front()) + chars.substr(1));
}

// Splits at spaces and compares each piece without its trailing commas and periods. A filler takes
// its punctuation with it, while other pieces stay whole: "so, um, yes" becomes "so, yes".
std::string remove_fillers(std::string_view text) {
  std::string out;
  bool first = true;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto end = text.find(' ', start);
    std::string_view piece = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    std::string_view bare = piece;
    while (!bare.empty() && (bare.back() == ',' || bare.back() == '.')) bare.remove_suffix(1);
    const std::string lowered = lowercase(bare);
    if (std::find(kFillers.begin(), kFillers.end(), lowered) == kFillers.end()) {
      // Depends on whether a piece was kept, not on position, so a leading filler leaves no space
      // behind.
      if (!first) out.push_back(' ');
      out.append(piece);
      first = false;
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

// Drops the sentence that the speaker takes back along with the phrase itself. "Meet at three,
// scratch that, meet at four" becomes "Meet at four", and sentences completed earlier stay.
std::string apply_corrections(std::string_view input) {
  std::u32string text = to_chars(input);
  for (std::u32string_view phrase : kCorrections) {
    // Each round shortens the text by removing one phrase, so the loop ends.
    while (auto at = find_phrase(text, phrase, 0)) {
      std::u32string before = text.substr(0, *at);
      while (!before.empty() && (before.back() == U' ' || before.back() == U',')) before.pop_back();
      std::u32string kept;
      if (before.size() >= 2) {
        // The search starts at the last character but one. In "Meet at three. Scratch that" the
        // final period belongs to the sentence being withdrawn and must not count as the end of an
        // earlier one.
        for (std::size_t i = before.size() - 1; i-- > 0;) {
          if (one_of(kSentenceEnds, before[i])) {
            kept = before.substr(0, i + 1);
            break;
          }
        }
      }
      std::u32string after = text.substr(*at + phrase.size());
      std::size_t skip = 0;
      while (skip < after.size() && (after[skip] == U' ' || after[skip] == U',' || after[skip] == U'.')) ++skip;
      after = after.substr(skip);
      // With nothing kept, the remainder opens the text and takes the capital.
      if (kept.empty()) after = to_chars(capitalize_first(to_utf8(after)));
      std::u32string trimmed = trim(kept);
      text = trimmed.empty() ? after : trimmed + U" " + after;
    }
  }
  return to_utf8(text);
}

// Each key makes its own pass over the result of the one before, so the dictionary's longest-first
// order matters. Keys must not be empty, which parse_dictionary ensures: an empty match would
// leave scan in place forever.
std::string apply_replacements(std::string_view input, const Dictionary& dictionary) {
  std::u32string text = to_chars(input);
  for (const auto& [key_text, value_text] : dictionary.replacements) {
    const std::u32string key = to_chars(key_text);
    const std::u32string value = to_chars(value_text);
    std::u32string out;
    std::size_t last = 0, scan = 0;
    while (auto at = find_phrase(text, key, scan)) {
      const std::size_t end = *at + key.size();
      // Only whole words are replaced: "vis ra" matches at the start of "vis rapport", but the "p"
      // after it rules the match out.
      const bool clear_before = *at == 0 || !is_alphanumeric(text[*at - 1]);
      const bool clear_after = end >= text.size() || !is_alphanumeric(text[end]);
      if (clear_before && clear_after) {
        out += text.substr(last, *at - last);
        out += value;
        last = scan = end;
      } else {
        // Moves one character only, since a valid match may overlap the rejected one.
        scan = *at + 1;
      }
    }
    out += text.substr(last);
    text = std::move(out);
  }
  return to_utf8(text);
}

// Pulls punctuation up to the word before it and reduces runs of spaces and tabs to their first
// character: "hello , world" becomes "hello, world". Line breaks survive unless punctuation
// follows them.
std::string normalize_punctuation(std::string_view input) {
  std::u32string out;
  for (char32_t c : to_chars(input)) {
    if (one_of(kTightPunctuation, c)) {
      while (!out.empty() && is_whitespace(out.back())) out.pop_back();
      out.push_back(c);
    } else if ((c == U' ' || c == U'\t') && !out.empty() && (out.back() == U' ' || out.back() == U'\t')) {
      continue;
    } else {
      out.push_back(c);
    }
  }
  return to_utf8(out);
}

std::string finish_for_destination(std::string_view input, DestinationClass destination) {
  std::u32string text = to_chars(input);
  if (destination == DestinationClass::Terminal || destination == DestinationClass::CodeEditor) {
    // Removes a single final period but leaves "cd .." alone.
    if (!text.empty() && text.back() == U'.' && !(text.size() >= 2 && text[text.size() - 2] == U'.')) text.pop_back();
  }
  if (destination == DestinationClass::Terminal) {
    // Lowers only what looks like a sentence capital: "Git status" becomes "git status", while
    // "README" keeps its case because its second letter is a capital too.
    if (!text.empty() && is_uppercase(text[0]) &&
        (text.size() == 1 || is_lowercase(text[1]) || text[1] == U' '))
      text = lower_mapping(text[0]) + text.substr(1);
    return to_utf8(text);
  }
  if (destination == DestinationClass::Chat || destination == DestinationClass::Writing)
    return capitalize_first(to_utf8(text));
  return to_utf8(text);
}

std::string shape_transcript(std::string_view transcript, DestinationClass destination, const Dictionary& dictionary) {
  if (!dictionary.snippets.empty()) {
    // The whole transcript must equal the key, which parse_dictionary stored in lower case.
    if (auto snippet = dictionary.snippets.find(trim(lowercase(transcript))); snippet != dictionary.snippets.end())
      return snippet->second;
  }
  // Fillers go first so that "scratch um that" is recognised as a correction in the next step.
  std::string text = remove_fillers(transcript);
  text = apply_corrections(text);
  text = apply_replacements(text, dictionary);
  text = normalize_punctuation(text);
  std::u32string chars = to_chars(text);
  // Removing a filler can expose a comma, as in "um , hello". It has to go before the first letter
  // is capitalized. A leading period stays, so ".env" is kept intact.
  std::size_t skip = 0;
  while (skip < chars.size() && (one_of(kLeadingPunctuation, chars[skip]) || is_whitespace(chars[skip]))) ++skip;
  text = trim(to_utf8(chars.substr(skip)));
  return finish_for_destination(text, destination);
}

std::string prepare_dictation(std::string_view transcript, const std::optional<std::string>& destination) {
  const DestinationClass kind = classify_destination(destination);
  // Read on every call, so an edited dictionary applies from the next dictation.
  const Dictionary dictionary = load_dictionary();
  std::string shaped = shape_transcript(transcript, kind, dictionary);
  if (auto cleaned = clean_up_with_local_model(shaped, kind)) return *cleaned;
  return shaped;
}

}  // namespace halvo::dictation
