/*
 * Holds a constant table of the program's tools and answers which rows there are, whether one
 * matches a search, where it leads and why it cannot be opened. Rows point back into the table, so
 * a row kept by the list filter leads straight to its entry. The entry's kind then selects a
 * destination, which is compared with the destinations the caller has connected. The kind, not the
 * position, is the key throughout: preferences stands first but has kind 25. The table is never
 * modified, so the answers depend only on the arguments.
 */
#include "ui/plugins/native_inventory.h"

#include <algorithm>
#include <array>
#include <string>

namespace halvo::plugins {
namespace {

using A = NativeAvailability;

// The detail line under each tool says which owner it opens and what that owner keeps in force.
constexpr std::array<NativePluginEntry, kNativePluginCount> kEntries = {{
    {"preferences", "Preferences", "Your profile and settings",
     "Opens the existing application preferences owner.",
     25, A::available},
    {"plugin-builder", "Plugin Builder", "Create and save your own tools",
     "Reviewed declarative skills: local text, note creation and scoped web requests. Application effects are macOS-only.",
     0, A::available},
    {"user-gen", "User Gen", "User-generated custom modes and agent tools",
     "Native personal-app generation is distinct from the local skill builder.",
     1, A::available},
    {"calculator", "Calculator", "Calculate expressions and convert units locally",
     "Local evaluation, conversions and retained calculation history.",
     2, A::available},
    {"colors", "Colors", "Curated web colors, HEX and RGB matches, and text contrast",
     "Local color search and clipboard actions.",
     3, A::available},
    {"symbols", "Symbols", "Every symbol and emoji, by name or code point",
     "Insertion remains subject to the existing cursor-insertion owner and its target policy.",
     4, A::available},
    {"system-check", "System Check", "Local process usage and ownership labels",
     "The existing System view owns process sampling and scoped process actions.",
     5, A::available},
    {"diagnose", "Diagnose", "What is wrong and where Halvo keeps its files, as a report an agent can read",
     "Requires the actual native diagnostic report owner.",
     6, A::available},
    {"scheduled-tasks", "Scheduled Tasks", "Saved commands, schedules and execution receipts",
     "Requires the actual scheduler and its execution policy; no simulated scheduling.",
     7, A::available},
    {"routine", "Pulse Workers", "Background workers that report active, blocked or done",
     "Not implemented in the native inventory.",
     8, A::not_implemented},
    {"agent-computer", "Agent Computer", "Spoken commands drive pointer and keyboard, one consented batch at a time",
     "Not implemented in the native inventory.",
     9, A::not_implemented},
    {"agent-mail", "Agent Mail", "An append-only mailbox your agents read and reply to",
     "Native interface is release held.",
     10, A::release_held},
    {"mirel", "Mirel", "A personal knowledge workspace for Markdown notes",
     "Opens the Notes library.",
     11, A::available},
    {"passwords", "Password Manager", "Local credentials protected by your desktop keyring",
     "The account-library owner uses macOS Keychain or persistent encrypted Linux Secret Service storage. Revealing a password requires fresh local owner verification; no file fallback.",
     12, A::available},
    {"bookmarks", "Bookmarks", "Saved links, opened from the bar",
     "The account-library owner owns authenticated loading, edits and actual open requests.",
     13, A::available},
    {"multi-tool", "Multi Tool", "Web tools, translation, weather and local utilities",
     "Explicit Run only. Uses actual local engine and configured web providers; no implicit network effects.",
     14, A::available},
    {"favorites", "Favorites", "The order of Halvo bars",
     "Native bar ordering is not equivalent to opening general settings.",
     15, A::available},
    {"scripts", "Scripts", "Your own commands, named and searchable",
     "Native interface is release held; no arbitrary shell execution route.",
     16, A::release_held},
    {"relay", "Halvo Relay", "Cross-network device relay enrollment is not available",
     "Native device workflow is disabled.",
     17, A::deferred},
    {"halvo-voice", "Halvo Voice", "Spoken replies, in the voice you pick",
     "Spoken replies come from the separate Halvo Voice application and its chosen voice.",
     18, A::available},
    {"cubbo", "Cubbo", "Turn any web page into clean Markdown",
     "Requires the native Cubbo service workflow.",
     19, A::available},
    {"markdown", "Markdown", "View Markdown, HTML, or code snippets with syntax highlighting",
     "Native interface is release held.",
     20, A::release_held},
    {"visra", "visra", "Read text off any image, on this Mac",
     "Requires the native local-image OCR owner.",
     21, A::available},
    {"quillet", "Quillet", "Drop a saved note or transcript straight into the cursor you are in",
     "Native interface is release held.",
     22, A::release_held},
    {"iphone-pairing", "Mobile", "Pair your iPhone with this computer using a pinned code and owner approval",
     "The account-library owner retains pinned local SSH pairing, fresh owner approval and platform refusals; it does not enable relay or mobile app lifecycle services.",
     23, A::available},
    {"secretary", "Personal Secretary", "Returns calls, reschedules and messages from your own number",
     "Not implemented in the native inventory.",
     24, A::not_implemented},
    {"window-commands", "Window Commands", "Review arrangements for the captured external application",
     "NativeSearchActions owner, not a PluginCatalog entry. macOS accessibility / Linux Hyprland capabilities, frozen target identity and observed receipts stay in force.",
     26, A::available},
    {"system-commands", "System Commands", "Review operating-system, audio and session commands",
     "NativeSearchActions owner, not a PluginCatalog entry. Per-action Linux refusals, one-shot confirmation and submitted-not-verified receipts stay in force.",
     27, A::available},
}};

// Changes only the 26 ASCII capitals, whatever the locale: 'Q' becomes 'q', while the bytes of a
// UTF-8 letter such as 'É' pass through untouched. Accented letters therefore match only in the
// same case.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Compares directly instead of calling std::isspace, which depends on the locale and is undefined
// for negative char values, such as UTF-8 bytes where char is signed.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

// The rows are built on the first call and live until the program ends, so the span and pointers
// to its rows stay valid for callers that keep them.
std::span<const NativeRow> native_rows() {
  static const std::array<NativeRow, kNativePluginCount> rows = [] {
    std::array<NativeRow, kNativePluginCount> out{};
    // The row's id is the entry's kind, not the index i, so row 0 has id 25. Each kind from 0 to
    // 27 occurs once, which keeps ids unique and clear of kNoPlugin (0xFF).
    for (std::size_t i = 0; i < kNativePluginCount; ++i) out[i] = {kEntries[i].kind, &kEntries[i]};
    return out;
  }();
  return rows;
}

// Has a case for each entry the table marks available. Kinds 8, 9, 10, 16, 17, 20, 22 and 24 have
// none, and those are the held, deferred and unimplemented entries. Making one of them available
// also takes a case here.
std::optional<NativePluginTarget> native_target(std::uint8_t kind) {
  using T = NativePluginTarget;
  switch (kind) {
    case 0: return T::plugin_builder;
    case 1: return T::personal_apps;
    case 2: return T::calculator;
    case 3: return T::colors;
    case 4: return T::symbols;
    case 5: return T::system_check;
    case 6: return T::diagnose;
    case 7: return T::scheduled_tasks;
    // The destination can differ from the entry's id: "mirel" opens the notes library, just as
    // "user-gen" (kind 1) opens the personal apps.
    case 11: return T::notes_library;
    case 12: return T::passwords;
    case 13: return T::bookmarks;
    case 14: return T::multi_tool;
    case 15: return T::favorites;
    case 18: return T::voice;
    case 19: return T::cubbo;
    case 21: return T::visra;
    case 23: return T::mobile_pairing;
    case 25: return T::preferences;
    case 26: return T::window_commands;
    case 27: return T::system_commands;
    // Also catches numbers above 27, so an unknown kind yields no destination.
    default: return std::nullopt;
  }
}

// Words are combined with "and", fields with "or". "WEB multi" finds Multi Tool, with "web" in the
// subtitle and "multi" in the id; "web pulse" does not. The note is not searched, so "ocr" does
// not find visra.
bool native_plugin_matches(const NativePluginEntry& entry, std::string_view query) {
  const std::string id = ascii_lower(entry.id), title = ascii_lower(entry.title), subtitle = ascii_lower(entry.subtitle);
  const std::string lowered = ascii_lower(query);
  std::size_t at = 0;
  while (at < lowered.size()) {
    while (at < lowered.size() && is_space(lowered[at])) ++at;
    // From here, at marks the start of a word and end moves to one past its last character.
    std::size_t end = at;
    while (end < lowered.size() && !is_space(lowered[end])) ++end;
    // Reached when only spaces were left. For "mail " the first pass ends at 4, the next skips to
    // 5 and finds no word, so the query counts as matched.
    if (end == at) break;
    // A view into lowered, which outlives the loop, so no word is copied.
    const std::string_view word(lowered.data() + at, end - at);
    // A word may match inside a longer one: "cal" finds System Check through "Local". It must lie
    // within a single field, as the three are never joined.
    if (id.find(word) == std::string::npos && title.find(word) == std::string::npos &&
        subtitle.find(word) == std::string::npos)
      return false;
    at = end;
  }
  return true;
}

// The checks run from the entry itself to its surroundings, and the first obstacle is the one
// reported. Halvo Relay is deferred, so it gets kDeferred whatever is connected. The returned
// texts are constants and can be kept.
std::optional<std::string_view> native_unavailable_reason(const NativePluginEntry& entry,
                                                          std::span<const NativePluginTarget> connected) {
  switch (entry.availability) {
    case A::release_held: return kReleaseHeld;
    case A::not_implemented: return kNotAvailable;
    case A::deferred: return kDeferred;
    // Being available is necessary but not sufficient; the destination still has to be checked
    // below.
    case A::available: break;
  }
  const auto target = native_target(entry.kind);
  // The answer for an entry marked available whose kind has no case in native_target.
  if (!target) return kNoOwner;
  // With an empty list, every available entry ends here. Calculator, for instance, opens only if
  // connected contains T::calculator's value.
  if (std::find(connected.begin(), connected.end(), *target) == connected.end()) return kNotConnectedOwner;
  return std::nullopt;
}

}  // namespace halvo::plugins
