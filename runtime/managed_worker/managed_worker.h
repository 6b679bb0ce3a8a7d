#pragma once
// The managed conversation worker: runs one model-driven conversation for a project task. It
// has no network or file access of its own: it asks its host for every model call and every
// tool run over JSON lines on standard input and output, and refuses tool calls outside the
// project scope itself.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/managed_worker/managed_project_scope.h"

namespace halvo::runtime::managed_worker {

inline constexpr std::size_t kMaxLineBytes = 2'097'152;  // a line with its newline
inline constexpr std::size_t kMaxModelNameBytes = 256;
inline constexpr std::size_t kMaxMessages = 256;
inline constexpr std::size_t kMaxModelRequests = 24;
inline constexpr std::size_t kMaxRequestBodyBytes = 1'048'576;
inline constexpr std::size_t kMaxReplyTextBytes = 1'048'576;
inline constexpr std::size_t kMaxToolCallsPerMessage = 8;
inline constexpr std::size_t kMaxToolCallsPerConversation = 64;
inline constexpr std::size_t kMaxToolCallIndex = 31;
inline constexpr std::size_t kMaxToolIdBytes = 255;
inline constexpr std::size_t kMaxToolNameBytes = 128;
inline constexpr std::size_t kMaxToolArgumentsBytes = 131'072;
inline constexpr std::size_t kMaxToolResultBytes = 524'288;
inline constexpr std::size_t kMaxToolResultsTotalBytes = 524'288;
inline constexpr std::size_t kMaxWriteContentBytes = 65'536;
inline constexpr std::size_t kMaxWorkspaceBytes = 2'048;
inline constexpr std::size_t kMaxAllowedPaths = 32;
inline constexpr std::size_t kMaxAllowedPathBytes = 2'048;
inline constexpr std::size_t kMaxScopeTools = 3;

using managed_project_scope::Scope;

bool is_allowed_path_prefix(std::string_view path);
bool scope_is_valid(const Scope& scope);

enum class TaskClass { notes, coding, research, planning, conversation };
TaskClass classify_task(std::string_view text);
std::string_view task_class_text(TaskClass task_class);

// Runs one conversation over the two descriptors; returns 0 after "completed", 1 after "error".
int run(int input_fd, int output_fd);

}  // namespace halvo::runtime::managed_worker
