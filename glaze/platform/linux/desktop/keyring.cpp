/*
 * Stores, reads and deletes the login of a URL in the desktop's Secret Service over the session
 * bus. Each credential operation opens a fresh connection, negotiates a transport session, looks
 * up the default collection and unlocks it before it touches an item. Secrets cross the bus
 * encrypted under the session key, or as they are when the service does not support that. A
 * service that needs the user answers with a prompt object, and the code then waits for its
 * signal. All of this blocks, so the task functions at the end run the `_now` functions on the
 * background executor.
 */
#include "glaze/platform/linux/desktop/keyring.h"

#include <openssl/crypto.h>
#include <systemd/sd-bus.h>

#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "glaze/app/executor.h"
#include "glaze/platform/linux/desktop/bus.h"
#include "glaze/platform/linux/desktop/bus_message.h"
#include "foundation/secret_transport/secret_transport.h"

namespace glaze::desktop {

namespace {

using halvo::secret_transport::kCollectionInterface;
using halvo::secret_transport::kItemInterface;
using halvo::secret_transport::kPromptInterface;
using halvo::secret_transport::kPropertiesInterface;
using halvo::secret_transport::kSecretPath;
using halvo::secret_transport::kSecretService;
using halvo::secret_transport::kServiceInterface;
// The one error name that lets `open_session` fall back to the plain transport.
constexpr const char* kNotSupported = "org.freedesktop.DBus.Error.NotSupported";
// D-Bus has no null object path, so the service answers "/" for "no object": no prompt needed, or
// no collection behind an alias.
constexpr const char* kNoPrompt = "/";
constexpr const char* kSecretContentType = "text/plain";
// 25 seconds, in the microseconds sd_bus_call takes. It bounds a single call; the wait for the
// user has its own, longer deadline below.
constexpr std::uint64_t kCallTimeoutUsec = 25'000'000;
// The desktop may ask the user to unlock; the question stays open at most this long.
constexpr auto kPromptDeadline = std::chrono::minutes(5);

using Bytes = std::vector<std::uint8_t>;

// Owns a byte buffer that held key material or a secret; wiped when it goes.
struct SecretBytes {
  Bytes bytes;
  SecretBytes() = default;
  explicit SecretBytes(std::size_t n) : bytes(n) {}
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  // Moving leaves the source vector empty, so its destructor has nothing to wipe and the secret
  // keeps a single owner.
  SecretBytes(SecretBytes&& other) noexcept : bytes(std::move(other.bytes)) {}
  ~SecretBytes() { wipe(bytes); }
};

halvo::Error crypto_failure(const char* what) { return halvo::Error(fmt::format("Keyring transport: {}", what)); }

// One call on the Secret Service, its reply marked so that sd-bus wipes it when freed.
struct Call {
  MessageRef message;
  // Strings and arrays read from the reply point into it, so they are valid only while this object
  // lives. Callers copy what they return.
  MessageRef reply;
};

// One connection with its negotiated session. `open` is the only way to get one, so the public
// methods can count on a session path and a default collection being set.
class Keyring {
 public:
  static halvo::Result<Keyring> open() {
    Keyring keyring(HALVO_TRY(Bus::open_session()));
    // The session comes first, because the transport and key it settles decide how secrets are
    // written and read later.
    HALVO_TRY_STATUS(keyring.open_session());
    keyring.collection_ = HALVO_TRY(keyring.default_collection());
    return keyring;
  }

  const std::string& transport() const { return transport_; }
  const std::string& collection() const { return collection_; }

  // Unlocks a collection or an item by its path, asking the user if the service wants that. A
  // dismissed prompt is an error, so a success means the caller may go on.
  halvo::Status unlock(const std::string& object) {
    auto call = HALVO_TRY(method(kSecretPath, kServiceInterface, "Unlock", [&](sd_bus_message* m) {
      return sd_bus_message_append(m, "ao", 1, object.c_str());
    }));
    // The list of objects unlocked at once is passed over; the prompt path behind it tells whether
    // anything is left to do.
    HALVO_TRY_STATUS(check(sd_bus_message_skip(call.reply.message, "ao"), "Failed to decode the unlock answer"));
    const char* prompt = nullptr;
    HALVO_TRY_STATUS(check(sd_bus_message_read(call.reply.message, "o", &prompt), "Failed to decode the unlock answer"));
    if (std::strcmp(prompt, kNoPrompt) == 0) return {};
    bool dismissed = HALVO_TRY(run_prompt(prompt));
    if (dismissed) return halvo::fail("The keyring was not unlocked");
    return {};
  }

