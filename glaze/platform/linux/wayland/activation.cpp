// Activation tokens: opening a URL, revealing a path or raising one of our windows with the
// compositor's consent. Each token object carries its own intent, so that a second request
// made before the first token arrives never turns the first token into the second request.

#include "foundation/url/url.h"
#include "glaze/platform/linux/wayland/client_state.h"
#include "glaze/platform/linux/wayland/window.h"

namespace glaze::wayland {

namespace {

void open_url_now(WaylandClientState& client, const std::string& url, const std::optional<std::string>& token) {
  // A text that is not a URL opens nothing and is not reported.
  if (!halvo::Url::parse(url)) return;
  // Without desktop services the request is dropped. Holding the pointer in a local keeps the
  // services alive for the whole call.
  if (auto desktop = client.common->desktop) desktop->open_url(url, token);
}

void reveal_path_now(WaylandClientState& client, const std::string& path, const std::optional<std::string>& token) {
  if (auto desktop = client.common->desktop) desktop->reveal_path(path, token);
}

// Fires when the compositor hands over the token text. The data pointer is the record owned by
// activation_tokens, so it is valid only while that entry exists.
const xdg_activation_token_v1_listener kTokenListener = {
    [](void* data, xdg_activation_token_v1* token, const char* text) {
      auto* record = static_cast<ActivationRecord*>(data);
      auto client = record->client.lock();
      // The proxy has served its purpose once its text is here. From now on the pointer is only a
      // key for the map lookup and is not dereferenced.
      xdg_activation_token_v1_destroy(token);
      if (!client) return;
      auto found = client->activation_tokens.find(token);
      if (found == client->activation_tokens.end()) return;
      // The record leaves the map before the entry is erased, because the intent used below is a
      // reference into it.
      std::unique_ptr<ActivationRecord> owned = std::move(found->second);
      client->activation_tokens.erase(found);
      std::string value = text;
      const ActivationIntent& intent = owned->pending_activation;
      switch (intent.kind) {
        case ActivationIntent::Kind::OpenUrl: open_url_now(*client, intent.target, value); break;
        case ActivationIntent::Kind::RevealPath: reveal_path_now(*client, intent.target, value); break;
        case ActivationIntent::Kind::ActivateWindow:
          // The intent holds a surface id and not a window, since the window may have gone while
          // the token was on its way. It is looked up again, and a closed one or one without a
          // surface is left alone.
          if (auto window = client->get_window(intent.surface_id); window && !window->closed() && window->surface)
            xdg_activation_v1_activate(client->globals.activation, value.c_str(), window->surface);
          break;
      }
      client->flush();
    },
};

// Needs a bound activation global. The map owns the record and the listener borrows its address,
// which stays the same when the unique_ptr moves into the map. Callers still have to set the
// surface and commit.
xdg_activation_token_v1* new_token(WaylandClientState& client, ActivationIntent intent) {
  xdg_activation_token_v1* token = xdg_activation_v1_get_activation_token(client.globals.activation);
  auto record = std::make_unique<ActivationRecord>(ActivationRecord{client.self.state, std::move(intent)});
  xdg_activation_token_v1_add_listener(token, &kTokenListener, record.get());
  client.activation_tokens[token] = std::move(record);
  return token;
}

// The pointer-focused window's surface, with the click that asked, names the request.
bool request_for_pointer_window(const std::shared_ptr<WaylandClientState>& client, ActivationIntent intent) {
  WaylandClientState& c = *client;
  auto window = c.mouse_focused_window.lock();
  // False means that no token was requested and none will arrive, so the caller has to act at once
  // without one.
  if (!c.globals.activation || !window || !window->surface) return false;
  xdg_activation_token_v1* token = new_token(c, std::move(intent));
  // The serial ties the request to the last pointer button event, which a compositor may demand as
  // proof of user input.
  if (c.seat) xdg_activation_token_v1_set_serial(token, c.serials.pointer_button, c.seat);
  xdg_activation_token_v1_set_surface(token, window->surface);
  xdg_activation_token_v1_commit(token);
  c.flush();
  return true;
}

}  // namespace

void open_url_with_activation(const std::shared_ptr<WaylandClientState>& client, const std::string& url) {
  // Exactly one path opens the URL: the token callback later, or the direct call now.
  if (!request_for_pointer_window(client, ActivationIntent{ActivationIntent::Kind::OpenUrl, url, 0}))
    open_url_now(*client, url, std::nullopt);
}

void reveal_path_with_activation(const std::shared_ptr<WaylandClientState>& client, const std::string& path) {
  if (!request_for_pointer_window(client, ActivationIntent{ActivationIntent::Kind::RevealPath, path, 0}))
    reveal_path_now(*client, path, std::nullopt);
}

void request_window_activation(const std::shared_ptr<WaylandClientState>& client, const std::shared_ptr<WaylandWindowState>& window) {
  WaylandWindowState& w = *window;
  // Unlike the URL and path requests this one has no fallback: without the protocol, an app id or
  // a live surface it does nothing.
  if (!w.globals.activation || !w.app_id || w.closed() || !w.surface) return;
  WaylandClientState& c = *client;
  xdg_activation_token_v1* token =
      new_token(c, ActivationIntent{ActivationIntent::Kind::ActivateWindow, {}, w.surface_id});
  xdg_activation_token_v1_set_app_id(token, w.app_id->c_str());
  if (c.seat) xdg_activation_token_v1_set_serial(token, c.serials.pointer_button, c.seat);
  xdg_activation_token_v1_set_surface(token, w.surface);
  xdg_activation_token_v1_commit(token);
  c.flush();
}

void release_activation_tokens(WaylandClientState& client) {
  // The proxies go before their records, so that no listener is left with a pointer to a freed
  // record.
  for (auto& [token, record] : client.activation_tokens)
    xdg_activation_token_v1_destroy(static_cast<xdg_activation_token_v1*>(token));
  client.activation_tokens.clear();
}

}  // namespace glaze::wayland
