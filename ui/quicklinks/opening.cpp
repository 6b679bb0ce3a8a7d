/*
 * Turns a quicklink into a destination address and hands it to a desktop opener. prepare_template
 * parses the link, fetches approved snippet bodies when it needs them and collects the inputs.
 * run_opening later takes that result with the typed values, checks that the catalogue and
 * approvals still match, expands the text, resolves it and starts the child process. Failures
 * travel back as text, and nothing is launched until the checks have passed. A child still running
 * at the deadline comes back as a pid for reap_opener to collect.
 */
#include "ui/quicklinks/opening.h"

#include <signal.h>
#include <string.h>

#include <algorithm>
#include <cctype>
#include <set>

#include <fmt/format.h>

#include "foundation/json/record.h"
#include "foundation/url/url.h"

namespace halvo::quicklinks {

namespace {

bool unreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// Every byte that is neither unreserved nor URL punctuation (nor an existing escape) becomes
// "%" and two upper-case hexadecimal digits.
std::string encode_link_bytes(std::string_view text) {
  // "%" is kept so that escapes already present are not encoded twice: "a b%20c" gives
  // "a%20b%20c", not "a%20b%2520c". A UTF-8 character is escaped byte by byte, so "é" becomes
  // "%C3%A9".
  static constexpr std::string_view kKept = "/?:@!$&'()*+,;=%#[]";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (unreserved(c) || kKept.find(static_cast<char>(c)) != std::string_view::npos) out.push_back(static_cast<char>(c));
    else out += fmt::format("%{:02X}", c);
  }
  return out;
}

bool has_whitespace(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  });
}

bool any_snippet(const quicklink_template::Segments& segments) {
  for (const auto& segment : segments)
    if (const auto* p = std::get_if<quicklink_template::Placeholder>(&segment);
        p && p->kind == quicklink_template::PlaceholderKind::Snippet)
      return true;
  return false;
}

// Also true for empty text. The unsigned char parameter keeps std::isspace defined for bytes above
// 127.
bool blank(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c) != 0; });
}

}  // namespace

bool has_placeholders(std::string_view link) {
  for (const auto& segment : quicklink_template::parse(link))
    if (std::holds_alternative<quicklink_template::Placeholder>(segment)) return true;
  return false;
}

std::expected<PreparedTemplate, std::string> prepare_template(std::string_view link, const SnippetSourceOwner* owner) {
  PreparedTemplate prepared;
  prepared.link = std::string(link);
  prepared.segments = quicklink_template::parse(link);
  // Snippet bodies come only from approved snippet sources, and only complete: a template set
  // with a snippet that could not be read would fill the link with something else.
  quicklink_template::SnippetBodies bodies;
  if (any_snippet(prepared.segments)) {
    if (!owner) return std::unexpected(std::string(kNoSnippetOwner));
    // Approvals are read before the bodies. If the revision moves between the two reads, the older
    // number is stored and run_opening refuses the template.
    auto approvals = owner->approvals();
    if (!approvals) return std::unexpected(approvals.error().message);
    if (!*approvals) return std::unexpected(std::string(kApprovalsPending));
    auto expanded = owner->expand();
    if (!expanded) return std::unexpected(expanded.error().message);
    // A failure count without messages is enough to refuse; the text is then just the fixed
    // prefix. Messages "a" and "b" are joined as "a; b".
    if (!expanded->errors.empty() || expanded->failure_count > 0) {
      std::string joined;
      for (const auto& error : expanded->errors) joined += (joined.empty() ? "" : "; ") + error;
      return std::unexpected(std::string(kTemplatesIncomplete) + joined);
    }
    bodies = std::move(expanded->templates);
    prepared.approvals = SnippetApprovals{**approvals, snippet_digest(bodies)};
  }
  // Decided from the link as written, before values are filled in, so a typed value starting with
  // "/" cannot turn a web link into a file one. run_opening also uses this flag to choose whether
  // values are percent-encoded.
  prepared.file_destination = file_link(link);
  prepared.empty_link = link.empty();
  std::vector<std::string> stack;
  std::set<std::string> seen;
  auto resolved =
      quicklink_template::resolve_placeholders(prepared.segments, bodies, prepared.snippets, stack, seen, prepared.arguments);
  if (!resolved) return std::unexpected(resolved.error());
  return prepared;
}

bool valid_application_id(std::string_view id) {
  // The empty test must come first, because front() is undefined on empty text. A leading "-" is
  // refused since the id becomes the first argument of gtk-launch, which would read it as an
  // option.
  if (id.empty() || id.size() > kMaxApplicationIdBytes || id.front() == '-') return false;
  return std::all_of(id.begin(), id.end(), [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
  });
}

void reap_opener(pid_t pid) {
  for (;;) {
    // Blocks the calling thread. An empty result means the child is still running after the hour,
    // so the wait starts again; an exit or a wait error ends the loop.
    auto exit = wait_child(pid, std::chrono::hours(1));
    if (!exit || *exit) return;
  }
}

bool file_link(std::string_view link) { return link.starts_with('/') || link == "~" || link.starts_with("~/"); }

std::string exit_status_text(const ChildExit& exit) {
  if (exit.exit_code) return fmt::format("exit status: {}", *exit.exit_code);
  if (exit.signal) {
    // Returns null for a number that is not a known signal, in which case just the number is
    // shown.
    const char* name = ::sigabbrev_np(*exit.signal);
    if (name) return fmt::format("signal: {} (SIG{})", *exit.signal, name);
    return fmt::format("signal: {}", *exit.signal);
  }
  return "unknown status";
}

