/*
 * Carries a vault transaction over the session bus: it agrees on an encryption key with the Secret
 * Service, then finds, reads, writes and creates items whose secrets cross the bus encrypted under
 * that key. open() must succeed first, because it fills key_ and session_, which get_secret and
 * append_secret rely on. set_secret and create_item share append_secret for the encrypted struct,
 * and create_item hands over to run_prompt when the service wants to ask the user first. Failures
 * come back as false or an empty optional without a cause, so the caller picks the message.
 */
#include "platform/settings_account_libraries/vault/secret_service.h"

#include <openssl/crypto.h>

#include <cstring>
#include <memory>

#include "foundation/secret_transport/secret_transport.h"

namespace halvo::vault {

namespace {

namespace transport = secret_transport;
using transport::kCollectionInterface;
using transport::kItemInterface;
using transport::kPromptInterface;
using transport::kSecretPath;
using transport::kSecretService;
using transport::kServiceInterface;
constexpr const char* kProperties = transport::kPropertiesInterface;

// A fixed buffer wiped with OPENSSL_cleanse when it goes.
struct Wiped {
  // Sized once at construction and not grown afterwards. Growing the vector could move the
  // contents to a new block and free the old one without wiping it.
  std::vector<unsigned char> bytes;
  explicit Wiped(std::size_t n) : bytes(n) {}
  Wiped(const Wiped&) = delete;
  Wiped& operator=(const Wiped&) = delete;
  ~Wiped() {
    if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
  }
};

// Writes a whole a{ss} array, so an empty map still yields a valid empty array. Once r is negative
// the remaining steps are skipped and that first error is returned, which lets callers chain this
// with their own sd-bus steps.
int append_attributes(sd_bus_message* m, const std::map<std::string, std::string>& attributes) {
  int r = sd_bus_message_open_container(m, 'a', "{ss}");
  for (const auto& [key, value] : attributes)
    if (r >= 0) r = sd_bus_message_append(m, "{ss}", key.c_str(), value.c_str());
  if (r >= 0) r = sd_bus_message_close_container(m);
  return r;
}

}  // namespace

SecretServiceSession::~SecretServiceSession() = default;

bool SecretServiceSession::open() {
  if (!bus_.open_session()) return false;
  // This side's half of the Diffie-Hellman exchange. It has to outlive the call, since derive()
  // below combines it with the public value in the reply.
  auto exchange = transport::KeyExchange::start();
  if (!exchange) return false;
  const auto& public_bytes = exchange->public_value();

  account_libraries::BusMessage reply;
  if (!bus_.call(kSecretService, kSecretPath, kServiceInterface, "OpenSession",
                 [&](sd_bus_message* m) {
                   int r = sd_bus_message_append(m, "s", transport::kAlgorithm);
                   if (r >= 0) r = sd_bus_message_open_container(m, 'v', "ay");
                   if (r >= 0) r = sd_bus_message_append_array(m, 'y', public_bytes.data(), public_bytes.size());
                   if (r >= 0) r = sd_bus_message_close_container(m);
                   return r;
                 },
                 reply))
    return false;
  // peer and path point into the reply message, so both are used up here, before reply is
  // released. The reply holds a variant with the service's public value, then the session's object
  // path.
  const void* peer = nullptr;
  std::size_t peer_size = 0;
  const char* path = nullptr;
  sd_bus_message* m = reply.message;
  if (sd_bus_message_enter_container(m, 'v', "ay") < 0 || sd_bus_message_read_array(m, 'y', &peer, &peer_size) < 0 ||
      sd_bus_message_exit_container(m) < 0 || sd_bus_message_read(m, "o", &path) < 0 || !path)
    return false;
  if (!exchange->derive({static_cast<const std::uint8_t*>(peer), peer_size}, key_)) return false;
  session_ = path;
  return true;
}

std::optional<std::string> SecretServiceSession::read_alias(const char* alias) {
  account_libraries::BusMessage reply;
  if (!bus_.call(kSecretService, kSecretPath, kServiceInterface, "ReadAlias",
                 [&](sd_bus_message* m) { return sd_bus_message_append(m, "s", alias); }, reply))
    return std::nullopt;
  const char* path = nullptr;
  if (sd_bus_message_read(reply.message, "o", &path) < 0 || !path) return std::nullopt;
  return std::string(path);
}

std::optional<bool> SecretServiceSession::locked(const std::string& path, bool item) {
  account_libraries::BusMessage reply;
  const char* interface = item ? kItemInterface : kCollectionInterface;
  if (!bus_.call(kSecretService, path.c_str(), kProperties, "Get",
                 [&](sd_bus_message* m) { return sd_bus_message_append(m, "ss", interface, "Locked"); }, reply))
    return std::nullopt;
  // sd-bus stores a D-Bus boolean through an int pointer; a bool here would be too small for what
  // it writes.
  int value = 0;
  if (sd_bus_message_read(reply.message, "v", "b", &value) < 0) return std::nullopt;
  return value != 0;
}

std::optional<std::vector<std::string>> SecretServiceSession::search_items(
    const std::string& collection, const std::map<std::string, std::string>& attributes) {
  account_libraries::BusMessage reply;
  if (!bus_.call(kSecretService, collection.c_str(), kCollectionInterface, "SearchItems",
                 [&](sd_bus_message* m) { return append_attributes(m, attributes); }, reply))
    return std::nullopt;
  // sd-bus allocates the array and the strings in it, and the caller frees both. The pointer may
  // stay null for an empty result, which the loop and free() both accept.
  char** paths = nullptr;
  if (sd_bus_message_read_strv(reply.message, &paths) < 0) return std::nullopt;
  std::vector<std::string> out;
  for (char** it = paths; it && *it; ++it) {
    out.emplace_back(*it);
    free(*it);
  }
  free(paths);
  return out;
}

// The session path in the request tells the service which negotiated key to encrypt the answer
// under, so this works only with the session that open() set up.
std::optional<StoredSecret> SecretServiceSession::get_secret(const std::string& item) {
  account_libraries::BusMessage reply;
  if (!bus_.call(kSecretService, item.c_str(), kItemInterface, "GetSecret",
                 [&](sd_bus_message* m) { return sd_bus_message_append(m, "o", session_.c_str()); }, reply))
    return std::nullopt;
  sd_bus_message* m = reply.message;
  const char* session = nullptr;
  const void* iv = nullptr;
  std::size_t iv_size = 0;
  const void* value = nullptr;
  std::size_t value_size = 0;
  const char* content_type = nullptr;
  if (sd_bus_message_enter_container(m, 'r', "oayays") < 0 || sd_bus_message_read(m, "o", &session) < 0 ||
      sd_bus_message_read_array(m, 'y', &iv, &iv_size) < 0 ||
      sd_bus_message_read_array(m, 'y', &value, &value_size) < 0 || sd_bus_message_read(m, "s", &content_type) < 0)
    return std::nullopt;
  // Has a block to spare beyond the ciphertext. Once padding is removed, length and not the buffer
  // size says how many bytes are real. The destructor wipes the buffer on the failure path as
  // well.
  Wiped plain(value_size + transport::kBlockBytes);
  auto length = transport::decrypt(key_, {static_cast<const std::uint8_t*>(iv), iv_size},
                                   {static_cast<const std::uint8_t*>(value), value_size}, plain.bytes);
  if (!length) return std::nullopt;
  StoredSecret secret;
  secret.value = SecretBytes(reinterpret_cast<const char*>(plain.bytes.data()), *length);
  secret.content_type = content_type ? content_type : "";
  return secret;
}

// Appends the secret struct in the field order that get_secret reads: session path, cipher
// parameters, encrypted value, content type.
int SecretServiceSession::append_secret(sd_bus_message* m, std::string_view value, const char* content_type) {
  std::array<std::uint8_t, transport::kBlockBytes> iv{};
  // PKCS#7 padding adds 1 to 16 bytes, so one extra block is enough: a 2-byte "[]" becomes 16
  // bytes in an 18-byte buffer, and a 16-byte value becomes 32 in 32. Only the first length bytes
  // are sent.
  Wiped cipher(value.size() + transport::kBlockBytes);
  auto length = transport::encrypt(key_, {reinterpret_cast<const std::uint8_t*>(value.data()), value.size()}, iv,
                                   cipher.bytes);
  // A negative errno, like sd-bus's own results, so callers can treat it as one more failed
  // append.
  if (!length) return -EIO;
  int r = sd_bus_message_open_container(m, 'r', "oayays");
  if (r >= 0) r = sd_bus_message_append(m, "o", session_.c_str());
  if (r >= 0) r = sd_bus_message_append_array(m, 'y', iv.data(), iv.size());
  if (r >= 0) r = sd_bus_message_append_array(m, 'y', cipher.bytes.data(), *length);
  if (r >= 0) r = sd_bus_message_append(m, "s", content_type);
  if (r >= 0) r = sd_bus_message_close_container(m);
  return r;
}

bool SecretServiceSession::set_secret(const std::string& item, std::string_view value, const char* content_type) {
  account_libraries::BusMessage reply;
  return bus_.call(kSecretService, item.c_str(), kItemInterface, "SetSecret",
                   [&](sd_bus_message* m) { return append_secret(m, value, content_type); }, reply);
}

std::optional<std::string> SecretServiceSession::create_item(const std::string& collection, const char* label,
                                                             const std::map<std::string, std::string>& attributes,
                                                             std::string_view value, const char* content_type) {
  account_libraries::BusMessage reply;
  if (!bus_.call(kSecretService, collection.c_str(), kCollectionInterface, "CreateItem",
                 [&](sd_bus_message* m) {
                   int r = sd_bus_message_open_container(m, 'a', "{sv}");
                   if (r >= 0) r = sd_bus_message_append(m, "{sv}", "org.freedesktop.Secret.Item.Label", "s", label);
                   // The attributes entry is opened by hand because its variant holds an array of
                   // varying length, built by append_attributes. The three closes below end the
                   // variant, the dict entry and the property array, in that order.
                   if (r >= 0) r = sd_bus_message_open_container(m, 'e', "sv");
                   if (r >= 0) r = sd_bus_message_append(m, "s", "org.freedesktop.Secret.Item.Attributes");
                   if (r >= 0) r = sd_bus_message_open_container(m, 'v', "a{ss}");
                   if (r >= 0) r = append_attributes(m, attributes);
                   if (r >= 0) r = sd_bus_message_close_container(m);
                   if (r >= 0) r = sd_bus_message_close_container(m);
                   if (r >= 0) r = sd_bus_message_close_container(m);
                   if (r >= 0) r = append_secret(m, value, content_type);
                   // The replace flag is off: the service is asked to add an item, not to
                   // overwrite one that has the same attributes.
                   if (r >= 0) r = sd_bus_message_append(m, "b", 0);
                   return r;
                 },
                 reply))
    return std::nullopt;
  const char* item = nullptr;
  const char* prompt = nullptr;
  if (sd_bus_message_read(reply.message, "oo", &item, &prompt) < 0 || !item || !prompt) return std::nullopt;
  // A prompt of "/" means no prompt is needed and item is already final. If item is "/" as well,
  // nothing was created. Any other prompt path has to be run before the item's path is known.
  if (std::strcmp(prompt, "/") == 0) {
    if (std::strcmp(item, "/") == 0) return std::nullopt;
    return std::string(item);
  }
  std::string created;
  if (!run_prompt(prompt, created)) return std::nullopt;
  return created;
}

bool SecretServiceSession::run_prompt(const std::string& prompt, std::string& created) {
  // Starts as dismissed, so a Completed signal that can't be parsed counts as a refusal and not as
  // consent.
  struct State {
    bool done = false;
    bool dismissed = true;
    std::string path;
  } state;
  sd_bus_slot* slot = nullptr;
  // Subscribes before calling Prompt. A Completed signal sent right after the call could otherwise
  // arrive with no handler, and the wait below would not see it.
  int r = sd_bus_match_signal(
      bus_.get(), &slot, nullptr, prompt.c_str(), kPromptInterface, "Completed",
      [](sd_bus_message* m, void* userdata, sd_bus_error*) {
        auto* s = static_cast<State*>(userdata);
        s->done = true;
        int dismissed = 1;
        if (sd_bus_message_read(m, "b", &dismissed) < 0) return 0;
        s->dismissed = dismissed != 0;
        // The result variant holds the created item's path.
        const char* path = nullptr;
        if (!s->dismissed && sd_bus_message_read(m, "v", "o", &path) >= 0 && path) s->path = path;
        return 0;
      },
      &state);
  if (r < 0) return false;
  // Declared after state, so it is destroyed first: the handler holds a pointer to state and must
  // be gone before state is.
  std::unique_ptr<sd_bus_slot, sd_bus_slot* (*)(sd_bus_slot*)> owned(slot, sd_bus_slot_unref);
  account_libraries::BusMessage reply;
  if (!bus_.call(kSecretService, prompt.c_str(), kPromptInterface, "Prompt",
                 [](sd_bus_message* m) { return sd_bus_message_append(m, "s", ""); }, reply))
    return false;
  if (!bus_.run_until([&] { return state.done; })) return false;
  // An undismissed prompt still has to name a real item, because the caller reads the secret back
  // from this path.
  if (state.dismissed || state.path.empty() || state.path == "/") return false;
  created = state.path;
  return true;
}

}  // namespace halvo::vault
