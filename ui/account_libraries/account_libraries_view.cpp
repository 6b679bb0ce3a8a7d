// How the account libraries panel is drawn: the header, the status line and one body (the
// sign-in note, the hidden notice, the open review, the busy notice or the library itself).
// Every control's element id is its named action; a click or Enter, Return or Space runs it,
// and a refusal becomes the status line.

#include <algorithm>
#include <cctype>
#include <cmath>

#include <fmt/format.h>

#include "glaze/elements/canvas.h"
#include "glaze/elements/div.h"
#include "glaze/elements/text_element.h"
#include "ui/account_libraries/account_libraries_panel.h"
#include "ui/actions/actions.h"
#include "ui/panel_button/panel_button.h"
#include "ui/panel_button/tab_stop.h"
#include "ui/theme/theme.h"
#include "ui/tool_panels/keyboard_activation.h"

namespace halvo::ui::account_libraries {

namespace {

using Cx = glaze::Context<AccountLibrariesPanel>;
using Review = PendingReview::Kind;
// Side of the square QR canvas in pixels. The module squares are computed from the painted width,
// so changing this value rescales the whole symbol.
constexpr float kQrCanvas = 320;

// Folds case one byte at a time. The lambda takes unsigned char because std::tolower is undefined
// for negative char values. In the default C locale bytes above 127 stay as they are, so accented
// UTF-8 letters match only in the same case.
std::string lower(std::string text) {
  std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

glaze::AnyElement line(std::string text, glaze::Hsla colour, float size = 13) {
  return glaze::into_any_element(glaze::div()
                                     .text_size(glaze::AbsoluteLength::px(size))
                                     .text_color(colour)
                                     .child(glaze::text(glaze::SharedString(std::move(text)))));
}

// Runs one named action on the panel. If the panel is already gone, the update fails and the press
// does nothing. Only a refusal is written to the status here; on success the status is whatever
// the action itself left.
void activate(const glaze::WeakEntity<AccountLibrariesPanel>& weak, const std::string& id, glaze::App& app) {
  (void)weak.update(app, [&](AccountLibrariesPanel& p, Cx& pcx) {
    if (auto refused = p.handle_named_action(id, pcx)) p.set_status(std::move(*refused), pcx);
  });
}

// Lower-case wording for the middle of a review sentence. The preview heading in render_contents
// starts a line and spells its own capitalised form.
std::string_view legacy_name(LegacySource source) { return source == LegacySource::Glaze ? "legacy GLAZE" : "legacy native"; }

}  // namespace

// The id does four jobs: key of the focus handle, element id, action passed to handle_named_action
// and, with the "libraries:" prefix, the routed command. Two controls drawn together under one id
// would share all of these, so list rows add their index.
glaze::AnyElement AccountLibrariesPanel::control(const std::string& id, const std::string& label, Cx& cx) {
  // The handle comes from the panel's own map, which outlives the element tree built for a single
  // frame.
  const glaze::FocusHandle handle = panel_button::tab_stop(focus_map_, id, cx);
  // The press handler holds a weak reference, so a drawn button does not keep the panel alive.
  auto weak = cx.weak_entity();
  auto button = glaze::div()
                    .id(glaze::ElementId::name(glaze::SharedString(id)))
                    .p(glaze::DefiniteLength::px(6))
                    .rounded(glaze::AbsoluteLength::px(6))
                    .bg(theme::surface(dark_, palette_))
                    .text_size(glaze::AbsoluteLength::px(13))
                    .child(glaze::text(glaze::SharedString(label)));
  // The press runs through the shell router, as the "libraries:" command of the same control.
  return panel_button::actionable(std::move(button), {"libraries:" + id, label, false, "libraries:" + id}, handle,
                                  [weak, id](glaze::App& app) { activate(weak, id, app); }, scene_);
}

// Draws the panel's long-lived input entity rather than making a new one. Typed text therefore
// survives frames in which the box is not drawn, for example while a review replaces the editor.
glaze::AnyElement AccountLibrariesPanel::field_box(Field which) {
  return glaze::into_any_element(glaze::div()
                                     .w(glaze::Length::full())
                                     .h(glaze::Length::px(32))
                                     .p(glaze::DefiniteLength::px(6))
                                     .flex_row()
                                     .items_center()
                                     .rounded(glaze::AbsoluteLength::px(6))
                                     .bg(theme::surface(dark_, palette_))
                                     .child(glaze::into_any_element(field(which))));
}

// Needs an open review, since review_ is dereferenced unchecked; render_body calls it only in its
// review branch. The result is both drawn and published as a semantic label, so no password or
// invitation text may be put into it.
std::string AccountLibrariesPanel::review_text() const {
  const std::string account = access_.label.empty() ? std::string("unknown account") : access_.label;
  const auto& r = *review_;
  // There is no default case, so a compiler with switch warnings can point out a new review kind
  // that has no wording yet.
  switch (r.kind) {
    case Review::Save:
      return fmt::format("{} {}: {} \u00b7 {}. Commit to the local {} owner?", r.edit_target ? "Replace" : "Save",
                         kind_ == LibraryKind::Vault ? "private vault (password hidden)" : "saved links", r.title, r.target,
                         library_title(kind_));
    // Shows the entry's label from title. The key that identifies what is removed sits in target
    // and is not shown here.
    case Review::Remove:
      return fmt::format("Remove {}? {}", r.title,
                         kind_ == LibraryKind::Mobile
                             ? "This revokes future SSH authentication for this managed key. Existing SSH sessions may remain connected."
                             : "This permanently removes the local item.");
    case Review::StartPairing:
      return fmt::format(
          "Create a five-minute pairing invitation for this computer at {}? A phone must prove its Ed25519 identity. You must "
          "compare fingerprints and authenticate locally before its key is authorized for SSH access to your OS account. Keep "
          "the code private.",
          r.target);
    // The fingerprint is the one recorded when the review was opened, not a fresh read of
    // enrollment_, so the text stays fixed while the user compares it.
    case Review::ApproveDevice:
      return fmt::format(
          "Compare {} with the fingerprint on your iPhone. Continue only if they match. Native owner verification is required "
          "before granting SSH access to your OS account; the account and host key are checked again.",
          r.target);
    // No preview exists yet at this point, so the source has to come from the review itself.
    case Review::PreviewLegacy:
      return fmt::format(
          "Preview private bookmarks from {} for account {}? This reads the legacy source but does not import or alter "
          "anything. Continue only if this is your account and you are authorized to view this data.",
          legacy_name(r.source), account);
    // Count and source are read from the live preview, not from the review. Without a preview the
    // text falls back to 0 bookmarks and the legacy GLAZE name instead of dereferencing an empty
    // optional.
    case Review::Import:
      return fmt::format(
          "Import {} previewed bookmark(s) from {} into the local library for account {}? Existing links and all legacy "
          "originals are retained. The source will be checked again before import.",
          preview_ ? preview_->bookmarks.size() : 0, legacy_name(preview_ ? preview_->source : LegacySource::Glaze), account);
    case Review::CopyPassword:
      return "Copy this revealed password to the system clipboard? Halvo clears only its own copy after 30 seconds or when "
             "leaving. Other applications or clipboard history may retain it. Do not continue on a shared clipboard.";
    case Review::CopyInvitation:
      return "Copy this private pairing invitation to the system clipboard? It is cleared after at most 30 seconds, on "
             "invitation change or on leaving, but other clipboard history may retain it. Only share it with the iPhone you "
             "intend to approve.";
  }
  // Reached only if kind holds a value outside the enumerators; the review line would then be
  // blank.
  return {};
}

// Builds the whole element tree from the current members on each call: header, optional account
// line, status, then the one body that render_body picks.
glaze::AnyElement AccountLibrariesPanel::render(glaze::Window& window, Cx& cx) {
  // Compares the real window state with the panel's remembered one and runs the matching handler
  // on a change. This must come before the body is built, because render_body tests window_active_
  // to decide whether private contents are drawn in this same frame.
  if (!window.is_active() && window_active_) window_deactivated(cx);
  else if (window.is_active() && !window_active_) window_activated(cx);
  const glaze::Hsla primary = theme::text(dark_);
  const glaze::Hsla secondary = theme::secondary_text(dark_, palette_);
  auto weak = cx.weak_entity();
  auto root = glaze::div()
                  .id(glaze::ElementId::name("account-libraries"))
                  .track_focus(*focus_)
                  .size_full()
                  .flex_col()
                  .gap(glaze::DefiniteLength::px(6))
                  .p(glaze::DefiniteLength::px(12))
                  .overflow_hidden()
                  .bg(theme::palette_colour(palette_))
                  .text_color(primary)
                  .on_key_down([weak](const glaze::KeyDownEvent& event, glaze::DispatchPhase phase, glaze::Window& w, glaze::App& app) {
                    // Acts only in the bubble phase. Without this test the listener could handle
                    // one key press in both phases, and would do so before the focused child had
                    // seen it.
                    if (phase != glaze::DispatchPhase::Bubble) return;
                    using tool_panels::KeyRoute;
                    // Only the key and the Shift state decide the route; other modifiers are not
                    // passed on.
                    switch (tool_panels::account_libraries_key(event.keystroke.key, event.keystroke.modifiers.shift)) {
                      case KeyRoute::FocusNext: w.focus_next(); break;
                      case KeyRoute::FocusPrevious: w.focus_prev(); break;
                      case KeyRoute::Back:
                        (void)weak.update(app, [](AccountLibrariesPanel& p, Cx& pcx) { p.escape(pcx); });
                        break;
                      // Keys without a route return before stop_propagation, so they stay
                      // available to other listeners.
                      default: return;
                    }
                    // A handled key ends here; otherwise an outer listener could move the focus or
                    // step back a second time for the same press.
                    app.stop_propagation();
                  })
                  // Escape is bound to the window's back step, which runs before any key
                  // listener: inside the library it takes the library's own steps back first.
                  .on_action<halvo::actions::workspace::Collapse>(
                      [weak](const halvo::actions::workspace::Collapse&, glaze::Window&, glaze::App& app) {
                        // The update yields no value when the panel no longer exists. Only then is
                        // the action passed on, so another handler can take the back step.
                        if (!weak.update(app, [](AccountLibrariesPanel& p, Cx& pcx) { p.escape(pcx); }).has_value())
                          app.propagate();
                      });
  (void)std::move(root).child(glaze::div()
                                  .flex_row()
                                  .items_center()
                                  .gap(glaze::DefiniteLength::px(8))
                                  .child(control("libraries-back", "Plugins", cx))
                                  .child(line(std::string(library_title(kind_)), primary, 16))
                                  .child(control("libraries-reload", "Reload", cx)));
  if (!access_.label.empty())
    (void)std::move(root).child(line(fmt::format("{} \u00b7 local libraries on this computer", access_.label), secondary));
  // The status element is drawn even when the text is empty. Only its semantic node depends on
  // there being a scene and something to announce.
  auto status = glaze::into_any_element(glaze::div().id(glaze::ElementId::name("libraries.status")).child(line(status_, secondary)));
  if (scene_ && !status_.empty()) {
    semantic::PaintedSemantics node;
    node.author_key = "libraries.status";
    node.role = semantic::Role::Label;
    node.label = status_;
    node.live = 1;
    status = glaze::into_any_element(semantic::SemanticElement("libraries.status", scene_, std::move(status)).snapshot(std::move(node)));
  }
  (void)std::move(root).child(std::move(status));
  (void)std::move(root).child(render_body(cx));
  return glaze::into_any_element(std::move(root));
}

// The order of the tests is the rule: access first, then window activity, then an open review,
// then a running operation, and the library last. An open review thus hides the busy notice, and a
// silent pending operation leaves the library on screen.
glaze::AnyElement AccountLibrariesPanel::render_body(Cx& cx) {
  const glaze::Hsla primary = theme::text(dark_);
  // Calls to child go through std::move(body) with the result dropped, yet body is used again.
  // This relies on child changing the object in place.
  auto body = glaze::div().flex_col().gap(glaze::DefiniteLength::px(6));
  // Tested on every render, so access that stops passing the check removes the private contents
  // from the next frame even if the lists are still filled.
  if (!access_ok(kind_)) {
    (void)std::move(body).child(
        line("This computer's native Halvo account sign-in is required to open its private libraries.", primary));
    (void)std::move(body).child(control("libraries-sign-in", "Account", cx));
  } else if (!window_active_) {
    (void)std::move(body).child(line("Private library contents are hidden while this window is inactive.", primary));
  } else if (review_) {
    // The review is drawn in place of the library, so editor, list and revealed password are off
    // screen until it is confirmed or cancelled.
    auto text = glaze::into_any_element(glaze::div().id(glaze::ElementId::name("libraries.review")).child(line(review_text(), primary)));
    if (scene_) {
      semantic::PaintedSemantics node;
      node.author_key = "libraries.review";
      node.role = semantic::Role::Label;
      node.label = review_text();
      text = glaze::into_any_element(semantic::SemanticElement("libraries.review", scene_, std::move(text)).snapshot(std::move(node)));
    }
    (void)std::move(body).child(std::move(text));
    // The two legacy reviews name the account in their text, so their buttons ask to confirm the
    // account too. The action id is the same for each kind; confirming depends on review_, not on
    // the label.
    const std::string confirm = review_->kind == Review::PreviewLegacy ? "Confirm account and preview"
                                : review_->kind == Review::Import      ? "Confirm account and import"
                                                                       : "Confirm";
    (void)std::move(body).child(glaze::div()
                                    .flex_row()
                                    .gap(glaze::DefiniteLength::px(8))
                                    .child(control("libraries-cancel-review", "Cancel", cx))
                                    .child(control("libraries-confirm", confirm, cx)));
  } else if (pending_ && !silent_) {
    (void)std::move(body).child(line("Native operation in progress. Leaving cannot undo a write that already committed.", primary));
  } else {
    (void)std::move(body).child(kind_ == LibraryKind::Mobile ? render_mobile(cx) : render_contents(cx));
  }
  return glaze::into_any_element(std::move(body));
}

// Shared by saved links and the vault. Legacy import is offered for links only, the search box is
// always present, and below it comes either the editor or the filtered list, followed by a
// revealed password if there is one.
glaze::AnyElement AccountLibrariesPanel::render_contents(Cx& cx) {
  const glaze::Hsla primary = theme::text(dark_);
  const glaze::Hsla secondary = theme::secondary_text(dark_, palette_);
  auto out = glaze::div().flex_col().gap(glaze::DefiniteLength::px(6));
  // Returns a new div on each call, because an element that has been moved into its parent cannot
  // serve for another row.
  const auto row = [] { return glaze::div().flex_row().flex_wrap().gap(glaze::DefiniteLength::px(6)).items_center(); };
  if (kind_ == LibraryKind::Bookmarks) {
    // An open preview takes the place of the two source buttons, so it has to be cleared or
    // imported before this view offers another source.
    if (preview_) {
      (void)std::move(out).child(line(fmt::format("{} preview \u00b7 {} bookmark(s) \u00b7 nothing imported",
                                                  preview_->source == LegacySource::Glaze ? "Legacy GLAZE" : "Legacy native",
                                                  preview_->bookmarks.size()),
                                      secondary));
      if (preview_->bookmarks.empty()) (void)std::move(out).child(line("No bookmarks found in this source.", primary));
      // Ids use the position because two legacy bookmarks may have the same title and address.
      for (std::size_t i = 0; i < preview_->bookmarks.size(); ++i)
        (void)std::move(out).child(glaze::div()
                                       .id(glaze::ElementId::name(glaze::SharedString(fmt::format("libraries.legacy-preview.{}", i))))
                                       .child(line(fmt::format("{} \u00b7 {}", preview_->bookmarks[i].title, preview_->bookmarks[i].url), primary)));
      auto actions = row().child(control("libraries-clear-preview", "Cancel and clear preview", cx));
      // An empty preview can only be cleared; there is nothing to import.
      if (!preview_->bookmarks.empty()) (void)std::move(actions).child(control("libraries-review-import", "Review import", cx));
      (void)std::move(out).child(std::move(actions));
    } else {
      (void)std::move(out).child(row()
                                     .child(control("libraries-preview-glaze", "Review legacy GLAZE preview", cx))
                                     .child(control("libraries-preview-native", "Review legacy native preview", cx)));
    }
  }
  (void)std::move(out).child(field_box(Field::Search));
  // While editing, the list and its selection buttons are not drawn, so the selection cannot be
  // changed from here under an open edit.
  if (editing_) {
    (void)std::move(out).child(field_box(Field::Title));
    (void)std::move(out).child(field_box(Field::Target));
    // The vault asks for a new password on each save because the stored one is not loaded into the
    // editor.
    if (kind_ == LibraryKind::Vault) {
      (void)std::move(out).child(line(
          "Saving replaces the password. Enter a new password; existing secrets are never fetched into the editor.", secondary));
      (void)std::move(out).child(field_box(Field::Password));
    }
    (void)std::move(out).child(
        row().child(control("libraries-save", "Review save", cx)).child(control("libraries-cancel-edit", "Cancel edit", cx)));
  } else {
    // Read from the input on each render, so the filter follows the typed text and no filtered
    // copy has to be kept in step.
    const std::string query = lower(field_text(Field::Search, cx.app()));
    // The index is the position in the full list, not among the matches. If only the third of
    // three links matches, its control is still "libraries-select-2", and whatever resolves the id
    // must count in the unfiltered list.
    std::vector<std::tuple<std::size_t, std::string, std::string, std::string>> rows;  // index, key, first, second
    // A link is keyed by its URL and a vault entry by its id; these are the values selection_ is
    // compared with.
    if (kind_ == LibraryKind::Bookmarks)
      for (std::size_t i = 0; i < links_.size(); ++i) rows.emplace_back(i, links_[i].url, links_[i].title, links_[i].url);
    else
      for (std::size_t i = 0; i < vault_items_.size(); ++i)
        rows.emplace_back(i, vault_items_[i].id, vault_items_[i].title, vault_items_[i].username);
    bool any = false;
    for (const auto& [index, key, first, second] : rows) {
      // Both texts are joined by a space before the search, so title "Mail" and username "ann"
      // also match the query "l a". The query is not trimmed: a stray trailing space must match as
      // well.
      if (!query.empty() && lower(first + " " + second).find(query) == std::string::npos) continue;
      any = true;
      std::string label = fmt::format("{} \u00b7 {}", first, second);
      // An empty selection_ compares unequal to every key, so no row is marked.
      if (selection_ == key) label += " \u00b7 selected";
      (void)std::move(out).child(control(fmt::format("libraries-select-{}", index), label, cx));
    }
    // The same message covers an empty library and a query without matches.
    if (!any) (void)std::move(out).child(line("No matching local items.", secondary));
    auto actions = row().child(control("libraries-add", "Add", cx));
    // Depends on the selection alone, not on the filter. A selected entry hidden by the query
    // still gets its Edit and removal buttons.
    if (selection_) {
      (void)std::move(actions).child(control("libraries-edit", "Edit", cx));
      (void)std::move(actions).child(control("libraries-remove", "Review removal", cx));
      if (kind_ == LibraryKind::Bookmarks) (void)std::move(actions).child(control("libraries-open", "Open link", cx));
      else (void)std::move(actions).child(control("libraries-reveal", "Verify owner and reveal", cx));
    }
    (void)std::move(out).child(std::move(actions));
  }
  // Stands outside the editing branch, so a password still revealed is shown beneath the editor
  // too. Unlike the status and the review, it is not wrapped in a semantic element here.
  if (revealed_) {
    (void)std::move(out).child(
        glaze::div().id(glaze::ElementId::name("libraries.private-reveal")).child(line(std::string(revealed_->view()), primary)));
    (void)std::move(out).child(
        row().child(control("libraries-hide", "Hide password", cx)).child(control("libraries-copy", "Review clipboard copy", cx)));
  }
  return glaze::into_any_element(std::move(out));
}

// The enrollment phase selects the buttons, while the QR, countdown, pending device and host
// identity each appear whenever their own value is present. The device list follows in every
// phase.
glaze::AnyElement AccountLibrariesPanel::render_mobile(Cx& cx) {
  const glaze::Hsla primary = theme::text(dark_);
  const glaze::Hsla secondary = theme::secondary_text(dark_, palette_);
  auto out = glaze::div().flex_col().gap(glaze::DefiniteLength::px(6));
  const auto row = [] { return glaze::div().flex_row().flex_wrap().gap(glaze::DefiniteLength::px(6)).items_center(); };
  // The paint callback captures its own shared pointer, so the symbol stays valid until painted
  // even if the panel drops or replaces its copy.
  if (invitation_qr_) {
    glaze::Style style;
    style.size = {glaze::Length::px(kQrCanvas), glaze::Length::px(kQrCanvas)};
    // Keeps the canvas from being squeezed in a short column. The squares are sized from the width
    // alone, so a reduced height would no longer hold the whole symbol.
    style.flex_shrink = 0;
    (void)std::move(out).child(glaze::canvas<std::monostate>(
                                   [](glaze::Bounds<float>, glaze::Window&, glaze::App&) { return std::monostate{}; },
                                   [symbol = invitation_qr_](glaze::Bounds<float> bounds, std::monostate&, glaze::Window& w, glaze::App&) {
                                     // Fixed black on white, independent of theme and palette,
                                     // because scanners need dark modules on a light ground.
                                     const glaze::Hsla white{0, 0, 1, 1};
                                     const glaze::Hsla black{0, 0, 0, 1};
                                     // The white ground has to be painted first; painted later it
                                     // would cover the modules.
                                     w.paint_quad({bounds, {}, glaze::solid_background(white), {}, {}, glaze::BorderStyle::Solid});
                                     // Square positions are relative to the canvas, so its origin
                                     // is added: with origin x 40, a square at x 16 is painted at
                                     // 56.
                                     for (const auto& square : qr_squares(*symbol, bounds.size.width))
                                       w.paint_quad({glaze::Bounds<float>{{bounds.origin.x + square.x, bounds.origin.y + square.y},
                                                                          {square.size, square.size}},
                                                     {}, glaze::solid_background(black), {}, {}, glaze::BorderStyle::Solid});
                                   })
                                   .id(glaze::ElementId::name("libraries.invitation-qr"))
                                   .style(std::move(style)));
  }
  // No enrollment counts as phase 0 and so leads to the form for starting one.
  const auto phase = enrollment_ ? enrollment_->phase : 0;
  if (enrollment_ && enrollment_->invitation) {
    // Both values are Unix seconds. With deadline 1000 and clock 970.4 the difference is 29.6 and
    // the line shows 29. A passed or missing deadline shows 0, never a negative number.
    const double left = enrollment_->deadline ? static_cast<double>(*enrollment_->deadline) - clocks_.wall() : 0;
    (void)std::move(out).child(line(fmt::format("Invitation expires in {} seconds.", left > 0 ? static_cast<std::int64_t>(left) : 0), primary));
  }
  // Name and fingerprint are shown only together, so a device never appears without the value the
  // user has to compare.
  if (enrollment_ && enrollment_->device_name && enrollment_->device_fingerprint)
    (void)std::move(out).child(line(fmt::format("Pending device: {} \u00b7 {}", *enrollment_->device_name, *enrollment_->device_fingerprint), primary));
  if (enrollment_ && enrollment_->host_identity)
    (void)std::move(out).child(line(fmt::format("This computer's SSH identity: {}", *enrollment_->host_identity), secondary));
  // Approval is offered in phase 2 alone, and copying the invitation in phase 1 alone. Any other
  // value falls through to the host field and the start button.
  if (phase == 2) {
    (void)std::move(out).child(row()
                                   .child(control("libraries-approve", "Review device approval", cx))
                                   .child(control("libraries-reject", "Decline", cx))
                                   .child(control("libraries-stop", "Cancel enrollment", cx)));
  } else if (phase == 1) {
    (void)std::move(out).child(row()
                                   .child(control("libraries-stop", "Cancel enrollment", cx))
                                   .child(control("libraries-copy-invitation", "Review copying pairing invitation", cx)));
  } else {
    (void)std::move(out).child(field_box(Field::Host));
    (void)std::move(out).child(control("libraries-start", "Review creating pairing QR", cx));
  }
  (void)std::move(out).child(line("Halvo-managed SSH devices", primary, 14));
  // This list has no search filter, so position on screen and index in devices_ are the same. The
  // device id is the selection key.
  for (std::size_t i = 0; i < devices_.size(); ++i) {
    std::string label = fmt::format("{} \u00b7 {}", devices_[i].name, devices_[i].device_id);
    if (selection_ == devices_[i].device_id) label += " \u00b7 selected";
    (void)std::move(out).child(control(fmt::format("libraries-select-{}", i), label, cx));
  }
  // Uses the same action id as removing a link or vault entry; the review text tells them apart by
  // kind_ and warns about open SSH sessions.
  if (selection_) (void)std::move(out).child(control("libraries-remove", "Review revoking access", cx));
  return glaze::into_any_element(std::move(out));
}

}  // namespace halvo::ui::account_libraries