std::expected<std::string, std::string> resolve_destination(std::string_view expanded, bool file_destination,
                                                            std::string_view home) {
  if (!file_destination) {
    std::string candidate(expanded);
    // A space in the path is written as "%20" before the scheme test, so "example.com/a b" is
    // still taken for a web address.
    if (!Url::parse(candidate)) {
      const std::string encoded = encode_link_bytes(candidate);
      if (candidate.find('.') != std::string::npos && !has_whitespace(encoded)) candidate = "https://" + candidate;
    }
    auto url = Url::parse(encode_link_bytes(candidate));
    if (!url) return std::unexpected(std::string(kUnresolvedUrl));
    return url->href();
  }
  std::string path(expanded);
  if (expanded == "~" || expanded.starts_with("~/")) {
    if (home.empty() || !home.starts_with('/')) return std::unexpected(std::string(kHomeUnavailable));
    // Dropping just the "~" keeps the slash: "~/notes" with home "/home/u" gives "/home/u/notes".
    path = std::string(home) + std::string(expanded.substr(1));
  }
  if (path.empty() || !path.starts_with('/')) return std::unexpected(std::string(kNotAbsolute));
  std::string address = "file://";
  std::size_t at = 1;
  for (;;) {
    const std::size_t next = path.find('/', at);
    address += "/" + encode_path_segment(std::string_view(path).substr(at, next == std::string::npos ? std::string::npos : next - at));
    if (next == std::string::npos) break;
    at = next + 1;
  }
  return address;
}

std::expected<Opened, std::string> run_opening(const OpeningRequest& request) {
  // The quicklink must still be the one the user chose, in the catalogue revision they saw.
  if (!request.catalogues) return std::unexpected(std::string(kCatalogueChanged));
  const auto snapshot = request.catalogues->current();
  // The whole record is compared, not just a name, so an edited quicklink no longer matches.
  const bool present = snapshot && std::find(snapshot->quicklinks.begin(), snapshot->quicklinks.end(),
                                             request.quicklink) != snapshot->quicklinks.end();
  if (!snapshot || snapshot->revision != request.revision || !present)
    return std::unexpected(std::string(kCatalogueChanged));
  // The approved snippets the template was prepared with must still be the approved ones.
  if (request.prepared && request.prepared->approvals) {
    if (!request.snippet_owner) return std::unexpected(std::string(kNoSnippetOwner));
    auto approvals = request.snippet_owner->approvals();
    if (!approvals) return std::unexpected(approvals.error().message);
    if (!*approvals || **approvals != request.prepared->approvals->revision)
      return std::unexpected(std::string(kApprovalsChanged));
    // The bodies are read again because their text can differ while the approval revision stays
    // the same; the digest catches that.
    auto expanded = request.snippet_owner->expand();
    if (!expanded) return std::unexpected(expanded.error().message);
    if (!expanded->errors.empty() || expanded->failure_count > 0 ||
        snippet_digest(expanded->templates) != request.prepared->approvals->digest)
      return std::unexpected(std::string(kSnippetBodiesChanged));
  }
  quicklink_template::ExpansionInputs inputs;
  inputs.values = request.arguments;
  // A field left blank counts as no history and is not decoded as JSON, which would fail.
  if (request.clipboard_history && !blank(*request.clipboard_history)) {
    auto history = json::decode<std::vector<std::string>>(*request.clipboard_history);
    if (!history) return std::unexpected(std::string(kClipboardHistoryPrefix) + history.error().message);
    inputs.clipboard_history = std::move(*history);
  }
  // Declared outside the branch so that the reference taken below stays valid until the function
  // returns.
  std::optional<PreparedTemplate> plain;
  if (!request.prepared) {
    // No owner is passed, so a link with a snippet placeholder is refused here unless it arrives
    // already prepared.
    auto prepared = prepare_template(request.quicklink.link);
    if (!prepared) return std::unexpected(prepared.error());
    plain = std::move(*prepared);
  }
  const PreparedTemplate& prepared = request.prepared ? *request.prepared : *plain;
  if (prepared.empty_link) return std::unexpected(std::string(kEmptyLink));
  // Values typed into a web link are percent-encoded; a file path takes them as typed.
  std::vector<std::string> stack;
  auto expanded = quicklink_template::expand_snippet(prepared.snippets, prepared.segments, inputs,
                                                     !prepared.file_destination, true, stack);
  if (!expanded) return std::unexpected(expanded.error());
  auto destination = resolve_destination(*expanded, prepared.file_destination, request.home);
  if (!destination) return std::unexpected(destination.error());
  const auto& application = request.quicklink.open_with_bundle_id;
  if (application && !valid_application_id(*application)) return std::unexpected(std::string(kInvalidApplication));

  ChildSpec launch;
  launch.program = application ? "gtk-launch" : "xdg-open";
  // The destination is passed as one argument of its own. gtk-launch expects the application id
  // before the address.
  launch.args = application ? std::vector<std::string>{*application, *destination} : std::vector<std::string>{*destination};
  launch.stdin_spec = StdioNull{};
  launch.stdout_spec = StdioNull{};
  launch.stderr_spec = StdioNull{};
  auto child = spawn_child(launch);
  if (!child) return std::unexpected(std::string(kOpenerNotStarted) + child.error().message);
  auto exit = wait_child(child->pid, request.deadline);
  if (!exit) return std::unexpected(std::string(kOpenerNotStarted) + exit.error().message);
  // No exit status by the deadline counts as success. The pid is handed over because the child has
  // not been waited for and would remain a zombie once it ends.
  if (!*exit) return Opened{*destination, application, child->pid};
  if (!(*exit)->success()) {
    const std::string status = exit_status_text(**exit);
    if (application) return std::unexpected(fmt::format("The selected opening app could not open this destination ({}).", status));
    return std::unexpected(fmt::format("No app could open this destination ({}).", status));
  }
  return Opened{*destination, application, std::nullopt};
}

}  // namespace halvo::quicklinks
