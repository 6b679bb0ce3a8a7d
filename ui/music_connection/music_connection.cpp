/*
 * Runs the connection view's two actions and carries one sign-in attempt from the main thread to a
 * worker and back. perform_action lets start_attempt begin only when nothing is running; the
 * worker's result then returns through a detached continuation to finish_connection, which sets
 * the status or emits ConnectionDone. The atomics in_flight and cancel are shared with the worker,
 * while the other fields of the view change only through the view itself.
 */
#include "ui/music_connection/music_connection.h"

#include "foundation/json/value.h"

namespace halvo::ui::music_connection {
namespace {

// The result points into the caller's characters, so start_attempt copies it into a string before
// handing it on. Text of nothing but white space becomes empty.
std::string_view trimmed(std::string_view text) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

// Cancelling is tested before the result, so a sign-in that succeeds after Back still reports
// false. A plain failure emits no event: the view stays open with the error text. The cancelling
// flag is left set, so this view starts no further attempt.
void finish_connection(MusicConnection& view, const music::MusicResult<void>& result, glaze::Context<MusicConnection>& cx) {
  view.cancel.reset();
  view.connection_pending = false;
  if (view.cancelling) {
    cx.emit(ConnectionDone{false});
  } else if (!result) {
    view.status = result.error().message;
  } else {
    view.status = "Spotify connected.";
    cx.emit(ConnectionDone{true});
  }
  cx.notify();
}

void start_attempt(MusicConnection& view, glaze::Context<MusicConnection>& cx) {
  std::string identifier(trimmed(view.client_identifier));
  if (!spotify::valid_client_identifier(identifier)) {
    view.status = "Spotify connection is unavailable in this build.";
    cx.notify();
    return;
  }
  // Each attempt gets its own flag, so cancelling one cannot touch another.
  view.cancel = std::make_shared<std::atomic<bool>>(false);
  // Set before the worker is spawned: a store made afterwards could overwrite what the worker has
  // already written.
  view.in_flight->store(true);
  view.status = "Complete the connection in your browser.";
  // The worker gets copies and shared pointers and no reference to the view, which may be
  // destroyed while the attempt runs.
  auto attempt = cx->background_executor().spawn(
      [directory = view.private_directory, identifier, in_flight = view.in_flight, cancel = view.cancel,
       settings = view.sign_in] {
        return spotify::connect_in_background(directory, identifier, in_flight, cancel, settings);
      });
  view.connection_pending = true;
  // The continuation holds the view only weakly, so a waiting attempt does not keep it alive. An
  // update that fails because the view is gone is ignored.
  cx.spawn(
      [attempt = std::move(attempt)](glaze::WeakEntity<MusicConnection> weak, glaze::AsyncApp app) mutable -> glaze::Future<void> {
        auto result = co_await attempt;
        (void)app.update([&](glaze::App& a) {
          (void)weak.update(a, [&](MusicConnection& view, glaze::Context<MusicConnection>& cx) {
            finish_connection(view, result, cx);
          });
        });
      })
      .detach();
  cx.notify();
}

}  // namespace

// Unparsable text, a value that is no object, and a missing or non-string entry all give the same
// empty string; "{}" ends at the null id.
std::string client_identifier_of(std::string_view configuration) {
  auto value = json::parse(configuration);
  if (!value || !value->is_object()) return {};
  const json::Value* id = value->find("clientID");
  return id && id->is_string() ? id->as_string() : std::string();
}

glaze::Entity<MusicConnection> new_music_connection(glaze::App& app, std::string private_directory,
                                                    std::shared_ptr<void> window_handle, bool dark_appearance,
                                                    spotify::SignInSettings sign_in, std::string_view configuration) {
  auto focus_map = glaze::app_focus_map(app);
  MusicConnection view(glaze::FocusHandle::create(focus_map), glaze::FocusHandle::create(focus_map));
  view.private_directory = std::move(private_directory);
  view.client_identifier = client_identifier_of(configuration);
  view.window_handle = std::move(window_handle);
  view.dark_window = view.dark_text = dark_appearance;
  view.sign_in = std::move(sign_in);
  // The local view is moved from and then destroyed. Its destructor does nothing here, as cancel
  // is null until an attempt starts.
  return app.new_entity<MusicConnection>([&](glaze::Context<MusicConnection>&) { return std::move(view); });
}

std::optional<std::string> perform_action(MusicConnection& view, std::string_view action,
                                          glaze::Context<MusicConnection>& cx) {
  if (action == "music.connection.connect") {
    // The worker flag and the pending continuation are checked separately, because the worker can
    // finish before its result has been handled on the main thread. A refused connect also returns
    // nullopt, so nullopt does not mean that an attempt began.
    if (!view.in_flight->load() && !view.connection_pending && !view.cancelling) start_attempt(view, cx);
    return std::nullopt;
  }
  if (action == "music.connection.back") {
    if (view.cancel) view.cancel->store(true);
    // With an attempt running, the event is left to finish_connection, so that Back yields one
    // ConnectionDone and not two. When idle there is nothing to wait for and it is emitted at
    // once.
    if (view.in_flight->load() || view.connection_pending) {
      view.cancelling = true;
      view.status = "Cancelling Spotify connection…";
      cx.notify();
    } else {
      cx.emit(ConnectionDone{false});
    }
    return std::nullopt;
  }
  return "This connection action is unavailable.";
}

}  // namespace halvo::ui::music_connection
