/*
 * Turns the two error structs into text. Kind names come from two tables indexed by enum value, so
 * each table must keep the order and length of its enum. A scene error's text is its debug form
 * behind a prefix, and that form nests the debug form of an embedded tree error, so rewording a
 * debug string changes the scene text too.
 */
#include "ui/semantic/semantic_error.h"

#include <array>

#include <fmt/format.h>

namespace halvo::semantic {

namespace {

constexpr std::array<std::string_view, 16> kSemanticNames{
    "InvalidId",         "InvalidCapacity",          "InvalidTree",
    "InvalidNode",       "StaleGeneration",          "RootChanged",
    "WrongThread",       "AlreadyAttached",          "NotAttached",
    "InvalidNativeHandle", "NativeWindowAlreadyVisible", "NativeWindowAlreadyFocused",
    "NativeAdapterInitialization", "UnsupportedPlatform", "UnsupportedNativeBounds",
    "SharedStatePoisoned"};

// An entry's index is its tag minus 16: InputOwnerPending, tag 32, is entry 16. Tree has no entry
// here.
constexpr std::array<std::string_view, 19> kSceneNames{
    "InvalidAuthorId", "WrongWindow",   "DuplicateNode",      "IdCollision",    "MissingRoot",
    "MissingPaintData", "UnbalancedParents", "TooManyNodes",  "PayloadLimit",   "SecretExposure",
    "MissingFocusHandle", "DuplicateFocus", "StaleFrame",     "StaleAction",    "GenerationExhausted",
    "ContourPending",  "InputOwnerPending", "InputOwnerFailed", "Factory"};

// Debug quoting of a string payload: quotes and backslashes escaped.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    // Other characters, line breaks included, pass through unchanged.
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

}  // namespace

std::string_view semantic_error_kind_name(SemanticErrorKind kind) { return kSemanticNames[static_cast<std::size_t>(kind)]; }

std::string_view scene_error_kind_name(SceneErrorKind kind) {
  // Tree is 0, so subtracting 16 would wrap to an index far outside the table.
  if (kind == SceneErrorKind::Tree) return "Tree";
  return kSceneNames[static_cast<std::size_t>(kind) - 16];
}

std::string SemanticError::text() const {
  switch (kind) {
    case SemanticErrorKind::InvalidTree:
      return "semantic tree: " + message;
    case SemanticErrorKind::InvalidNode:
      return fmt::format("semantic node {}: {}", node.value, message);
    default:
      return fmt::format("accessibility: {}", semantic_error_kind_name(kind));
  }
}

std::string SemanticError::debug() const {
  switch (kind) {
    case SemanticErrorKind::InvalidTree:
      return fmt::format("InvalidTree({})", quoted(message));
    case SemanticErrorKind::InvalidNode:
      return fmt::format("InvalidNode({}, {})", node.debug(), quoted(message));
    default:
      return std::string(semantic_error_kind_name(kind));
  }
}

// A Factory error is pending only on an exact match of its message, so rewording that message
// where it is made turns this false.
bool SceneError::is_pending() const {
  return kind == SceneErrorKind::ContourPending || kind == SceneErrorKind::InputOwnerPending ||
         (kind == SceneErrorKind::Factory && message == "contour preparation pending");
}

std::string SceneError::debug() const {
  switch (kind) {
    case SceneErrorKind::Tree:
      // Without an embedded error this prints Tree() instead of reading an empty optional.
      return fmt::format("Tree({})", tree ? tree->debug() : std::string());
    case SceneErrorKind::InputOwnerFailed:
    case SceneErrorKind::Factory:
      return fmt::format("{}({})", scene_error_kind_name(kind), quoted(message));
    default:
      return std::string(scene_error_kind_name(kind));
  }
}

std::string SceneError::text() const { return "semantic scene: " + debug(); }

}  // namespace halvo::semantic
