/*
 * Collects, during one frame, what painted elements say about themselves and turns it into a
 * validated semantic tree. begin_capture starts afresh, register_entry and close_entry record the
 * nesting, and the paint reports then fill in the entries or mark them as withheld. finish ends
 * the capture, has build_tree assemble and validate the nodes, and stores the tree or the error in
 * latest_. A generation number ties the reports to their frame, and a recorded failure_ stops
 * further entries and reports from being taken in. Withheld entries are no failure: they and their
 * descendants are dropped while the rest is kept.
 */
#include "ui/semantic_scene/semantic_scene.h"

#include <map>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace halvo::semantic {

namespace {

bool add_checked(std::uint64_t& total, std::uint64_t amount) {
  if (amount > UINT64_MAX - total) return false;
  total += amount;
  return true;
}

// A zero width or height passes here; build_tree tests for it separately and hides such nodes.
bool bounds_rule(const glaze::Bounds<float>& b) {
  const float x1 = b.origin.x + b.size.width, y1 = b.origin.y + b.size.height;
  for (float v : {b.origin.x, b.origin.y, b.size.width, b.size.height, x1, y1})
    if (!std::isfinite(v)) return false;
  return b.size.width >= 0 && b.size.height >= 0;
}

// Touching edges do not count: spans 0 to 10 and 10 to 20 give x0 = 10 and x1 = 10, and a width of
// 0 fails the test.
bool overlaps_positively(const glaze::Bounds<float>& a, const glaze::Bounds<float>& b) {
  const float x0 = std::max(a.origin.x, b.origin.x), y0 = std::max(a.origin.y, b.origin.y);
  const float x1 = std::min(a.origin.x + a.size.width, b.origin.x + b.size.width);
  const float y1 = std::min(a.origin.y + a.size.height, b.origin.y + b.size.height);
  return x1 - x0 > 0 && y1 - y0 > 0;
}

// build_tree refuses these roles below a masked node, where they could spell out what the mask
// covers.
bool is_text_role(Role role) {
  return role == Role::TextRun || role == Role::Label || role == Role::TextInput || role == Role::MultilineTextInput;
}

}  // namespace

WindowIdentity window_identity_of(const glaze::Window& window) {
  return {window.handle.window_id.index, window.handle.window_id.version};
}

// Returns nullopt for a part over its limit, a sum over the scene limit and an overflow alike; the
// callers turn all three into PayloadLimit. Each action costs 1 byte plus its payload, where a
// text counts its length and the byte array 32.
std::optional<std::uint64_t> painted_payload_bytes(const PaintedSemantics& p) {
  if (p.actions.size() > kMaxActionsPerNode) return std::nullopt;
  const auto too_long = [](std::size_t n) { return n > kMaxNodeTextBytes; };
  if (too_long(p.author_key.size()) || too_long(p.label.size()) || too_long(p.value.text.size()) ||
      (p.description && too_long(p.description->size())))
    return std::nullopt;
  std::uint64_t n = 0;
  bool ok = add_checked(n, p.author_key.size()) && add_checked(n, p.label.size()) &&
            add_checked(n, p.value.text.size()) && add_checked(n, p.description ? p.description->size() : 0) &&
            add_checked(n, p.actions.size());
  for (const auto& a : p.actions) {
    if (const auto* text = std::get_if<std::string>(&a.payload)) {
      if (text->size() > kMaxActionTextPayloadBytes) return std::nullopt;
      ok = ok && add_checked(n, text->size());
    } else if (std::holds_alternative<std::array<std::uint8_t, 32>>(a.payload)) {
      ok = ok && add_checked(n, 32);
    }
  }
  if (p.text_run) {
    const auto& run = *p.text_run;
    ok = ok && add_checked(n, run.character_lengths.size()) && add_checked(n, run.word_starts.size()) &&
         add_checked(n, 4ULL * (run.character_positions ? run.character_positions->size() : 0)) &&
         add_checked(n, 4ULL * (run.character_widths ? run.character_widths->size() : 0));
  }
  if (!ok || n > kMaxScenePayloadBytes) return std::nullopt;
  return n;
}

