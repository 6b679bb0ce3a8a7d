#pragma once
// What a scheduled command may do unattended. Commands never reach a shell: the text is split
// into an argument vector here, every path argument is resolved and proved to lie inside
// ~/Halvo or ~/Backups, and only a short list of read-only tools, an archive copy into
// ~/Backups and the installed provider `fx` pass. Everything else is refused with a fixed
// sentence that the panel and the receipts show.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/result.h"

namespace halvo::scheduled_tasks::policy {

inline constexpr std::string_view kOutsideScope = "Other users and remote paths are outside the approved scope";
inline constexpr std::string_view kTraversal = "Path traversal is outside the approved scope";
inline constexpr std::string_view kStayInside = "Paths must stay inside ~/Halvo or ~/Backups";
inline constexpr std::string_view kCreateFirst = "Create the approved folder first: ";
inline constexpr std::string_view kRootIsLink = "The approved root itself must not be a symlink to another folder";
inline constexpr std::string_view kNoParent = "Path has no existing parent";
inline constexpr std::string_view kLinkEscapes = "A symlink escapes the approved folder";

inline constexpr std::string_view kBoundedText = "Commands must be bounded text without control characters";
inline constexpr std::string_view kCloseQuote = "Close the command's quoted argument";
inline constexpr std::string_view kNeedsCommand = "A task needs a command";
inline constexpr std::string_view kInvalidExecutable = "Invalid executable";
inline constexpr std::string_view kApprovedTool = "Use the approved system tool or an explicit installed fx path";
inline constexpr std::string_view kDestructive =
    "Privilege escalation, full-access/yolo and destructive commands are refused";
inline constexpr std::string_view kUnclassified =
    "Unclassified commands are refused. Use fx, a ~/Halvo read, or a ~/Backups copy";
inline constexpr std::string_view kBackupFlags = "Backup flags are limited to archive, verbose, human-readable and dry-run";
inline constexpr std::string_view kBackupShape = "Backup requires archive mode, a source and a destination";
inline constexpr std::string_view kBackupDestination = "Backup needs a final destination";
inline constexpr std::string_view kDateSetting = "Only read-only date formatting is allowed; setting the clock is refused";
inline constexpr std::string_view kDateOperand = "Date operands may only format the time, not set it";
inline constexpr std::string_view kLsFlags = "Use read-only ls display flags";
inline constexpr std::string_view kPathsUtf8 = "Paths must be UTF-8";

struct CommandPlan {
  std::string tool;                 // the program's last component, lower-cased
  std::vector<std::string> arguments;  // path arguments replaced by their resolved text
  std::optional<std::filesystem::path> program;  // when the command named the program by a path
  std::string kind;                 // "fx", "workspace" or "backup"
  friend bool operator==(const CommandPlan&, const CommandPlan&) = default;
};

// "~", "~/x", an absolute path, or a path relative to `base`, lexically normalised; another
// user's home, a remote path and any ".." are refused.
Result<std::filesystem::path> resolve_scoped_path(std::string_view path, const std::filesystem::path& home,
                                                  const std::filesystem::path& base);
// Proves that `path` (which need not exist yet) lies inside `root`, following every link of
// its nearest existing ancestor; `root` must exist and must not itself be a link.
Status check_within_root(const std::filesystem::path& path, const std::filesystem::path& root);

// The plan of one command for a task whose workspace is `workspace`, or the refusal sentence.
Result<CommandPlan> evaluate_command(std::string_view command, const std::filesystem::path& home,
                                     const std::filesystem::path& workspace);

}  // namespace halvo::scheduled_tasks::policy
