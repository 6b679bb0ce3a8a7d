#include "ui/plugins/native_inventory.h"

#include <algorithm>
#include <array>
#include <string>

namespace halvo::plugins {
namespace {

using A = NativeAvailability;

// The notes are the detail line a user reads under each tool: what it does here, in plain words.
// An entry that cannot be opened says why in its reason, so its note adds nothing of its own.
constexpr std::array<NativePluginEntry, kNativePluginCount> kEntries = {{
    {"preferences", "Preferences", "Your profile and settings", "Opens Settings.", 25, A::available},
    // Tools built here cannot drive other applications on this platform.
    {"plugin-builder", "Plugin Builder", "Create and save your own tools",
     "Reviewed tools that work with local text, create notes and make scoped web requests. On Linux a tool cannot "
     "control other applications.",
     0, A::available},
    {"user-gen", "User Gen", "User-generated custom modes and agent tools",
     "Makes modes and agent tools of your own.", 1, A::available},
    {"calculator", "Calculator", "Calculate expressions and convert units locally",
     "Calculates and converts on this computer and keeps a history of results.", 2, A::available},
    {"colors", "Colors", "Curated web colors, HEX and RGB matches, and text contrast",
     "Finds colours on this computer and copies their values.", 3, A::available},
    {"symbols", "Symbols", "Every symbol and emoji, by name or code point",
     "Inserts the chosen symbol at your cursor where the application there allows it.", 4, A::available},
    {"system-check", "System Check", "Local process usage and ownership labels",
     "Opens System, which shows what each process uses and acts on the ones you choose.", 5, A::available},
    {"diagnose", "Diagnose", "What is wrong and where Halvo keeps its files, as a report an agent can read",
     "Writes the report on this computer.", 6, A::available},
    {"scheduled-tasks", "Scheduled Tasks", "Saved commands, schedules and execution receipts",
     "Runs your saved commands when they are due and keeps a record of each run.", 7, A::available},
    {"routine", "Pulse Workers", "Background workers that report active, blocked or done", "", 8, A::not_implemented},
    {"agent-computer", "Agent Computer", "Spoken commands drive pointer and keyboard, one consented batch at a time", "",
     9, A::not_implemented},
    {"agent-mail", "Agent Mail", "An append-only mailbox your agents read and reply to", "", 10, A::release_held},
    {"mirel", "Mirel", "A personal knowledge workspace for Markdown notes", "Opens the Notes library.", 11, A::available},
    // The vault of this platform is the desktop's Secret Service.
    {"passwords", "Password Manager", "Local credentials protected by your desktop keyring",
     "Passwords stay in your desktop's keyring (Secret Service). Showing one asks you to confirm it is you; nothing is "
     "written to a plain file.",
     12, A::available},
    {"bookmarks", "Bookmarks", "Saved links, opened from the bar",
     "Loads, edits and opens the bookmarks of your signed-in account.", 13, A::available},
    {"multi-tool", "Multi Tool", "Web tools, translation, weather and local utilities",
     "Runs only when you press Run, on this computer or with the web providers you set up.", 14, A::available},
    {"favorites", "Favorites", "The order of Halvo bars", "Sets the order of the bars; other settings are in Preferences.",
     15, A::available},
    {"scripts", "Scripts", "Your own commands, named and searchable", "", 16, A::release_held},
    {"relay", "Halvo Relay", "Cross-network device relay enrollment is not available", "", 17, A::deferred},
    {"halvo-voice", "Halvo Voice", "Spoken replies, in the voice you pick",
     "Spoken replies come from the separate Halvo Voice application and its chosen voice.", 18, A::available},
    {"cubbo", "Cubbo", "Turn any web page into clean Markdown", "Uses the Cubbo service to read the page.", 19,
     A::available},
    {"markdown", "Markdown", "View Markdown, HTML, or code snippets with syntax highlighting", "", 20, A::release_held},
    {"visra", "visra", "Read text off any image, on this computer", "The image never leaves this computer.", 21,
     A::available},
    {"quillet", "Quillet", "Drop a saved note or transcript straight into the cursor you are in", "", 22,
     A::release_held},
    {"iphone-pairing", "Mobile", "Pair your iPhone with this computer using a pinned code and owner approval",
     "Pairs over your local network once you approve it here; nothing is relayed over the internet.", 23, A::available},
    {"secretary", "Personal Secretary", "Returns calls, reschedules and messages from your own number", "", 24,
     A::not_implemented},
    // On this platform window arrangements need Hyprland; other desktops refuse each step.
    {"window-commands", "Window Commands", "Review arrangements for the captured external application",
     "Arranges the captured window after you review it. On Linux this works under Hyprland; the window is checked "
     "again before each step.",
     26, A::available},
    {"system-commands", "System Commands", "Review operating-system, audio and session commands",
     "Each command asks once before it runs; on Linux the ones this desktop cannot do say so.", 27, A::available},
}};

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

std::span<const NativeRow> native_rows() {
  static const std::array<NativeRow, kNativePluginCount> rows = [] {
    std::array<NativeRow, kNativePluginCount> out{};
    for (std::size_t i = 0; i < kNativePluginCount; ++i) out[i] = {kEntries[i].kind, &kEntries[i]};
    return out;
  }();
  return rows;
}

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
    default: return std::nullopt;
  }
}

bool native_plugin_matches(const NativePluginEntry& entry, std::string_view query) {
  const std::string id = ascii_lower(entry.id), title = ascii_lower(entry.title), subtitle = ascii_lower(entry.subtitle);
  const std::string lowered = ascii_lower(query);
  std::size_t at = 0;
  while (at < lowered.size()) {
    while (at < lowered.size() && is_space(lowered[at])) ++at;
    std::size_t end = at;
    while (end < lowered.size() && !is_space(lowered[end])) ++end;
    if (end == at) break;
    const std::string_view word(lowered.data() + at, end - at);
    if (id.find(word) == std::string::npos && title.find(word) == std::string::npos &&
        subtitle.find(word) == std::string::npos)
      return false;
    at = end;
  }
  return true;
}

std::optional<std::string_view> native_unavailable_reason(const NativePluginEntry& entry,
                                                          std::span<const NativePluginTarget> connected) {
  switch (entry.availability) {
    case A::release_held: return kReleaseHeld;
    case A::not_implemented: return kNotAvailable;
    case A::deferred: return kDeferred;
    case A::available: break;
  }
  const auto target = native_target(entry.kind);
  if (!target) return kNoOwner;
  if (std::find(connected.begin(), connected.end(), *target) == connected.end()) return kNotConnectedOwner;
  return std::nullopt;
}

}  // namespace halvo::plugins