// The first lasting failure stays, while a pending one gives way to whatever comes later. A real
// fault is thus not hidden behind a mere wait.
void SemanticScene::record(SceneError error) {
  if (!failure_ || failure_->is_pending()) failure_ = std::move(error);
}

// Marks the entry without touching failure_, so the capture goes on. build_tree later leaves out
// this entry and those below it.
void SemanticScene::withhold(std::size_t index, std::uint64_t generation, SceneError reason) {
  if (!running_) return;
  // This comes before the index is used, because an index from an earlier frame may point at
  // another element's entry now.
  if (generation != generation_) {
    record(SceneErrorKind::StaleFrame);
    return;
  }
  if (failure_ || index >= entries_.size()) return;
  entries_[index].withheld = std::move(reason);
}

// Raises the generation, so that reports still carrying an older number can be told apart.
// latest_, capture_generation_ and withheld_log_ outlive the reset.
void SemanticScene::begin_capture(glaze::Window& window) {
  // At its maximum the counter stays put, since wrapping would bring old numbers back into use.
  const bool exhausted = generation_counter_ == UINT64_MAX;
  if (!exhausted) ++generation_counter_;
  entries_.clear();
  open_parents_.clear();
  id_index_.clear();
  payload_total_ = 0;
  scale_factor_ = window.scale_factor();
  generation_ = generation_counter_;
  running_ = true;
  failure_.reset();
  // Has to follow the reset above, which would otherwise wipe it out.
  if (exhausted) failure_ = SceneError(SceneErrorKind::GenerationExhausted);
}

// Returns the entry's index, which the caller must hand to close_entry once its children are done.
// Until then, newly registered entries become its children. On nullopt nothing was opened, so
// there is nothing to close.
std::optional<std::size_t> SemanticScene::register_entry(const std::string& author_key, bool is_root,
                                                         glaze::Bounds<float> bounds, glaze::Window& window) {
  if (window_identity_of(window) != window_identity_) {
    if (running_) record(SceneErrorKind::WrongWindow);
    return std::nullopt;
  }
  if (!running_ || failure_) return std::nullopt;
  auto id = node_id_from_key(author_key);
  if (!id) {
    record(id.error());
    return std::nullopt;
  }
  // One id reached from the same key is a duplicate node; reached from two different keys it is a
  // collision.
  if (auto it = id_index_.find(id->value); it != id_index_.end()) {
    record(entries_[it->second].author_key == author_key ? SceneErrorKind::DuplicateNode : SceneErrorKind::IdCollision);
    return std::nullopt;
  }
  if (entries_.size() >= kMaxSceneEntries) {
    record(SceneErrorKind::TooManyNodes);
    return std::nullopt;
  }
  // The first entry must therefore be the root. A parent is always stored before its children,
  // which build_tree needs for its single forward pass.
  if (!is_root && open_parents_.empty()) {
    record(SceneErrorKind::MissingRoot);
    return std::nullopt;
  }
  const std::size_t index = entries_.size();
  id_index_.emplace(id->value, index);
  SemanticEntry entry;
  if (!open_parents_.empty()) entry.parent = open_parents_.back();
  entry.author_key = author_key;
  entry.id = *id;
  entry.window = window_identity_;
  entry.bounds = bounds;
  entry.clip = window.content_mask().bounds;
  entry.scale_factor = window.scale_factor();
  // A failed binding fails the capture, yet the entry is still added and opened, so the caller's
  // close_entry finds its match.
  if (readiness_.contour_binding) {
    auto binding = readiness_.contour_binding(window);
    if (binding) entry.contour_binding = std::move(*binding);
    else record(SceneError::factory(binding.error()));
  }
  entries_.push_back(std::move(entry));
  open_parents_.push_back(index);
  return index;
}