  // Stores the secret in the default collection. The arguments have to be written in the order of
  // the CreateItem signature: properties (a{sv}), the secret struct, then the replace flag.
  halvo::Status create_item(const std::map<std::string, std::string>& attributes, const Bytes& secret) {
    auto call = HALVO_TRY(method(collection_, kCollectionInterface, "CreateItem", [&](sd_bus_message* m) {
      // Marked before the secret is appended, so that sd-bus also wipes the request when it is
      // freed.
      sd_bus_message_sensitive(m);
      int r = sd_bus_message_open_container(m, 'a', "{sv}");
      if (r >= 0) r = sd_bus_message_append(m, "{sv}", "org.freedesktop.Secret.Item.Label", "s", kCredentialLabel);
      if (r >= 0) r = sd_bus_message_open_container(m, 'e', "sv");
      if (r >= 0) r = sd_bus_message_append(m, "s", "org.freedesktop.Secret.Item.Attributes");
      if (r >= 0) r = sd_bus_message_open_container(m, 'v', "a{ss}");
      if (r >= 0) r = append_attributes(m, attributes);
      // Three containers are open here and close from the inside out: the variant, the dictionary
      // entry, the property array.
      if (r >= 0) r = sd_bus_message_close_container(m);
      if (r >= 0) r = sd_bus_message_close_container(m);
      if (r >= 0) r = sd_bus_message_close_container(m);
      if (r >= 0) r = append_secret(m, secret);
      // The replace flag: an item with the same attributes is overwritten instead of joined by a
      // second one. sd-bus takes a D-Bus boolean as an int.
      if (r >= 0) r = sd_bus_message_append(m, "b", 1);
      return r;
    }));
    const char* item = nullptr;
    const char* prompt = nullptr;
    HALVO_TRY_STATUS(
        check(sd_bus_message_read(call.reply.message, "oo", &item, &prompt), "Failed to decode the stored item"));
    // With a prompt pending the item is not stored yet, so success is reported only after the user
    // has let it through.
    if (std::strcmp(prompt, kNoPrompt) != 0) {
      bool dismissed = HALVO_TRY(run_prompt(prompt));
      if (dismissed) return halvo::fail("Storing the credentials was refused");
    }
    return {};
  }

  // Answers the paths of the items in the default collection whose attributes include the given
  // ones; an empty list is a success.
  halvo::Result<std::vector<std::string>> search(const std::map<std::string, std::string>& attributes) {
    auto call = HALVO_TRY(method(collection_, kCollectionInterface, "SearchItems",
                                 [&](sd_bus_message* m) { return append_attributes(m, attributes); }));
    char** paths = nullptr;
    HALVO_TRY_STATUS(check(sd_bus_message_read_strv(call.reply.message, &paths), "Failed to decode the found items"));
    std::vector<std::string> out;
    // sd-bus hands over an allocated array of allocated strings, and may leave the pointer null
    // for an empty one. Each string is freed once copied, then the array itself.
    for (char** it = paths; it && *it; ++it) {
      out.emplace_back(*it);
      free(*it);
    }
    free(paths);
    return out;
  }

  halvo::Result<std::string> label(const std::string& item) {
    auto call = HALVO_TRY(get_property(item, "Label"));
    const char* text = nullptr;
    // Properties.Get wraps its value in a variant, so the content type "s" has to be named along
    // with "v".
    HALVO_TRY_STATUS(check(sd_bus_message_read(call.reply.message, "v", "s", &text), "Failed to decode the item label"));
    return std::string(text);
  }

