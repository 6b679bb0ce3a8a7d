#pragma once
// The workspace's own records of what it showed: where an "ask-about-view" came from, what each
// capture editor last reported, and the draft-save failure on show.

#include <cstdint>
#include <optional>
#include <string>

#include "domain/state/workspace_mode.h"
#include "glaze/keymap/focus.h"

namespace halvo::workspace {

// Where the last "ask-about-view" came from: the source's key, and the mode and presentation.
struct SourceReturn {
  std::string key;
  WorkspaceMode mode = WorkspaceMode::files;
  std::uint8_t presentation = 0;
  // The Chat account and conversation the source went to, and where the keys were in the view.
  std::string chat;
  std::optional<glaze::FocusId> focus;
  // Files showed its open document rather than the Search list: the way back shows it again.
  bool search_document = false;
};

// The edit revision and selection a capture editor last reported.
struct EditorCopy {
  std::uint64_t revision = 0;
  std::size_t anchor = 0;
  std::size_t head = 0;
};

// The draft-save failure the notice shows, until a later draft is committed.
struct SaveFailureShown {
  std::string notice;
  std::uint64_t revision = 0;
};

}  // namespace halvo::workspace
