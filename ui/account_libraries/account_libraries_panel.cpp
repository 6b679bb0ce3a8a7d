/*
 * Runs one panel over three kinds of library: bookmarks, vault entries and paired devices. Named
 * actions change local state, open a review or send a request, and confirming a review sends the
 * request it describes. Requests go out as Dispatch events, one at a time, and apply_owner_result
 * accepts only the answer whose operation id and account still match. Leaving drops the pending
 * id, so a late answer changes nothing. Revealed passwords and copied texts are short-lived: hide
 * clears them, and a monitor that ticks each second while the window is active expires them.
 */
#include "ui/account_libraries/account_libraries_panel.h"

#include <charconv>
#include <limits>

#include <fmt/format.h>

#include "foundation/file_digest.h"
#include "platform/settings_account_libraries/text_rules.h"

namespace halvo::ui::account_libraries {

namespace {

using Cx = glaze::Context<AccountLibrariesPanel>;
using Review = PendingReview::Kind;
// The operation counter stops here and does not wrap, so an id cannot come round again and match
// an old answer.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
constexpr auto kRevealLifetime = std::chrono::seconds(30);
// A reveal can outlast its deadline by about one interval, which is why copying a password checks
// the deadline itself.
constexpr auto kMonitorInterval = std::chrono::seconds(1);

constexpr std::string_view kSelectItem = "Select an item first.";
constexpr std::string_view kMobileSignIn = "Sign in with this computer's native Halvo account to use Mobile.";
constexpr std::string_view kLibrarySignIn = "Sign in with this computer's native Halvo account to open this library.";

// The request tags of the owner's operations (the order of `LibraryRequest`).
enum Tag : std::size_t {
  // These are compared with the index() of the request variant, so a change to the order there
  // must be made here too. A wrong kPreviewLegacy would let a preview replace the saved links, and
  // a wrong kPairingStatus would make the status polls show up as waiting.
  kLoadLinks = 0, kPreviewLegacy = 1, kImportLegacy = 2, kSaveLink = 3, kRemoveLink = 4, kListVault = 5,
  kSaveVault = 6, kDeleteVault = 7, kReveal = 8, kStartPairing = 9, kPairingStatus = 10, kCancelPairing = 11,
  kListDevices = 12, kApprovePairing = 13, kEndEnrollment = 14, kRevokeDevice = 15,
};

struct FieldSpec {
  std::string_view placeholder, semantic_id, label;
};

}  // namespace

std::string_view library_title(LibraryKind kind) {
  switch (kind) {
    case LibraryKind::Mobile: return "Halvo Connect";
    case LibraryKind::Bookmarks: return "Bookmarks";
    case LibraryKind::Vault: return "Password Manager";
  }
  // Reached only for a value outside the enumeration; the switch covers the three named ones.
  return "Bookmarks";
}

std::string_view phase_message(std::uint8_t phase) {
  static constexpr std::array<std::string_view, 10> kMessages = {
      "No enrollment is running.",
      "Scan this private invitation in Halvo on your iPhone. You will approve its fingerprint here.",
      "Compare the device fingerprint with your iPhone before owner verification. No access is granted yet.",
      "The SSH key was authorized locally. Continue on your iPhone to confirm delivery and connection.",
      "Device request declined. No access was granted by this request.",
      "The invitation expired. Create a new code to continue.",
      "Pending enrollment cancelled. Existing authorized keys are unchanged.",
      "The phone disconnected before approval. Create a new code.",
      "This computer's SSH identity changed. Create a new invitation.",
      "Enrollment failed. Reload managed devices before repeating an access change.",
  };
  // A phase beyond the table falls back to the last entry, so 12 reads as a failed enrollment and
  // not as an index out of range.
  return kMessages[phase < kMessages.size() ? phase : 9];
}

// Opening follows the same rule as saving. The check is made again on opening because the list
// comes from the owner, not from this panel's own input.
bool is_openable_link(std::string_view url) { return al::is_saveable_link(url); }

glaze::Entity<AccountLibrariesPanel> AccountLibrariesPanel::create(glaze::App& app, LibraryKind kind,
                                                                   semantic::SemanticSceneHandle scene, LibraryClocks clocks,
                                                                   std::optional<ClipboardPort> clipboard) {
  // The order must follow Field, because the loop below compares the index with Field::Password to
  // decide which input is masked. Only the target's placeholder depends on the kind.
  const std::array<FieldSpec, 5> specs = {{
      {"Search this library", "libraries.query", "Search library"},
      {"Title", "libraries.title", "Title"},
      {kind == LibraryKind::Vault ? "Username" : "https://example.com", "libraries.target",
       "Link address or credential username"},
      {"New password (leave blank only when not saving)", "libraries.password", "New password"},
      {"This computer's reachable address", "libraries.host", "This computer's pairing address"},
  }};
  std::vector<glaze::Entity<input::TextInput>> fields;
  for (std::size_t i = 0; i < specs.size(); ++i) {
    fields.push_back(app.new_entity<input::TextInput>([&](glaze::Context<input::TextInput>& fcx) {
      auto input = input::TextInput::create(specs[i].placeholder, fcx);
      input.make_tab_stop(fcx);
      if (i == static_cast<std::size_t>(Field::Password)) input.set_masked(true, fcx);
      return input;
    }));
    // Without a scene the inputs simply have no semantic ids. A refused id is logged and the panel
    // is still built, with that input missing its binding.
    if (scene)
      fields.back().update(app, [&](input::TextInput& f, glaze::Context<input::TextInput>& fcx) {
        if (auto refused = f.set_semantic_id(scene, std::string(specs[i].semantic_id), fcx))
          fmt::print(stderr, "Account libraries input binding failed: {}\n", refused->message);
        f.set_semantic_label(std::string(specs[i].label), fcx);
      });
  }
  return app.new_entity<AccountLibrariesPanel>([&](Cx& cx) {
    AccountLibrariesPanel panel;
    panel.kind_ = kind;
    panel.fields_ = std::move(fields);
    panel.scene_ = std::move(scene);
    panel.clocks_ = std::move(clocks);
    panel.clipboard_ = std::move(clipboard);
    panel.focus_ = cx.focus_handle();
    // The panel draws from these inputs, so a change in one of them must repaint it. The
    // subscriptions are stored in the panel and go away with it.
    for (const auto& field : panel.fields_)
      panel.subscriptions_.push_back(cx.observe(field, [](AccountLibrariesPanel&, const auto&, Cx& pcx) { pcx.notify(); }));
    return panel;
  });
}

// ---------------------------------------------------------------------------------------------
// Fields, access and small state steps.

std::string AccountLibrariesPanel::field_text(Field which, const glaze::App& app) const {
  return std::string(field(which).read(app).text());
}

void AccountLibrariesPanel::set_field_text(Field which, std::string_view text, Cx& cx) {
  field(which).update(cx.app(), [&](input::TextInput& f, glaze::Context<input::TextInput>& fcx) { f.set_text(text, fcx); });
}

void AccountLibrariesPanel::set_status(std::string text, Cx& cx) {
  status_ = std::move(text);
  cx.notify();
}

void AccountLibrariesPanel::set_palette(bool dark, std::uint8_t palette, Cx& cx) {
  if (dark_ == dark && palette_ == palette) return;
  dark_ = dark;
  palette_ = palette;
  for (const auto& f : fields_)
    f.update(cx.app(), [&](input::TextInput& input, glaze::Context<input::TextInput>& fcx) { input.set_display_flags(dark, palette, fcx); });
  cx.notify();
}

// A session and an owner that is not retired are needed for every kind. Mobile also needs a named
// account whose authorization has not run out on the wall clock; at exactly expires_at it is
// already refused. Bookmarks and the vault do not look at the expiry.
bool AccountLibrariesPanel::access_ok(LibraryKind kind) const {
  if (!access_.owner || access_.owner->retired() || !access_.session) return false;
  if (kind != LibraryKind::Mobile) return true;
  return !access_.account.empty() && clocks_.wall() < access_.expires_at;
}

// The view points into revealed_, so it must not be kept past the current call: hide, a failed
// answer and the monitor all reset the password behind it.
std::optional<std::string_view> AccountLibrariesPanel::revealed() const {
  if (!revealed_) return std::nullopt;
  return revealed_->view();
}

// A port given at creation takes precedence over the platform's clipboard. The fallback holds a
// bare pointer to the app, so callers build a port for each use and do not store it.
ClipboardPort AccountLibrariesPanel::clipboard_port(glaze::App& app) const {
  if (clipboard_) return *clipboard_;
  glaze::App* a = &app;
  return ClipboardPort{[a](glaze::ClipboardItem item) { a->platform().write_to_clipboard(std::move(item)); },
                       [a] { return a->platform().read_from_clipboard(); }};
}

// A save review keeps this digest in place of the password, so that a later change can be noticed
// without holding a second copy of the text.
std::string AccountLibrariesPanel::password_digest(const glaze::App& app) const {
  return sha256_hex(field(Field::Password).read(app).text());
}

// Also empties the password input, though title and target stay. If the window loses focus with a
// typed password under review, the digest no longer matches and confirm refuses the save. The
// review and the edit mode themselves are left to the caller.
void AccountLibrariesPanel::hide(Cx& cx) {
  revealed_.reset();
  reveal_target_.reset();
  reveal_deadline_ = {};
  set_field_text(Field::Password, "", cx);
  owned_copy_.clear(clipboard_port(cx.app()));
}

// Used both to abandon an edit and after a list has been replaced. In the second case the new list
// must already be in place, because the selection survives only if its key is still among
// entries(). For devices it is dropped in either case.
void AccountLibrariesPanel::cancel_edit(Cx& cx) {
  editing_ = false;
  edit_target_.reset();
  review_.reset();
  set_field_text(Field::Password, "", cx);
  if (!selection_) return;
  bool still = false;
  for (const auto& [key, label] : entries()) still = still || key == *selection_;
  if (!still || kind_ == LibraryKind::Mobile) selection_.reset();
}

// Pairs of key and label, in the order that "libraries-select-N" counts. The key is what
// selection_ stores: the address for a bookmark, the id for a vault item or a device.
std::vector<std::pair<std::string, std::string>> AccountLibrariesPanel::entries() const {
  std::vector<std::pair<std::string, std::string>> out;
  switch (kind_) {
    case LibraryKind::Bookmarks:
      for (const auto& link : links_) out.emplace_back(link.url, link.title);
      break;
    case LibraryKind::Vault:
      for (const auto& item : vault_items_) out.emplace_back(item.id, item.title);
      break;
    case LibraryKind::Mobile:
      // Adding the id keeps two devices with the same name apart.
      for (const auto& device : devices_) out.emplace_back(device.device_id, device.name + " \u00b7 " + device.device_id);
      break;
  }
  return out;
}

void AccountLibrariesPanel::open(LibraryAccess access, Cx& cx) {
  bind_access(std::move(access), cx);
  // Must follow bind_access, which may call leave and so clear the flag, and must precede the
  // monitor, which ends at its first pass if the window counts as inactive.
  window_active_ = true;
  reload(cx);
  start_monitor(cx);
  cx.notify();
}

void AccountLibrariesPanel::bind_access(LibraryAccess access, Cx& cx) {
  // The expiry is not compared, so a renewed authorization for the same owner, session and account
  // keeps the lists, the selection and a running enrollment.
  const bool changed = access.owner != access_.owner || access.session != access_.session || access.account != access_.account;
  LibraryAccess previous = std::exchange(access_, std::move(access));
  // Judged on the new snapshot, before the swap below puts the old one back for a moment.
  const bool fails = !access_ok(kind_);
  if (changed || fails) {
    // The leave speaks for the snapshot being replaced.
    std::swap(access_, previous);
    leave(cx);
    std::swap(access_, previous);
    links_.clear();
    vault_items_.clear();
    devices_.clear();
    selection_.reset();
  }
  cx.notify();
}

void AccountLibrariesPanel::take_account_state(std::optional<AccountState> state, Cx& cx) {
  // Repeated reports of the same state are ignored; any difference closes the library, even while
  // a request is pending.
  if (state == account_state_) return;
  account_state_ = std::move(state);
  close_library(cx);
}

void AccountLibrariesPanel::close_library(Cx& cx) {
  // The leave speaks for the snapshot being closed, then nothing of it stays usable.
  leave(cx);
  // With an empty snapshot access_ok fails, so a later dispatch answers with the sign-in text
  // until new access is bound.
  access_ = LibraryAccess{};
  links_.clear();
  vault_items_.clear();
  devices_.clear();
  selection_.reset();
  cx.notify();
}

// ---------------------------------------------------------------------------------------------
// Operations.

void AccountLibrariesPanel::dispatch(al::LibraryRequest request, Cx& cx) {
  // A second request is dropped without a word. User actions are told to wait earlier, in
  // run_action, and the monitor checks for a pending request before it polls.
  if (pending_) return;
  if (!access_ok(kind_)) {
    status_ = std::string(kind_ == LibraryKind::Mobile ? kMobileSignIn : kLibrarySignIn);
    cx.notify();
    return;
  }
  if (!access_.session) return;
  if (!access_.owner) {
    status_ = "The library owner is not ready.";
    cx.notify();
    return;
  }
  // The event carries its own share of the owner, so the request stays tied to the owner it was
  // made for even if access_ is replaced before the event is handled.
  auto claim = access_.owner;
  if (claim->retired()) {
    status_ = "The initiating library owner was retired.";
    cx.notify();
    return;
  }
  if (operations_ == kMax) {
    status_ = "Library operation counter exhausted.";
    cx.notify();
    return;
  }
  const std::uint64_t id = ++operations_;
  pending_ = id;
  pending_tag_ = request.index();
  // The answer to a preview is a bare list of bookmarks, so its source is remembered here for
  // LegacyPreview. Source 0 is Glaze and any other value is taken as Native.
  if (const auto* preview = std::get_if<al::PreviewLegacyLinks>(&request))
    pending_source_ = preview->source == 0 ? LegacySource::Glaze : LegacySource::Native;
  // Status polls repeat each second while an enrollment is open. Marking them silent keeps the
  // current message on screen, and lets leave skip its notice about unfinished work.
  silent_ = pending_tag_ == kPairingStatus;
  if (!silent_) status_ = std::string(kWaiting);
  // The request is moved into a shared slot, so copies of the event refer to the same request and
  // do not duplicate the password that a save may carry.
  auto slot = std::make_shared<LibraryRequestSlot>();
  slot->request = std::move(request);
  cx.emit(AccountLibrariesEvent{AccountLibrariesEvent::Dispatch{id, access_.account, std::move(claim), std::move(slot)}});
  cx.notify();
}

void AccountLibrariesPanel::reload(Cx& cx) {
  // Returning before hide means that a reload during a request clears nothing, neither the reveal
  // nor the edit.
  if (pending_) return;
  hide(cx);
  review_.reset();
  preview_.reset();
  editing_ = false;
  switch (kind_) {
    case LibraryKind::Mobile: return dispatch(al::ListDeviceKeys{}, cx);
    case LibraryKind::Bookmarks: return dispatch(al::LoadLinks{}, cx);
    case LibraryKind::Vault: return dispatch(al::ListCredentials{}, cx);
  }
}

void AccountLibrariesPanel::leave(Cx& cx) {
  // Together with the reset below this cuts off the pending answer. If operation 4 is pending,
  // leaving moves the counter to 5 and the next request is 6, so an answer to 4 finds no match. At
  // the limit the counter stays put, as dispatch sends nothing more from there.
  if (operations_ != kMax) ++operations_;
  if (pending_ && !silent_) status_ = std::string(kLeftPending);
  pending_.reset();
  silent_ = false;
  window_active_ = false;
  hide(cx);
  editing_ = false;
  edit_target_.reset();
  review_.reset();
  preview_.reset();
  reveal_request_.reset();
  enrollment_.reset();
  invitation_qr_.reset();
  // A left panel has nothing to watch: its monitor ends at its next pass.
  if (access_.session && access_.owner)
    cx.emit(AccountLibrariesEvent{AccountLibrariesEvent::Leave{access_.account, access_.owner}});
  cx.notify();
}

// The pending request is kept, so a list that arrives in the background is still applied. A
// revealed password or a legacy preview that arrives then is discarded in apply_result.
void AccountLibrariesPanel::window_deactivated(Cx& cx) {
  window_active_ = false;
  hide(cx);
  cx.notify();
}

void AccountLibrariesPanel::window_activated(Cx& cx) {
  // A repeated activation must not restart the monitor, since each restart would begin its
  // one-second wait again.
  if (window_active_) return;
  window_active_ = true;
  start_monitor(cx);
  cx.notify();
}

std::optional<std::string> AccountLibrariesPanel::copy_text(std::string_view text, Cx& cx) {
  return owned_copy_.copy(clipboard_port(cx.app()), text, clocks_.monotonic());
}

// ---------------------------------------------------------------------------------------------
// Named actions.

std::optional<std::string> AccountLibrariesPanel::handle_named_action(std::string_view id, Cx& cx) {
  // The returned text is a refusal to show. An empty result means that the action was taken up,
  // not that it succeeded: dispatch reports missing access through status_. The repaint is
  // requested in both cases.
  auto refused = run_action(id, cx);
  cx.notify();
  return refused;
}

std::optional<std::string> AccountLibrariesPanel::run_action(std::string_view id, Cx& cx) {
  const auto app_text = [&](Field f) { return field_text(f, cx.app()); };
  // Going back, signing in and hiding come before the pending check, so they work while a request
  // is under way.
  if (id == "libraries-back") {
    leave(cx);
    cx.emit(AccountLibrariesEvent{AccountLibrariesEvent::Back{}});
    return std::nullopt;
  }
  if (id == "libraries-sign-in") {
    leave(cx);
    cx.emit(AccountLibrariesEvent{AccountLibrariesEvent::SignIn{}});
    return std::nullopt;
  }
  if (id == "libraries-hide") {
    hide(cx);
    review_.reset();
    return std::nullopt;
  }
  if (pending_) return std::string(kWaitForOwner);
  if (id == "libraries-cancel-review") {
    // An import review rests on the preview, so cancelling it discards both and the source must be
    // previewed again.
    if (review_ && review_->kind == Review::Import) preview_.reset();
    review_.reset();
    return std::nullopt;
  }
  if (id == "libraries-confirm") return confirm(cx);
  // Confirm and cancel are handled above this gate. While a review is open the actions below are
  // refused, so they cannot change what the user is about to confirm.
  if (review_) return std::string(kReviewOpen);

  if (id.starts_with("libraries-select-")) {
    // The prefix is 17 characters long. The rest must be a number from end to end:
    // "libraries-select-2" gives 2, while an empty rest, "2x", "-1" or a number too large for
    // size_t is refused.
    const std::string_view digits = id.substr(17);
    std::size_t index = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) return std::string(kUnknownAction);
    hide(cx);
    const auto list = entries();
    // An index past the end clears the selection without a refusal, for example 3 in a list of
    // three, as can happen when the list has shrunk since it was drawn.
    selection_ = index < list.size() ? std::optional<std::string>(list[index].first) : std::nullopt;
    editing_ = false;
    return std::nullopt;
  }
  if (id == "libraries-reload") {
    reload(cx);
    return std::nullopt;
  }
  if (id == "libraries-preview-glaze" || id == "libraries-preview-native") {
    if (kind_ != LibraryKind::Bookmarks) return std::string("Legacy bookmark previews are only available in Bookmarks.");
    preview_.reset();
    PendingReview review;
    review.kind = Review::PreviewLegacy;
    review.source = id == "libraries-preview-glaze" ? LegacySource::Glaze : LegacySource::Native;
    review_ = std::move(review);
    return std::nullopt;
  }
  if (id == "libraries-clear-preview") {
    preview_.reset();
    status_ = "Legacy preview cleared. Nothing was imported.";
    return std::nullopt;
  }
  if (id == "libraries-review-import") {
    if (kind_ != LibraryKind::Bookmarks || !preview_ || preview_->bookmarks.empty())
      return std::string("Preview a legacy source with bookmarks before reviewing an import.");
    review_ = PendingReview{Review::Import};
    return std::nullopt;
  }
  if (id == "libraries-add") {
    hide(cx);
    // No edit target means that the save creates an entry. With a target, as set by
    // "libraries-edit", the save names the entry it replaces, even if its address was changed in
    // the input.
    edit_target_.reset();
    editing_ = true;
    set_field_text(Field::Title, "", cx);
    set_field_text(Field::Target, "", cx);
    return std::nullopt;
  }
  if (id == "libraries-edit") {
    if (kind_ == LibraryKind::Mobile || !selection_) return std::string(kSelectItem);
    // The values are copied out of the list before the inputs are filled. For the vault this
    // covers title and username; the password input is left blank by hide.
    std::optional<std::pair<std::string, std::string>> found;
    if (kind_ == LibraryKind::Bookmarks)
      for (const auto& link : links_)
        if (link.url == *selection_) found = {link.title, link.url};
    if (kind_ == LibraryKind::Vault)
      for (const auto& item : vault_items_)
        if (item.id == *selection_) found = {item.title, item.username};
    if (!found) return std::string(kSelectItem);
    hide(cx);
    edit_target_ = *selection_;
    set_field_text(Field::Title, found->first, cx);
    set_field_text(Field::Target, found->second, cx);
    editing_ = true;
    return std::nullopt;
  }
  if (id == "libraries-cancel-edit") {
    hide(cx);
    cancel_edit(cx);
    return std::nullopt;
  }
  if (id == "libraries-save") {
    if (!editing_) return std::string("Start an edit first.");
    // Takes a snapshot of the inputs as they stand. Nothing is sent yet: confirm compares the
    // inputs with this snapshot and refuses if they differ.
    PendingReview review;
    review.kind = Review::Save;
    review.title = app_text(Field::Title);
    review.target = app_text(Field::Target);
    review.digest = password_digest(cx.app());
    review.edit_target = edit_target_;
    review_ = std::move(review);
    return std::nullopt;
  }
  if (id == "libraries-remove") {
    if (!selection_) return std::string(kSelectItem);
    // The label is looked up in the current list, so a selection that has vanished is refused
    // here. The review shows the label but acts on the key.
    std::optional<std::string> label;
    for (const auto& [key, text] : entries())
      if (key == *selection_) label = text;
    if (!label) return std::string(kSelectItem);
    hide(cx);
    PendingReview review;
    review.kind = Review::Remove;
    review.title = *label;
    review.target = *selection_;
    review_ = std::move(review);
    return std::nullopt;
  }
  if (id == "libraries-open") {
    const al::Bookmark* found = nullptr;
    if (kind_ == LibraryKind::Bookmarks && selection_)
      for (const auto& link : links_)
        if (link.url == *selection_) found = &link;
    if (!found) return std::string("Select a saved link first.");
    if (!is_openable_link(found->url)) return std::string("The saved link is not safe to open.");
    cx.emit(AccountLibrariesEvent{AccountLibrariesEvent::OpenLink{found->url}});
    return std::nullopt;
  }
  if (id == "libraries-reveal") {
    bool found = false;
    if (kind_ == LibraryKind::Vault && selection_)
      for (const auto& item : vault_items_) found = found || item.id == *selection_;
    if (!found) return std::string("Select a credential first.");
    hide(cx);
    // Remembers which entry was asked for, because the password comes back without its id. Set
    // after hide and before the dispatch, it is compared with the selection when the answer
    // arrives.
    reveal_request_ = *selection_;
    dispatch(al::RevealPassword{*selection_}, cx);
    return std::nullopt;
  }
  if (id == "libraries-copy") {
    review_.reset();
    if (!revealed_) return std::string("Reveal this credential with owner verification first.");
    review_ = PendingReview{Review::CopyPassword};
    return std::nullopt;
  }
  if (id == "libraries-copy-invitation") {
    review_.reset();
    // Phase 1 is the one in which an invitation waits to be scanned; in later phases the text is
    // of no more use.
    if (!enrollment_ || enrollment_->phase != 1 || !enrollment_->invitation)
      return std::string("No current pairing invitation is available.");
    review_ = PendingReview{Review::CopyInvitation};
    return std::nullopt;
  }
  if (id == "libraries-start") {
    PendingReview review;
    review.kind = Review::StartPairing;
    // Trimmed here and again in confirm, so spaces added around the host after the review do not
    // count as a change.
    review.target = std::string(al::trim_unicode_space(app_text(Field::Host)));
    review_ = std::move(review);
    return std::nullopt;
  }
  if (id == "libraries-approve") {
    // Phase 2 is the one in which a device waits for approval. The fingerprint goes into the
    // review, which ties the confirmation to that device.
    if (!enrollment_ || enrollment_->phase != 2 || !enrollment_->device_fingerprint)
      return std::string("No current device is awaiting approval.");
    PendingReview review;
    review.kind = Review::ApproveDevice;
    review.target = *enrollment_->device_fingerprint;
    review_ = std::move(review);
    return std::nullopt;
  }
  if (id == "libraries-reject") {
    dispatch(al::CancelPairing{}, cx);
    return std::nullopt;
  }
  if (id == "libraries-stop") {
    // The code and the copied invitation are removed before the owner is asked, so they are gone
    // even if the request fails.
    invitation_qr_.reset();
    owned_copy_.clear(clipboard_port(cx.app()));
    dispatch(al::EndEnrollment{}, cx);
    return std::nullopt;
  }
  return std::string(kUnknownAction);
}