  halvo::Result<std::map<std::string, std::string>> attributes(const std::string& item) {
    auto call = HALVO_TRY(get_property(item, "Attributes"));
    sd_bus_message* m = call.reply.message;
    const char* context = "Failed to decode the item attributes";
    HALVO_TRY_STATUS(check(sd_bus_message_enter_container(m, 'v', "a{ss}"), context));
    HALVO_TRY_STATUS(check(sd_bus_message_enter_container(m, 'a', "{ss}"), context));
    std::map<std::string, std::string> out;
    for (;;) {
      const char* key = nullptr;
      const char* value = nullptr;
      int r = sd_bus_message_read(m, "{ss}", &key, &value);
      HALVO_TRY_STATUS(check(r, context));
      // Zero means the end of the array; negative codes have already returned through `check`.
      if (r == 0) break;
      out.emplace(key, value);
    }
    return out;
  }

  // The service needs the session path to know which transport, and which key, to prepare the
  // secret for.
  halvo::Result<Bytes> secret(const std::string& item) {
    auto call = HALVO_TRY(method(item, kItemInterface, "GetSecret",
                                 [&](sd_bus_message* m) { return sd_bus_message_append(m, "o", session_.c_str()); }));
    return read_secret(call.reply.message);
  }

  // Deletes the item. As with storing, the service may first want the user's consent, and a
  // dismissed prompt is reported as a failure.
  halvo::Status remove(const std::string& item) {
    auto call = HALVO_TRY(method(item, kItemInterface, "Delete", [](sd_bus_message*) { return 0; }));
    const char* prompt = nullptr;
    HALVO_TRY_STATUS(check(sd_bus_message_read(call.reply.message, "o", &prompt), "Failed to decode the delete answer"));
    if (std::strcmp(prompt, kNoPrompt) != 0) {
      bool dismissed = HALVO_TRY(run_prompt(prompt));
      if (dismissed) return halvo::fail("Deleting the credentials was refused");
    }
    return {};
  }

 private:
  explicit Keyring(Bus bus) : bus_(std::move(bus)) {}

  // Builds a call, lets `arguments` append its parameters, sends it and blocks for the reply. A
  // negative code from `arguments` stops it before anything is sent. A caller that must tell
  // errors apart passes `error_out`, which still holds the D-Bus error after the failure is
  // returned; otherwise a local one is freed here once its text is in the result.
  halvo::Result<Call> method(const std::string& path, const char* interface, const char* member,
                             const std::function<int(sd_bus_message*)>& arguments, BusError* error_out = nullptr) {
    Call call;
    int r = sd_bus_message_new_method_call(bus_.get(), &call.message.message, kSecretService, path.c_str(), interface,
                                           member);
    if (r >= 0) r = arguments(call.message.message);
    if (r < 0) return halvo::fail(bus_failure(fmt::format("Failed to build the keyring call {}", member), r));
    BusError local;
    BusError& error = error_out ? *error_out : local;
    r = sd_bus_call(bus_.get(), call.message.message, kCallTimeoutUsec, &error.error, &call.reply.message);
    if (r < 0) return halvo::fail(bus_failure(fmt::format("Keyring call {} failed", member), r, &error.error));
    // Set here for all replies, so that no caller has to remember which of them carry secrets.
    sd_bus_message_sensitive(call.reply.message);
    return call;
  }

  halvo::Result<Call> get_property(const std::string& item, const char* name) {
    return method(item, kPropertiesInterface, "Get",
                  [&](sd_bus_message* m) { return sd_bus_message_append(m, "ss", kItemInterface, name); });
  }

  static int append_attributes(sd_bus_message* m, const std::map<std::string, std::string>& attributes) {
    // The first negative code is kept: once `r` is below zero the later steps are skipped and it
    // is returned unchanged.
    int r = sd_bus_message_open_container(m, 'a', "{ss}");
    for (const auto& [key, value] : attributes)
      if (r >= 0) r = sd_bus_message_append(m, "{ss}", key.c_str(), value.c_str());
    if (r >= 0) r = sd_bus_message_close_container(m);
    return r;
  }

