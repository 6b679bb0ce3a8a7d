#pragma once
// The two error kinds of the accessibility layer: `SemanticError` (the tree check and the
// native adapters) and `SceneError` (scene building), which embeds the first by sharing its
// tag space: tags 0 to 15 are the embedded tree error, 16 to 34 the scene's own.

#include <cstdint>
#include <optional>
#include <string>

#include "ui/semantic/semantic_id.h"

namespace halvo::semantic {

enum class SemanticErrorKind : std::uint8_t {
  InvalidId = 0,
  InvalidCapacity,
  InvalidTree,
  InvalidNode,
  StaleGeneration,
  RootChanged,
  WrongThread,
  AlreadyAttached,
  NotAttached,
  InvalidNativeHandle,
  NativeWindowAlreadyVisible,
  NativeWindowAlreadyFocused,
  NativeAdapterInitialization,
  UnsupportedPlatform,
  UnsupportedNativeBounds,
  SharedStatePoisoned,
};

struct SemanticError {
  SemanticErrorKind kind = SemanticErrorKind::InvalidId;
  SemanticId node;      // InvalidNode only
  std::string message;  // InvalidTree and InvalidNode only

  static SemanticError tree(std::string message) { return {SemanticErrorKind::InvalidTree, {}, std::move(message)}; }
  static SemanticError node_error(SemanticId id, std::string message) {
    return {SemanticErrorKind::InvalidNode, id, std::move(message)};
  }
  std::uint8_t tag() const { return static_cast<std::uint8_t>(kind); }
  // "semantic tree: …", "semantic node 42: …" or "accessibility: WrongThread".
  std::string text() const;
  // InvalidTree("missing root"), InvalidNode(SemanticId(42), "…"), WrongThread.
  std::string debug() const;
  friend bool operator==(const SemanticError&, const SemanticError&) = default;
};

std::string_view semantic_error_kind_name(SemanticErrorKind kind);

enum class SceneErrorKind : std::uint8_t {
  Tree = 0,  // tags 0..15 carry the embedded SemanticError
  InvalidAuthorId = 16,
  WrongWindow,
  DuplicateNode,
  IdCollision,
  MissingRoot,
  MissingPaintData,
  UnbalancedParents,
  TooManyNodes,
  PayloadLimit,
  SecretExposure,
  MissingFocusHandle,
  DuplicateFocus,
  StaleFrame,
  StaleAction,
  GenerationExhausted,
  ContourPending,
  InputOwnerPending,
  InputOwnerFailed,
  Factory,
};

struct SceneError {
  SceneErrorKind kind = SceneErrorKind::Factory;
  std::optional<SemanticError> tree;  // Tree only
  std::string message;                // InputOwnerFailed and Factory only

  SceneError() = default;
  SceneError(SceneErrorKind k) : kind(k) {}  // NOLINT: the payload-free variants read as their kind
  static SceneError from_tree(SemanticError error) {
    SceneError e(SceneErrorKind::Tree);
    e.tree = std::move(error);
    return e;
  }
  static SceneError factory(std::string message) {
    SceneError e(SceneErrorKind::Factory);
    e.message = std::move(message);
    return e;
  }
  static SceneError input_owner_failed(std::string message) {
    SceneError e(SceneErrorKind::InputOwnerFailed);
    e.message = std::move(message);
    return e;
  }
  std::uint8_t tag() const { return kind == SceneErrorKind::Tree ? tree->tag() : static_cast<std::uint8_t>(kind); }
  // The provisional states a later capture overwrites.
  bool is_pending() const;
  std::string debug() const;
  // "semantic scene: " and the debug form.
  std::string text() const;
  friend bool operator==(const SceneError&, const SceneError&) = default;
};

std::string_view scene_error_kind_name(SceneErrorKind kind);

}  // namespace halvo::semantic