std::optional<std::string> AccountLibrariesPanel::confirm(Cx& cx) {
  if (!review_) return std::string(kNoReview);
  // The review is taken out before anything is checked, so it can be used once. A refusal below
  // means that the user has to start a new review.
  const PendingReview review = *std::exchange(review_, std::nullopt);
  switch (review.kind) {
    case Review::Save: {
      const std::string title = field_text(Field::Title, cx.app());
      const std::string target = field_text(Field::Target, cx.app());
      // Only the values that were reviewed may be saved. A change to title, target, password or
      // edit target in the meantime, including a password input emptied by hide, ends in a
      // refusal.
      if (title != review.title || target != review.target || password_digest(cx.app()) != review.digest ||
          edit_target_ != review.edit_target)
        return std::string(kEditChanged);
      if (kind_ == LibraryKind::Mobile) return std::string("This library has no editable entries.");
      if (kind_ == LibraryKind::Bookmarks) {
        dispatch(al::SaveLink{title, target, review.edit_target}, cx);
        return std::nullopt;
      }
      // The password is moved into SecretBytes and the input emptied before the request leaves, so
      // the text does not stay on in the input while the owner works.
      SecretBytes password(field_text(Field::Password, cx.app()));
      set_field_text(Field::Password, "", cx);
      dispatch(al::SaveCredential{title, target, std::move(password), review.edit_target}, cx);
      return std::nullopt;
    }
    case Review::Remove:
      if (kind_ == LibraryKind::Mobile) dispatch(al::RevokeDeviceKey{review.target}, cx);
      else if (kind_ == LibraryKind::Bookmarks) dispatch(al::RemoveLink{review.target}, cx);
      else dispatch(al::DeleteCredential{review.target}, cx);
      return std::nullopt;
    case Review::StartPairing:
      if (std::string(al::trim_unicode_space(field_text(Field::Host, cx.app()))) != review.target)
        return std::string("The host changed after review. Review it again.");
      dispatch(al::StartPairing{review.target}, cx);
      return std::nullopt;
    case Review::ApproveDevice:
      // The monitor's polls can replace the enrollment while the review is open. Comparing the
      // fingerprint prevents an approval meant for one device from going to the next; a missing
      // fingerprint does not match either.
      if (!enrollment_ || enrollment_->phase != 2 || enrollment_->device_fingerprint != review.target)
        return std::string("The pending device changed. Review the new fingerprint.");
      dispatch(al::ApprovePairing{}, cx);
      return std::nullopt;
    case Review::PreviewLegacy:
      dispatch(al::PreviewLegacyLinks{static_cast<std::uint8_t>(review.source)}, cx);
      return std::nullopt;
    case Review::Import: {
      // The preview is used up whether or not the request succeeds, so the same list is not
      // imported twice from one preview.
      auto preview = std::exchange(preview_, std::nullopt);
      if (!preview) return std::string("The legacy preview is no longer available. Preview the source again.");
      dispatch(al::ImportLegacyLinks{static_cast<std::uint8_t>(preview->source), std::move(preview->bookmarks)}, cx);
      return std::nullopt;
    }
    case Review::CopyPassword: {
      // An empty target is tested separately, because two empty optionals compare equal. The
      // deadline is tested here as well, since the monitor may not yet have dropped an expired
      // password.
      if (!window_active_ || reveal_target_ != selection_ || !reveal_target_ || clocks_.monotonic() >= reveal_deadline_)
        return std::string("Reveal this credential again before copying.");
      // An earlier copy is removed first, so it does not remain on the clipboard if the new one is
      // refused.
      owned_copy_.clear(clipboard_port(cx.app()));
      if (!revealed_) return std::string("The revealed password has expired.");
      if (auto refused = copy_text(revealed_->view(), cx)) return refused;
      status_ = "Copied for 30 seconds. Only this owned clipboard copy is cleared; external clipboard history may retain it.";
      return std::nullopt;
    }
    case Review::CopyInvitation: {
      owned_copy_.clear(clipboard_port(cx.app()));
      // The invitation's deadline is on the wall clock, unlike the reveal's, which is monotonic.
      // An enrollment without a deadline counts as expired.
      if (!enrollment_ || enrollment_->phase != 1 || !enrollment_->deadline || clocks_.wall() >= static_cast<double>(*enrollment_->deadline))
        return std::string("The pairing invitation expired or is no longer waiting.");
      if (!enrollment_->invitation) return std::string("The pairing invitation is no longer available.");
      if (auto refused = copy_text(*enrollment_->invitation, cx)) return refused;
      status_ = "Pairing invitation copied for at most 30 seconds. Keep it private; other clipboard history may retain it.";
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Owner results.

void AccountLibrariesPanel::apply_owner_result(std::uint64_t operation, std::string_view account, LibraryOutcome outcome, Cx& cx) {
  // An answer is dropped if its request was left behind, superseded, or made for another account.
  // Nothing is cleared in that case, so a newer pending request goes on waiting.
  if (!pending_ || *pending_ != operation || !access_.session || access_.account != account) return;
  const std::size_t tag = pending_tag_;
  pending_.reset();
  silent_ = false;
  // Access is checked again on arrival, as a Mobile authorization may have run out during the
  // request. The outcome is then discarded unread, even if it is a success.
  if (!access_ok(kind_)) {
    hide(cx);
    review_.reset();
    preview_.reset();
    status_ = "The account authorization changed. Reload before continuing.";
    cx.notify();
    return;
  }
  if (!outcome) {
    // An error does not prove that the owner changed nothing, so the text asks for a reload before
    // a second attempt. The lists stay as they were.
    status_ = fmt::format("{} No success was confirmed. Reload before retrying a save or access change.", outcome.error());
    revealed_.reset();
  } else {
    apply_result(std::move(*outcome), tag, cx);
  }
  // Cleared only after apply_result, which needs it to match a password with the selection.
  reveal_request_.reset();
  cx.notify();
}

void AccountLibrariesPanel::apply_result(al::LibraryResult result, std::size_t tag, Cx& cx) {
  constexpr std::string_view kOtherLibrary =
      "The native owner returned a result for a different library. Reload before continuing.";
  // The type of the answer shows which library it belongs to, and the request's tag separates the
  // two uses of a bookmark list: a legacy preview is kept aside, and any other list replaces the
  // saved links.
  if (auto* links = std::get_if<std::vector<al::Bookmark>>(&result)) {
    if (kind_ != LibraryKind::Bookmarks) return void(status_ = std::string(kOtherLibrary));
    if (tag == kPreviewLegacy) {
      if (!window_active_) return;
      // Counted before the list is moved into the preview.
      const auto count = links->size();
      preview_ = LegacyPreview{pending_source_, std::move(*links)};
      status_ = fmt::format("Preview loaded: {} legacy bookmark(s). Nothing has been imported.", count);
      return;
    }
    links_ = std::move(*links);
    // Runs after the new list is in place, so the selection is checked against it. An entry that
    // was just removed loses its selection here.
    cancel_edit(cx);
    status_ = "Saved links loaded from the local owner.";
    return;
  }
  if (auto* items = std::get_if<std::vector<vault::EntrySummary>>(&result)) {
    if (kind_ != LibraryKind::Vault) return void(status_ = std::string(kOtherLibrary));
    vault_items_ = std::move(*items);
    cancel_edit(cx);
    status_ = "Vault metadata loaded. Passwords remain hidden.";
    return;
  }
  if (auto* password = std::get_if<SecretBytes>(&result)) {
    if (kind_ != LibraryKind::Vault) return void(status_ = std::string(kOtherLibrary));
    // A password is kept only if the window is still active and the selected entry is the one
    // asked for. The test for an empty selection is needed because two empty optionals would
    // compare equal.
    if (!window_active_ || !selection_ || selection_ != reveal_request_) return void(status_ = std::string(kRevealDiscarded));
    revealed_ = std::move(*password);
    reveal_target_ = selection_;
    // The 30 seconds count from the arrival of the answer, so time spent on owner verification
    // does not shorten them.
    reveal_deadline_ = clocks_.monotonic() + kRevealLifetime;
    status_ = "Password revealed for 30 seconds. Hide it before leaving.";
    return;
  }
  if (auto* mobile = std::get_if<al::PairingResult>(&result)) {
    if (kind_ != LibraryKind::Mobile) return void(status_ = std::string(kOtherLibrary));
    return apply_mobile(std::move(*mobile), cx);
  }
}

void AccountLibrariesPanel::apply_mobile(al::PairingResult result, Cx& cx) {
  // An answer without pairing data keeps the enrollment as it is. One with data starts from an
  // empty enrollment, so a field that the new phase lacks, such as the invitation, does not linger
  // from the old one.
  Enrollment next = enrollment_.value_or(Enrollment{});
  if (result.pairing) {
    const auto& s = *result.pairing;
    next = Enrollment{};
    next.phase = s.state;
    if (s.pairing_text) next.invitation = std::string(s.pairing_text->view());
    next.deadline = s.expires_at;
    next.device_name = s.device_name;
    next.device_fingerprint = s.key_fingerprint;
    next.host_identity = s.host_key_fingerprint;
  }
  status_ = std::string(phase_message(next.phase));
  // An old invitation counts only if it was still waiting in phase 1. When the new one differs or
  // is absent, a copy on the clipboard is out of date and is cleared.
  const std::optional<std::string> current =
      enrollment_ && enrollment_->phase == 1 ? enrollment_->invitation : std::optional<std::string>();
  if (next.invitation != current) owned_copy_.clear(clipboard_port(cx.app()));
  if (next.phase == 1 && next.invitation) {
    // Polls bring the same text each second, so the symbol is kept as long as the text is
    // unchanged. After a failed encoding there is no symbol, and the next answer tries again.
    if (next.invitation != current || !invitation_qr_) {
      auto symbol = encode_pairing_qr(*next.invitation);
      if (symbol) {
        invitation_qr_ = std::make_shared<const QrSymbol>(std::move(*symbol));
      } else {
        invitation_qr_.reset();
        status_ = std::string(kQrUnrepresentable);
      }
    }
  } else {
    invitation_qr_.reset();
  }
  enrollment_ = std::move(next);
  devices_ = std::move(result.inventory);
}

// ---------------------------------------------------------------------------------------------
// The monitor and Escape.

void AccountLibrariesPanel::monitor_pass(Cx& cx) {
  const auto now = clocks_.monotonic();
  // Drops the reveal at its deadline without touching the password input, so an edit in progress
  // is not disturbed as it would be by hide.
  if (revealed_ && now >= reveal_deadline_) {
    revealed_.reset();
    reveal_target_.reset();
    reveal_deadline_ = {};
    cx.notify();
  }
  owned_copy_.expire(clipboard_port(cx.app()), now);
  if (!window_active_) return;
  // Notices an owner that was retired or a Mobile authorization that ran out while the panel was
  // idle, and leaves as if the user had done so.
  if (!access_ok(kind_)) return leave(cx);
  // Polls only while an invitation or a device is waiting, and not while another request is
  // pending, so slow answers do not pile up.
  if (kind_ == LibraryKind::Mobile && !pending_ && enrollment_ && (enrollment_->phase == 1 || enrollment_->phase == 2))
    dispatch(al::PairingStatus{}, cx);
}

void AccountLibrariesPanel::start_monitor(Cx& cx) {
  // While the window is inactive or the panel was left there is nothing to watch (hiding
  // cleared the reveal and the owned copy), so the monitor ends; activation starts a new one,
  // which replaces any still running.
  auto pass = [](glaze::WeakEntity<AccountLibrariesPanel> weak, glaze::AsyncApp app) -> glaze::Future<void> {
    // The weak handle and the app are parameters, not captures: the coroutine outlives the local
    // lambda, and parameters are stored in its own frame.
    for (;;) {
      auto wait = app.background_executor().timer(kMonitorInterval);
      co_await std::move(wait);
      auto going = app.update([&](glaze::App& a) {
        // A panel that no longer exists gives false through value_or, which ends the loop like an
        // inactive window does.
        return weak
            .update(a,
                    [&](AccountLibrariesPanel& p, Cx& pcx) {
                      if (!p.window_active_) return false;
                      p.monitor_pass(pcx);
                      return true;
                    })
            .value_or(false);
      });
      if (!going || !*going) co_return;
    }
  };
  monitor_ = cx.spawn(std::move(pass));
}

// Each press undoes one layer, from the innermost out: the review, then the preview, then the
// edit, and last the panel itself. An import review takes its preview along, so the next press
// goes on to the edit or leaves.
void AccountLibrariesPanel::escape(Cx& cx) {
  if (review_) {
    if (review_->kind == Review::Import) preview_.reset();
    review_.reset();
  } else if (preview_) {
    preview_.reset();
  } else if (editing_) {
    hide(cx);
    cancel_edit(cx);
  } else {
    leave(cx);
    cx.emit(AccountLibrariesEvent{AccountLibrariesEvent::Back{}});
  }
  cx.notify();
}

}  // namespace halvo::ui::account_libraries