// Entries close in the reverse order of opening. With 0 and 1 open, closing 0 first records
// UnbalancedParents and leaves both open. Closing still works after a failure, so entries opened
// before it can unwind.
void SemanticScene::close_entry(std::size_t index) {
  if (open_parents_.empty() || open_parents_.back() != index) {
    record(SceneErrorKind::UnbalancedParents);
    return;
  }
  open_parents_.pop_back();
}

void SemanticScene::report_painted(std::size_t index, std::uint64_t generation, std::optional<PaintedSemantics> painted,
                                   glaze::Window& window) {
  if (!running_) return;
  if (generation != generation_) {
    record(SceneErrorKind::StaleFrame);
    return;
  }
  if (failure_) return;
  if (!painted) {
    record(SceneErrorKind::MissingPaintData);
    return;
  }
  // The index must come from register_entry in this same capture; at() throws if it is out of
  // range.
  SemanticEntry& entry = entries_.at(index);
  if (painted->author_key != entry.author_key) {
    record(SceneErrorKind::InvalidAuthorId);
    return;
  }
  // A node too large to describe is left out, and its bytes are not counted against the rest.
  const auto bytes = painted_payload_bytes(*painted);
  // The sum is tried on a copy, because add_checked may already have raised it by the time the
  // scene limit refuses the node.
  std::uint64_t total = payload_total_;
  if (!bytes || !add_checked(total, *bytes) || total > kMaxScenePayloadBytes) {
    entry.withheld = SceneError(SceneErrorKind::PayloadLimit);
    return;
  }
  payload_total_ = total;
  const auto focused = window.focus_id();
  // Reads the focus handle before painted is moved away on the next line. If either side has no
  // focus, the entry counts as not focused.
  entry.focused = painted->focus_handle && focused && *painted->focus_handle == *focused;
  // An entry withheld earlier stays left out even so, since build_tree looks at that mark before
  // it reads the payload.
  entry.painted = std::move(painted);
}

// Adds a finished text-run entry below a registered parent. The parent is found by key, not
// through open_parents_, because it may already be closed by the time its text is painted. The new
// entry is never opened, so it needs no close_entry.
std::expected<void, SceneError> SemanticScene::capture_painted_text(const std::string& parent_key, PaintedSemantics node,
                                                                     glaze::Bounds<float> text_bounds,
                                                                     glaze::Window& window) {
  if (!running_) return std::unexpected(SceneError(SceneErrorKind::StaleFrame));
  if (failure_) return std::unexpected(*failure_);
  // Most refusals are recorded as well as returned, so they fail the whole capture even if the
  // caller ignores the result. The error is copied for record before it is moved out.
  const auto refuse = [&](SceneError error) -> std::expected<void, SceneError> {
    record(error);
    return std::unexpected(std::move(error));
  };
  // The scale must still be the one stored at the start, since the tree carries a single scale for
  // all its nodes.
  if (window_identity_of(window) != window_identity_ || window.scale_factor() != scale_factor_)
    return refuse(SceneErrorKind::WrongWindow);
  if (!bounds_rule(text_bounds) || !bounds_rule(window.content_mask().bounds))
    return refuse(SceneError::factory("invalid painted text bounds"));
  // A passive run: text-run role and data, no actions, and no focus handle of its own.
  if (node.role != Role::TextRun || !node.text_run || !node.actions.empty() || node.focus_handle)
    return refuse(SceneError::factory("painted text capture requires a passive text run"));
  auto parent = node_id_from_key(parent_key);
  if (!parent) return refuse(parent.error());
  const auto parent_at = id_index_.find(parent->value);
  if (parent_at == id_index_.end()) return refuse(SceneErrorKind::MissingRoot);
  auto id = node_id_from_key(node.author_key);
  if (!id) return refuse(id.error());
  if (auto it = id_index_.find(id->value); it != id_index_.end())
    return refuse(entries_[it->second].author_key == node.author_key ? SceneErrorKind::DuplicateNode
                                                                     : SceneErrorKind::IdCollision);
  if (entries_.size() >= kMaxSceneEntries) return refuse(SceneErrorKind::TooManyNodes);
  std::uint64_t total = payload_total_;
  const auto bytes = painted_payload_bytes(node);
  // Text too large to describe leaves its view's node out, as a node too large does.
  if (!bytes || !add_checked(total, *bytes) || total > kMaxScenePayloadBytes) {
    // Marks the parent and not the run, which has no entry yet. The capture itself goes on, so
    // this error is returned without being recorded.
    entries_[parent_at->second].withheld = SceneError(SceneErrorKind::PayloadLimit);
    return std::unexpected(SceneError(SceneErrorKind::PayloadLimit));
  }
  payload_total_ = total;
  const std::size_t index = entries_.size();
  id_index_.emplace(id->value, index);
  SemanticEntry entry;
  // The parent's index is smaller than the new one, which keeps parents ahead of children in
  // entries_.
  entry.parent = parent_at->second;
  entry.author_key = node.author_key;
  entry.id = *id;
  entry.window = window_identity_;
  entry.bounds = text_bounds;
  entry.clip = window.content_mask().bounds;
  entry.scale_factor = window.scale_factor();
  entry.painted = std::move(node);
  entries_.push_back(std::move(entry));
  return {};
}