  // Encrypted transport first; "plain" only when the service does not support it.
  halvo::Status open_session() {
    auto exchange = halvo::secret_transport::KeyExchange::start();
    if (!exchange) return halvo::fail(crypto_failure(exchange.error().message.c_str()));
    // A reference into `exchange`, which must stay alive until the call is built and, further
    // down, until the key is derived.
    const Bytes& public_bytes = exchange->public_value();

    BusError error;
    auto encrypted = method(
        kSecretPath, kServiceInterface, "OpenSession",
        [&](sd_bus_message* m) {
          int r = sd_bus_message_append(m, "s", kEncryptedTransport);
          if (r >= 0) r = sd_bus_message_open_container(m, 'v', "ay");
          if (r >= 0) r = sd_bus_message_append_array(m, 'y', public_bytes.data(), public_bytes.size());
          if (r >= 0) r = sd_bus_message_close_container(m);
          return r;
        },
        &error);
    if (!encrypted) {
      // Only a service that says it lacks the encrypted transport gets the plain one. A timeout, a
      // broken connection or another error ends the opening instead of quietly dropping the
      // encryption.
      if (!error.has_name(kNotSupported)) return halvo::fail(std::move(encrypted).error());
      auto plain = HALVO_TRY(method(kSecretPath, kServiceInterface, "OpenSession", [](sd_bus_message* m) {
        return sd_bus_message_append(m, "sv", kPlainTransport, "s", "");
      }));
      const char* path = nullptr;
      // The variant's string is skipped by the null pointer; only the session path is wanted.
      HALVO_TRY_STATUS(check(sd_bus_message_read(plain.reply.message, "vo", "s", nullptr, &path),
                             "Failed to decode the keyring session"));
      session_ = path;
      transport_ = kPlainTransport;
      return {};
    }
    sd_bus_message* m = encrypted->reply.message;
    const char* context = "Failed to decode the keyring session";
    // The reply is a variant with the peer's public value, then the session path. The variant must
    // be left again before the path can be read.
    HALVO_TRY_STATUS(check(sd_bus_message_enter_container(m, 'v', "ay"), context));
    const void* peer = nullptr;
    std::size_t peer_size = 0;
    HALVO_TRY_STATUS(check(sd_bus_message_read_array(m, 'y', &peer, &peer_size), context));
    HALVO_TRY_STATUS(check(sd_bus_message_exit_container(m), context));
    const char* path = nullptr;
    HALVO_TRY_STATUS(check(sd_bus_message_read(m, "o", &path), context));
    // `peer` points into the reply, which is still held by `encrypted`. The session and transport
    // are recorded only after this succeeds, so `encrypted()` never holds without a derived key.
    if (auto derived = exchange->derive({static_cast<const std::uint8_t*>(peer), peer_size}, key_); !derived)
      return halvo::fail(crypto_failure(derived.error().message.c_str()));
    session_ = path;
    transport_ = kEncryptedTransport;
    return {};
  }

  bool encrypted() const { return transport_ == kEncryptedTransport; }

  // The Secret struct (oayays): session, parameters (the IV), value, content type.
  int append_secret(sd_bus_message* m, const Bytes& secret) {
    Bytes iv;
    SecretBytes value;
    if (encrypted()) {
      std::array<std::uint8_t, halvo::secret_transport::kBlockBytes> block{};
      // One block more than the secret leaves room for padding; the length that `encrypt` answers
      // then cuts the buffer to what is really sent.
      value.bytes.resize(secret.size() + halvo::secret_transport::kBlockBytes);
      auto length = halvo::secret_transport::encrypt(key_, secret, block, value.bytes);
      // `method` sees this as a failure to build the call, so nothing is sent.
      if (!length) return -EIO;
      value.bytes.resize(*length);
      iv.assign(block.begin(), block.end());
    } else {
      value.bytes = secret;
    }
    int r = sd_bus_message_open_container(m, 'r', "oayays");
    if (r >= 0) r = sd_bus_message_append(m, "o", session_.c_str());
    if (r >= 0) r = sd_bus_message_append_array(m, 'y', iv.data(), iv.size());
    if (r >= 0) r = sd_bus_message_append_array(m, 'y', value.bytes.data(), value.bytes.size());
    if (r >= 0) r = sd_bus_message_append(m, "s", kSecretContentType);
    if (r >= 0) r = sd_bus_message_close_container(m);
    return r;
  }

