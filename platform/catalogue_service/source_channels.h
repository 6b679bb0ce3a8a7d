#pragma once
// Source channels: another application's notes and snippets folders, named by the application's
// identity, offered as content roots beside the folders picked by hand. A channel's folders are
// looked for under the home folder's "Library/Application Support", where such applications
// keep them.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/result.h"
#include "platform/records/source_configuration_record.h"

namespace halvo::catalogue_service {

inline constexpr std::string_view kInvalidChannel = "Invalid source channel identity";
inline constexpr std::string_view kChannelsFolder = "Library/Application Support";

struct SourceChannel {
  std::string identity;
  std::filesystem::path notes;
  std::filesystem::path snippets;
  bool notes_present = false;
  bool snippets_present = false;
};

// `$HOME` when it is an absolute path; empty otherwise.
std::filesystem::path channel_home();
// One record per identity, in order, or "Invalid source channel identity" at the first identity
// that is empty, made only of dots, or holds a byte other than an ASCII letter, digit, "-", "."
// or "_". A folder that cannot be examined counts as absent.
Result<std::vector<SourceChannel>> source_channels(const std::filesystem::path& home,
                                                   const std::vector<std::string>& identities);
// Adds every present channel folder to `configuration` as a content root of its kind, unless
// the same root is already listed.
void add_channel_roots(records::SourceConfiguration& configuration, const std::vector<SourceChannel>& channels);

}  // namespace halvo::catalogue_service