// Ends the capture whether or not it succeeded. A call with an older generation does nothing, so a
// deferred finish from an earlier frame cannot cut short the current one.
void SemanticScene::finish(std::uint64_t generation, glaze::Window& window) {
  if (!running_ || generation != generation_) return;
  const ReadinessState contour = readiness_.contour ? readiness_.contour(window) : ReadinessState{};
  // One failure text stands for a wait and is recorded as pending.
  if (contour.kind == ReadinessState::Kind::Pending ||
      (contour.kind == ReadinessState::Kind::Failed && contour.failure == "contour preparation pending")) {
    record(SceneErrorKind::ContourPending);
  } else if (contour.kind == ReadinessState::Kind::Failed) {
    record(SceneError::factory(contour.failure));
  } else {
    // The input owner is asked only once the contour is neither pending nor failed.
    const ReadinessState owner = readiness_.input_owner ? readiness_.input_owner(window) : ReadinessState{};
    if (owner.kind == ReadinessState::Kind::Failed) record(SceneError::input_owner_failed(owner.failure));
    if (owner.kind == ReadinessState::Kind::Pending) record(SceneErrorKind::InputOwnerPending);
  }
  // Cleared before the tree is built, so later reports return at their first test.
  running_ = false;
  std::optional<SceneError> status = std::exchange(failure_, std::nullopt);
  // An earlier failure takes precedence, as it may itself be why the nesting or the entries are
  // incomplete.
  if (!status && !open_parents_.empty()) status = SceneError(SceneErrorKind::UnbalancedParents);
  if (!status && entries_.empty()) status = SceneError(SceneErrorKind::MissingRoot);
  std::expected<CapturedTree, SceneError> built =
      status ? std::expected<CapturedTree, SceneError>(std::unexpected(*status)) : build_tree(window);
  CaptureResult result;
  result.window = window_identity_;
  // Checked before the increment below, which would otherwise wrap to 0.
  if (built && capture_generation_ == UINT64_MAX) built = std::unexpected(SceneError(SceneErrorKind::GenerationExhausted));
  if (built) {
    // What was left out goes to the log, once for each change: it is no message for the user.
    std::string withheld;
    for (const SemanticEntry& e : entries_)
      if (e.withheld) withheld += e.author_key + ": " + e.withheld->text() + "\n";
    // The same list in frame after frame is printed once. An empty list is remembered without
    // printing, so a node that drops out again later is logged again.
    if (withheld != withheld_log_) {
      if (!withheld.empty()) std::fprintf(stderr, "Halvo accessibility left out of the window's tree:\n%s", withheld.c_str());
      withheld_log_ = std::move(withheld);
    }
    // Advances on success only; a failed capture is stored with the number of the last tree that
    // was built. The value replaces the 1 that build_tree put in.
    ++capture_generation_;
    built->checked.tree.generation = capture_generation_;
    result.outcome = std::move(*built);
  } else {
    result.outcome = std::move(built).error();
  }
  result.generation = capture_generation_;
  latest_ = std::move(result);
}