  // Reads the struct in its wire order. The session path is read only to get past it, and the
  // content type at the end is left unread.
  halvo::Result<Bytes> read_secret(sd_bus_message* m) {
    const char* context = "Failed to decode the stored secret";
    HALVO_TRY_STATUS(check(sd_bus_message_enter_container(m, 'r', "oayays"), context));
    const char* session = nullptr;
    const void* iv = nullptr;
    std::size_t iv_size = 0;
    const void* value = nullptr;
    std::size_t value_size = 0;
    HALVO_TRY_STATUS(check(sd_bus_message_read(m, "o", &session), context));
    HALVO_TRY_STATUS(check(sd_bus_message_read_array(m, 'y', &iv, &iv_size), context));
    HALVO_TRY_STATUS(check(sd_bus_message_read_array(m, 'y', &value, &value_size), context));
    const auto* bytes = static_cast<const std::uint8_t*>(value);
    if (!encrypted()) return Bytes(bytes, bytes + value_size);
    // The working buffer is wiped on every way out, a failed decryption included. The copy
    // returned below belongs to the caller.
    SecretBytes plain(value_size + halvo::secret_transport::kBlockBytes);
    auto length = halvo::secret_transport::decrypt(key_, {static_cast<const std::uint8_t*>(iv), iv_size},
                                                   {bytes, value_size}, plain.bytes);
    if (!length) return halvo::fail(crypto_failure(length.error().message.c_str()));
    return Bytes(plain.bytes.begin(), plain.bytes.begin() + static_cast<std::ptrdiff_t>(*length));
  }

  halvo::Result<std::string> default_collection() {
    auto call = HALVO_TRY(method(kSecretPath, kServiceInterface, "ReadAlias",
                                 [](sd_bus_message* m) { return sd_bus_message_append(m, "s", "default"); }));
    const char* path = nullptr;
    HALVO_TRY_STATUS(check(sd_bus_message_read(call.reply.message, "o", &path), "Failed to decode the default collection"));
    // An alias that points nowhere is answered with "/" and not with an error, so it has to be
    // caught before it is used as a path.
    if (std::strcmp(path, kNoPrompt) == 0) return halvo::fail("The keyring has no default collection");
    return std::string(path);
  }

  // Shows the service's prompt and waits for its Completed signal; answers whether the user
  // dismissed it.
  halvo::Result<bool> run_prompt(const std::string& prompt) {
    struct State {
      bool done = false;
      // Starts as true so that a signal whose flag cannot be read counts as a refusal, not as
      // consent.
      bool dismissed = true;
    } state;
    sd_bus_slot* slot = nullptr;
    // The match is installed before Prompt is called; a Completed signal sent right after the call
    // would otherwise be missed.
    int r = sd_bus_match_signal(
        bus_.get(), &slot, nullptr, prompt.c_str(), kPromptInterface, "Completed",
        [](sd_bus_message* m, void* userdata, sd_bus_error*) {
          auto* s = static_cast<State*>(userdata);
          int dismissed = 1;
          if (sd_bus_message_read(m, "b", &dismissed) >= 0) s->dismissed = dismissed != 0;
          s->done = true;
          return 0;
        },
        &state);
    if (r < 0) return halvo::fail(bus_failure("Failed to watch the keyring prompt", r));
    // The slot's callback writes to `state` on this stack frame. Declared after it, the slot is
    // released first, on the error returns and the timeout as well, so the callback cannot run on
    // a dead object.
    std::unique_ptr<sd_bus_slot, sd_bus_slot* (*)(sd_bus_slot*)> owned(slot, sd_bus_slot_unref);
    HALVO_TRY(method(prompt, kPromptInterface, "Prompt", [](sd_bus_message* m) { return sd_bus_message_append(m, "s", ""); }));
    // The signal is dispatched from inside this wait. If the deadline passes first, the result is
    // an error, which callers can tell from a dismissed prompt.
    HALVO_TRY_STATUS(bus_.run_until([&] { return state.done; }, Clock::now() + kPromptDeadline, "the keyring prompt"));
    return state.dismissed;
  }

