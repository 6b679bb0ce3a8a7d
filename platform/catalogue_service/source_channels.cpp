/*
 * Turns channel identities into note and snippet folders under a home directory, then adds the
 * folders found to a source configuration. The lookup records whether each folder exists, and the
 * adding step relies on those flags without looking at the disk again.
 */
#include "platform/catalogue_service/source_channels.h"

#include <algorithm>
#include <cstdlib>
#include <system_error>

namespace halvo::catalogue_service {

namespace {

bool valid_identity(std::string_view identity) {
  if (identity.empty()) return false;
  // "." and ".." (and longer runs of dots) would name the data home or walk out of it.
  if (std::all_of(identity.begin(), identity.end(), [](char c) { return c == '.'; })) return false;
  // No slash is allowed, so an identity stays a single path component: "team-a.1" passes, "a/b"
  // does not.
  return std::all_of(identity.begin(), identity.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_';
  });
}

bool folder_present(const std::filesystem::path& path) {
  // With the error code overload, a missing or unreadable folder counts as absent instead of
  // throwing.
  std::error_code ec;
  return std::filesystem::is_directory(path, ec);
}

}  // namespace

std::filesystem::path channel_home() {
  // An unset, empty or relative HOME gives an empty path.
  if (const char* home = std::getenv("HOME"); home && home[0] == '/') return home;
  return {};
}

Result<std::vector<SourceChannel>> source_channels(const std::filesystem::path& home,
                                                   const std::vector<std::string>& identities) {
  std::vector<SourceChannel> out;
  for (const auto& identity : identities) {
    // One invalid identity fails the whole call; no partial list is returned.
    if (!valid_identity(identity)) return fail(std::string(kInvalidChannel));
    const std::filesystem::path folder = home / kChannelsFolder / identity;
    SourceChannel channel{.identity = identity, .notes = folder / "Notes", .snippets = folder / "Snippets"};
    channel.notes_present = folder_present(channel.notes);
    channel.snippets_present = folder_present(channel.snippets);
    out.push_back(std::move(channel));
  }
  return out;
}

void add_channel_roots(records::SourceConfiguration& configuration, const std::vector<SourceChannel>& channels) {
  const auto add = [&](const std::filesystem::path& folder, records::SourceKind kind) {
    const records::SourceRoot root{folder, kind};
    // A root equal to one already listed is skipped, so adding the same channels twice changes
    // nothing.
    if (std::find(configuration.content_roots.begin(), configuration.content_roots.end(), root) ==
        configuration.content_roots.end())
      configuration.content_roots.push_back(root);
  };
  for (const auto& channel : channels) {
    if (channel.notes_present) add(channel.notes, records::SourceKind::note);
    if (channel.snippets_present) add(channel.snippets, records::SourceKind::snippet);
  }
}

}  // namespace halvo::catalogue_service