namespace {

// Whether any coverage byte under the bounds (logical pixels) is set.
bool covered(const ContourMask& mask, const std::array<float, 4>& b, float scale) {
  // Clamps before the cast, because converting a negative or too large double to an unsigned
  // integer is undefined.
  const auto clamp_to = [](double v, std::uint32_t limit) {
    return static_cast<std::uint32_t>(std::clamp(v, 0.0, static_cast<double>(limit)));
  };
  // Rounds outwards to whole pixels, so a partly touched pixel counts. With origin 0 and scale
  // 1.5, x 3 and width 3 run from 4.5 to 9 and give columns 4 to 8.
  const std::uint32_t x0 = clamp_to(std::floor(b[0] * scale - mask.origin_x), mask.width);
  const std::uint32_t x1 = clamp_to(std::ceil((b[0] + b[2]) * scale - mask.origin_x), mask.width);
  const std::uint32_t y0 = clamp_to(std::floor(b[1] * scale - mask.origin_y), mask.height);
  const std::uint32_t y1 = clamp_to(std::ceil((b[1] + b[3]) * scale - mask.origin_y), mask.height);
  for (std::uint32_t y = y0; y < y1; ++y)
    for (std::uint32_t x = x0; x < x1; ++x) {
      const std::size_t at = static_cast<std::size_t>(y) * mask.width + x;
      // Pixels past the end of a short coverage buffer count as not covered.
      if (at < mask.coverage.size() && mask.coverage[at] != 0) return true;
    }
  return false;
}

// Takes the left-out nodes out of the tree, with their bindings and contour bounds, and the
// selections that named them.
void leave_out(SemanticTree& tree, CapturedTree& captured, const std::vector<bool>& left_out) {
  // Ids are gathered before the nodes move, while left_out still matches their positions, and are
  // sorted for the binary search.
  std::vector<std::uint64_t> gone;
  for (std::size_t i = 0; i < left_out.size(); ++i)
    if (left_out[i]) gone.push_back(tree.nodes[i].id.value);
  if (gone.empty()) return;
  std::sort(gone.begin(), gone.end());
  const auto is_gone = [&](SemanticId id) { return std::binary_search(gone.begin(), gone.end(), id.value); };
  // Closes the gaps in place and keeps the order. If only the second of three nodes goes, the
  // third moves to slot 1 and kept ends at 2. From here on, positions in tree.nodes no longer
  // match those in entries_.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < tree.nodes.size(); ++i) {
    if (left_out[i]) continue;
    if (kept != i) tree.nodes[kept] = std::move(tree.nodes[i]);
    ++kept;
  }
  tree.nodes.resize(kept);
  for (SemanticNode& node : tree.nodes) {
    std::erase_if(node.children, is_gone);
    // One missing end is enough to drop the selection, as the validator would refuse the whole
    // tree over it.
    if (node.text_selection && (is_gone(node.text_selection->anchor_node) || is_gone(node.text_selection->focus_node)))
      node.text_selection.reset();
  }
  std::erase_if(captured.bindings, [&](const ActionBinding& b) { return is_gone(b.node); });
  std::erase_if(captured.contour_bounds, [&](const auto& c) { return is_gone(c.first); });
}

}  // namespace

