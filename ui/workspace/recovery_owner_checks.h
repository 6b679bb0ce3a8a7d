#pragma once
// What the saved Notes and Voice drafts say about their recovery before the capture takes them
// over: an unreadable capture date, an owner that is empty or no identifier, a retained
// dictation that does not belong to its owner, and two drafts under one owner. Each finding is
// one sentence for the workspace's notices; nothing here changes the saved drafts.

#include <string>
#include <vector>

namespace halvo::retained {
struct RetainedState;
}  // namespace halvo::retained

namespace halvo::workspace {

// The capture dates' findings first (Notes, then Voice), then the owners'.
std::vector<std::string> capture_recovery_notices(const retained::RetainedState& state);

}  // namespace halvo::workspace
