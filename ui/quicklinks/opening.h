#pragma once
// Opening a quicklink in the desktop: the background job re-reads the user catalogue, resolves
// the destination (a web address, or a file address under the home folder) and starts the
// opener — `gtk-launch` with the chosen application, else `xdg-open` — with its standard
// streams connected to nothing. An opener that keeps running past the deadline (a handler that
// waits for the opened application) counts as accepted; the caller reaps it in the background.
//
//   auto opened = run_opening(request);   // on the background executor
//   status_line(opened ? kQuicklinkAccepted : opened.error());

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/child_process.h"
#include "platform/records/quicklink_records.h"
#include "platform/user_catalogues/quicklink_template.h"
#include "platform/user_catalogues/user_catalogues.h"
#include "ui/quicklinks/snippet_owner.h"

namespace halvo::quicklinks {

inline constexpr std::string_view kQuicklinkAccepted =
    "The native launcher accepted the quicklink. Page loading is not confirmed.";
inline constexpr std::string_view kCatalogueChanged = "The quicklink catalogue changed; select the current quicklink again.";
inline constexpr std::string_view kEmptyLink = "Quicklink link cannot be empty.";
inline constexpr std::string_view kHomeUnavailable = "The home directory is unavailable.";
inline constexpr std::string_view kNativeHomeUnavailable = "The native home directory is unavailable.";
inline constexpr std::string_view kUnresolvedUrl = "This quicklink could not be resolved into a URL.";
inline constexpr std::string_view kInvalidApplication = "The selected opening application identifier is invalid.";
inline constexpr std::string_view kNotAbsolute = "The quicklink file destination is not an absolute path.";
inline constexpr std::string_view kOpenerNotStarted = "The quicklink launcher could not be started: ";
inline constexpr std::size_t kMaxApplicationIdBytes = 255;
// How long the opener is waited for before the opening counts as accepted.
inline constexpr auto kOpenerDeadline = std::chrono::seconds(10);

// "file://" plus the path with each segment percent-encoded, or the web address, for the text
// the link expanded to; `file_destination` as the template marks it.
std::expected<std::string, std::string> resolve_destination(std::string_view expanded, bool file_destination,
                                                            std::string_view home);
// 1 to 255 ASCII letters, digits, "-", "." and "_", not starting with "-".
bool valid_application_id(std::string_view id);
// The exit status as the platform words it: "exit status: 3", "signal: 9 (SIGKILL)".
std::string exit_status_text(const ChildExit& exit);

// A link that names a file rather than a web address: an absolute path or one under "~".
bool file_link(std::string_view link);

inline constexpr std::string_view kClipboardHistoryPrefix = "Enter clipboard history as a JSON array of strings: ";

struct PreparedTemplate {
  std::string link;
  quicklink_template::Segments segments;
  quicklink_template::ParsedSnippets snippets;
  std::vector<quicklink_template::TemplateInput> arguments;
  bool file_destination = false;  // "~", "~/…" or an absolute path
  bool empty_link = false;
  // Set when the link reaches approved snippets: what it was prepared with.
  std::optional<SnippetApprovals> approvals;
};

// Whether the link holds any placeholder, so it asks for its values before it opens.
bool has_placeholders(std::string_view link);

// The background preparation: the inputs the link asks for. Only a link with a snippet
// placeholder asks the owner of the approved snippet sources (none: it cannot be filled).
std::expected<PreparedTemplate, std::string> prepare_template(std::string_view link,
                                                              const SnippetSourceOwner* owner = nullptr);

struct OpeningRequest {
  records::Quicklink quicklink;
  std::shared_ptr<user_catalogues::UserCatalogueStore> catalogues;
  std::uint64_t revision = 0;  // the catalogue's when the quicklink was chosen
  std::string home;
  // The prepared template and the values typed into its form; a link without placeholders
  // needs neither.
  std::optional<PreparedTemplate> prepared;
  std::map<std::string, std::string> arguments;
  std::optional<std::string> clipboard_history;  // the form's JSON array, newest first
  // Asked again before a link prepared with approved snippets opens.
  std::shared_ptr<const SnippetSourceOwner> snippet_owner;
  std::chrono::milliseconds deadline = kOpenerDeadline;
};

struct Opened {
  std::string destination;
  std::optional<std::string> application;
  // The opener that outlived the deadline, for `reap_opener` on a background worker.
  std::optional<pid_t> running;
};

// Waits for an opener as long as it runs (it may wait for the application it opened).
void reap_opener(pid_t pid);

// Runs on a background worker; touches nothing but its request.
std::expected<Opened, std::string> run_opening(const OpeningRequest& request);

}  // namespace halvo::quicklinks