// Works in one forward pass: a parent's hidden, disabled and secret flags are settled before its
// children read them. Until leave_out runs, tree.nodes[i] belongs to entries_[i]. An error return
// gives up the whole capture, not just one node.
std::expected<CapturedTree, SceneError> SemanticScene::build_tree(glaze::Window& window) {
  CapturedTree captured;
  SemanticTree tree;
  tree.root = entries_.front().id;
  // The validator refuses generation 0, so 1 holds the place until finish sets the real number.
  tree.generation = 1;
  tree.scale_factor = scale_factor_;
  const std::size_t n = entries_.size();
  std::vector<bool> hidden(n), disabled_path(n), secret(n), left_out(n);
  // Leaving out passes downwards: if entry 1 is withheld, entry 2 with parent 1 goes too, and so
  // do the entries below it.
  for (std::size_t i = 0; i < n; ++i)
    left_out[i] = entries_[i].withheld.has_value() || (entries_[i].parent && left_out[*entries_[i].parent]);
  if (left_out[0]) return std::unexpected(SceneError(SceneErrorKind::MissingRoot));
  tree.nodes.resize(n);
  std::size_t action_count = 0;
  // Allows one extra binding per entry for the Focus action that may be added below.
  for (const SemanticEntry& e : entries_) action_count += (e.painted ? e.painted->actions.size() : 0) + 1;
  captured.bindings.reserve(action_count);
  // One mask per binding: the elements under one clip share it.
  std::map<const void*, ContourMaskState> masks;
  for (std::size_t i = 0; i < n; ++i) {
    const SemanticEntry& e = entries_[i];
    SemanticNode& node = tree.nodes[i];
    node.id = e.id;
    node.author_id = e.author_key;
    node.bounds = {e.bounds.origin.x, e.bounds.origin.y, e.bounds.size.width, e.bounds.size.height};
    // The id has to be set before this skip, because leave_out reads it to know which nodes to
    // remove.
    if (left_out[i]) continue;
    if (e.parent) tree.nodes[*e.parent].children.push_back(e.id);
    // An entry that was registered but neither reported nor withheld fails the capture.
    if (!e.painted) return std::unexpected(SceneError(SceneErrorKind::MissingPaintData));
    const PaintedSemantics& p = *e.painted;
    const bool parent_hidden = e.parent && hidden[*e.parent];
    // A node also counts as hidden if it has no area, lies wholly outside its clip or sits below a
    // hidden parent. The bounds are checked for finite values before the overlap is computed.
    hidden[i] = p.hidden || !bounds_rule(e.bounds) || !bounds_rule(e.clip) || e.bounds.size.width <= 0 ||
                e.bounds.size.height <= 0 || !overlaps_positively(e.bounds, e.clip) || parent_hidden;
    // Includes the ancestors and serves only to pick the focus; node.disabled keeps the element's
    // own flag.
    disabled_path[i] = p.disabled || (e.parent && disabled_path[*e.parent]);
    const bool parent_secret = e.parent && secret[*e.parent];
    // Masking passes to all descendants, so a masked field cannot be read through its children.
    secret[i] = p.value.kind == PaintedValue::Kind::Masked || parent_secret;
    if (secret[i]) {
      const bool exposes = p.value.kind == PaintedValue::Kind::Text || p.description || p.numeric_value ||
                           p.text_selection;
      // Below a masked node, a text role or text run is refused even if it carries no value.
      const bool below_secret_role = parent_secret && (is_text_role(p.role) || p.text_run);
      if (exposes || below_secret_role) return std::unexpected(SceneError(SceneErrorKind::SecretExposure));
    }
    // A password field must mask its own value unless it already sits below a masked node.
    if (p.role == Role::PasswordInput && !parent_secret && p.value.kind != PaintedValue::Kind::Masked)
      return std::unexpected(SceneError(SceneErrorKind::SecretExposure));
    node.numeric_value = p.numeric_value;
    // A hidden owner hides its text runs too, and the validator refuses selections that end in
    // hidden runs, so the selection is dropped here.
    node.text_selection = hidden[i] ? std::nullopt : p.text_selection;
    node.label = p.label;
    // A masked value is not copied; the node is left without a value.
    if (p.value.kind == PaintedValue::Kind::Text) node.value = p.value.text;
    node.description = p.description;
    node.text_run = p.text_run;
    node.hidden = hidden[i];
    node.disabled = p.disabled;
    node.read_only = p.read_only;
    node.selected = p.selected;
    node.expanded = p.expanded;
    node.toggled = p.toggled;
    node.live = p.live;
    node.role = static_cast<std::uint8_t>(p.role);
    if (p.focus_handle) captured.focus_handles.emplace_back(e.id, *p.focus_handle);
    // A control that publishes its focus handle can take the focus, so it offers the Focus
    // action even where its author listed only Click: without it, the tree is refused as soon as
    // the control holds the focus (a clicked button does).
    const bool focus_added = p.focus_handle && std::none_of(p.actions.begin(), p.actions.end(), [](const PaintedAction& a) {
      return a.kind == ActionKind::Focus;
    });
    node.actions.reserve(p.actions.size() + (focus_added ? 1 : 0));
    const auto bind = [&](const PaintedAction& action) {
      // A node offers each kind once; several custom actions of one node differ only in their
      // payloads, which the bindings keep.
      const auto kind = static_cast<std::uint8_t>(action.kind);
      if (std::find(node.actions.begin(), node.actions.end(), kind) == node.actions.end()) node.actions.push_back(kind);
      captured.bindings.push_back({action, e.id, action.kind});
    };
    for (const PaintedAction& action : p.actions) {
      bind(action);
      // A Focus action without a handle would have nothing to move the focus to.
      if (action.kind == ActionKind::Focus && !p.focus_handle)
        return std::unexpected(SceneError(SceneErrorKind::MissingFocusHandle));
    }
    if (focus_added) bind({ActionKind::Focus, {}});
    if (p.contour_bounds) {
      for (float v : *p.contour_bounds)
        if (!std::isfinite(v)) return std::unexpected(SceneError::factory("invalid semantic contour bounds"));
      captured.contour_bounds.emplace_back(e.id, *p.contour_bounds);
      if (!hidden[i] && readiness_.contour_mask) {
        const ContourBinding& binding = entries_[i].contour_binding;
        auto found = masks.find(binding.get());
        // The mask is requested on the first use of a binding and then looked up by the binding's
        // pointer.
        if (found == masks.end()) found = masks.emplace(binding.get(), readiness_.contour_mask(window, binding)).first;
        const ContourMaskState* mask = &found->second;
        switch (mask->kind) {
          case ContourMaskState::Kind::Stopped:
            return std::unexpected(SceneError::factory("contour worker stopped"));
          case ContourMaskState::Kind::Failed:
            return std::unexpected(SceneError::factory("background contour preparation failed: " + mask->failure));
          case ContourMaskState::Kind::Pending:
            return std::unexpected(SceneError(SceneErrorKind::ContourPending));
          case ContourMaskState::Kind::Ready:
          case ContourMaskState::Kind::Unclipped:
            break;
        }
        // The four numbers are x, y, width and height, in logical pixels.
        const auto& b = *p.contour_bounds;
        if (b[2] * scale_factor_ <= 0 || b[3] * scale_factor_ <= 0 || !covered(mask->mask, b, scale_factor_)) {
          // Sets the shared flag as well as the node's own, so that children, which come later in
          // the loop, inherit it.
          hidden[i] = true;
          node.hidden = true;
          node.text_selection.reset();
        }
      }
    }
  }
  leave_out(tree, captured, left_out);
  // Goes by entries_, whose positions leave_out has not changed. A focused element that is hidden
  // or disabled is skipped, since the validator would refuse the tree; with no focus set, the
  // validator falls back to the root.
  for (std::size_t i = 0; i < n; ++i) {
    if (left_out[i] || !entries_[i].focused || hidden[i] || disabled_path[i]) continue;
    // Two visible, enabled entries that both claim the window's focus leave no single node to
    // name.
    if (tree.focus.is_set()) return std::unexpected(SceneError(SceneErrorKind::DuplicateFocus));
    tree.focus = entries_[i].id;
  }
  // Runs after the removals and the focus choice, so that it checks the tree in its final shape.
  // The tree is moved in and comes back inside the checked result.
  auto checked = validate_semantic_tree(std::move(tree));
  if (!checked) return std::unexpected(SceneError::from_tree(checked.error()));
  captured.checked = std::move(*checked);
  return captured;
}

}  // namespace halvo::semantic