  Bus bus_;
  // Path of the transport session, sent along with each secret stored or asked for.
  std::string session_;
  std::string transport_;
  std::string collection_;
  // Filled by `derive`, and used only while `encrypted()` holds.
  halvo::secret_transport::SessionKey key_;
};

// May block for as long as the user takes to answer the unlock prompt, up to its deadline.
halvo::Result<Keyring> open_unlocked() {
  auto keyring = HALVO_TRY(Keyring::open());
  HALVO_TRY_STATUS(keyring.unlock(keyring.collection()));
  return keyring;
}

// The first item for the URL under our label; none when there is none.
halvo::Result<std::optional<std::string>> find_item(Keyring& keyring, const std::string& url) {
  // The search goes by URL alone, so it can also return items that other programs stored for the
  // same URL; the label check sorts those out. An item whose label cannot be read is passed over
  // instead of failing the lookup.
  auto items = HALVO_TRY(keyring.search({{"url", url}}));
  for (const auto& item : items) {
    auto label = keyring.label(item);
    if (label && *label == kCredentialLabel) return std::optional<std::string>(item);
  }
  return std::optional<std::string>();
}

}  // namespace

void wipe(std::vector<std::uint8_t>& bytes) {
  // OPENSSL_cleanse is not optimised away as a plain memset before a free may be. It must come
  // before `clear`, which sets the size to zero but leaves the bytes in memory.
  if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
  bytes.clear();
}

void wipe(std::string& bytes) {
  if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
  bytes.clear();
}

halvo::Status write_credentials_now(const std::string& url, const std::string& username,
                                    const std::vector<std::uint8_t>& password) {
  auto keyring = HALVO_TRY(open_unlocked());
  // Both attributes identify the item, so storing again for the same URL and username replaces the
  // password.
  return keyring.create_item({{"url", url}, {"username", username}}, password);
}

halvo::Result<std::optional<Credentials>> read_credentials_now(const std::string& url) {
  auto keyring = HALVO_TRY(open_unlocked());
  auto item = HALVO_TRY(find_item(keyring, url));
  // No stored login is a normal answer, not an error.
  if (!item) return std::optional<Credentials>();
  auto attributes = HALVO_TRY(keyring.attributes(*item));
  auto username = attributes.find("username");
  // Checked before the item is unlocked, so the user is not asked about an item that cannot be
  // used anyway.
  if (username == attributes.end()) return halvo::fail(kMissingUsername);
  // Items can be locked separately from their collection, so unlocking the collection earlier may
  // not be enough to read the secret.
  HALVO_TRY_STATUS(keyring.unlock(*item));
  Credentials credentials;
  credentials.username = username->second;
  credentials.password = HALVO_TRY(keyring.secret(*item));
  return std::optional<Credentials>(std::move(credentials));
}

halvo::Status delete_credentials_now(const std::string& url) {
  auto keyring = HALVO_TRY(open_unlocked());
  auto item = HALVO_TRY(find_item(keyring, url));
  // Nothing stored counts as deleted, so the call can be repeated.
  if (!item) return {};
  return keyring.remove(*item);
}

halvo::Result<std::string> negotiated_transport() {
  // Opens without unlocking, since the transport is already settled by then and the user need not
  // be asked.
  auto keyring = HALVO_TRY(Keyring::open());
  return keyring.transport();
}

Task<halvo::Status> write_credentials(const BackgroundExecutor& background, std::string url, std::string username,
                                      std::vector<std::uint8_t> password) {
  // Held so that the copy is wiped however the task ends, even cancelled before it ran.
  std::shared_ptr<Bytes> secret(new Bytes(std::move(password)), [](Bytes* bytes) {
    wipe(*bytes);
    delete bytes;
  });
  // Copies of the callable share the one buffer through the pointer, so the password is not
  // duplicated and the deleter runs once, when the last copy goes.
  return background.spawn([url = std::move(url), username = std::move(username), secret = std::move(secret)] {
    return write_credentials_now(url, username, *secret);
  });
}

Task<halvo::Result<std::optional<Credentials>>> read_credentials(const BackgroundExecutor& background,
                                                                  std::string url) {
  // The URL is moved into the callable, because the task may run after the caller's string is
  // gone.
  return background.spawn([url = std::move(url)] { return read_credentials_now(url); });
}

Task<halvo::Status> delete_credentials(const BackgroundExecutor& background, std::string url) {
  return background.spawn([url = std::move(url)] { return delete_credentials_now(url); });
}

}  // namespace glaze::desktop
