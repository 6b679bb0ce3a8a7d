#include "platform/settings_account_libraries/vault/secret_service.h"

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include <cstring>
#include <memory>

namespace halvo::vault {

namespace {

constexpr const char* kSecretService = "org.freedesktop.secrets";
constexpr const char* kSecretPath = "/org/freedesktop/secrets";
constexpr const char* kServiceInterface = "org.freedesktop.Secret.Service";
constexpr const char* kCollectionInterface = "org.freedesktop.Secret.Collection";
constexpr const char* kItemInterface = "org.freedesktop.Secret.Item";
constexpr const char* kPromptInterface = "org.freedesktop.Secret.Prompt";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";
constexpr const char* kAlgorithm = "dh-ietf1024-sha256-aes128-cbc-pkcs7";
constexpr std::size_t kGroupBytes = 128;  // the 1024-bit group
constexpr std::size_t kKeyBytes = 16;
constexpr std::size_t kBlockBytes = 16;

struct BnFree {
  void operator()(BIGNUM* bn) const { BN_clear_free(bn); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;
struct BnCtxFree {
  void operator()(BN_CTX* ctx) const { BN_CTX_free(ctx); }
};
struct CipherFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
struct KdfFree {
  void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};

// A fixed buffer wiped with OPENSSL_cleanse when it goes.
struct Wiped {
  std::vector<unsigned char> bytes;
  explicit Wiped(std::size_t n) : bytes(n) {}
  Wiped(const Wiped&) = delete;
  Wiped& operator=(const Wiped&) = delete;
  ~Wiped() {
    if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
  }
};

int append_attributes(sd_bus_message* m, const std::map<std::string, std::string>& attributes) {
  int r = sd_bus_message_open_container(m, 'a', "{ss}");
  for (const auto& [key, value] : attributes)
    if (r >= 0) r = sd_bus_message_append(m, "{ss}", key.c_str(), value.c_str());
  if (r >= 0) r = sd_bus_message_close_container(m);
  return r;
}

}  // namespace

SecretServiceSession::~SecretServiceSession() { OPENSSL_cleanse(key_, sizeof key_); }

bool SecretServiceSession::open() {
  if (!bus_.open_session()) return false;
  Bn prime(BN_get_rfc2409_prime_1024(nullptr));
  Bn generator(BN_new());
  Bn exponent(BN_secure_new());
  Bn mine(BN_new());
  std::unique_ptr<BN_CTX, BnCtxFree> ctx(BN_CTX_secure_new());
  if (!prime || !generator || !exponent || !mine || !ctx || !BN_set_word(generator.get(), 2) ||
      !BN_priv_rand(exponent.get(), 1024, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) ||
      !BN_mod_exp(mine.get(), generator.get(), exponent.get(), prime.get(), ctx.get()))
    return false;
  std::vector<unsigned char> public_bytes(kGroupBytes);
  if (BN_bn2binpad(mine.get(), public_bytes.data(), static_cast<int>(kGroupBytes)) < 0) return false;

  account_libraries::BusMessage reply;
  if (!bus_.call(kSecretService, kSecretPath, kServiceInterface, "OpenSession",
                 [&](sd_bus_message* m) {
                   int r = sd_bus_message_append(m, "s", kAlgorithm);
                   if (r >= 0) r = sd_bus_message_open_container(m, 'v', "ay");
                   if (r >= 0) r = sd_bus_message_append_array(m, 'y', public_bytes.data(), public_bytes.size());
                   if (r >= 0) r = sd_bus_message_close_container(m);
                   return r;
                 },
                 reply))
    return false;
  const void* peer = nullptr;
  std::size_t peer_size = 0;
  const char* path = nullptr;
  sd_bus_message* m = reply.message;
  if (sd_bus_message_enter_container(m, 'v', "ay") < 0 || sd_bus_message_read_array(m, 'y', &peer, &peer_size) < 0 ||
      sd_bus_message_exit_container(m) < 0 || sd_bus_message_read(m, "o", &path) < 0 || !path)
    return false;
  if (peer_size == 0 || peer_size > kGroupBytes) return false;
  Bn theirs(BN_bin2bn(static_cast<const unsigned char*>(peer), static_cast<int>(peer_size), nullptr));
  Bn limit(BN_dup(prime.get()));
  Bn shared(BN_secure_new());
  // A peer value of 0, 1, p-1 or beyond p would make the shared secret guessable.
  if (!theirs || !limit || !shared || !BN_sub_word(limit.get(), 1) || BN_cmp(theirs.get(), BN_value_one()) <= 0 ||
      BN_cmp(theirs.get(), limit.get()) >= 0)
    return false;
  if (!BN_mod_exp(shared.get(), theirs.get(), exponent.get(), prime.get(), ctx.get())) return false;
  // Big-endian, zero-padded to the group's 128 bytes: a shorter number would derive another key.
  Wiped shared_bytes(kGroupBytes);
  if (BN_bn2binpad(shared.get(), shared_bytes.bytes.data(), static_cast<int>(kGroupBytes)) < 0) return false;
  std::unique_ptr<EVP_PKEY_CTX, KdfFree> kdf(EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr));
  std::size_t length = kKeyBytes;
  if (!kdf || EVP_PKEY_derive_init(kdf.get()) <= 0 || EVP_PKEY_CTX_set_hkdf_md(kdf.get(), EVP_sha256()) <= 0 ||
      EVP_PKEY_CTX_set1_hkdf_key(kdf.get(), shared_bytes.bytes.data(), static_cast<int>(kGroupBytes)) <= 0 ||
      EVP_PKEY_derive(kdf.get(), key_, &length) <= 0 || length != kKeyBytes)
    return false;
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
  if (iv_size != kBlockBytes || value_size == 0 || value_size % kBlockBytes != 0 || value_size > (1u << 30))
    return std::nullopt;
  Wiped plain(value_size + kBlockBytes);
  int written = 0;
  int tail = 0;
  std::unique_ptr<EVP_CIPHER_CTX, CipherFree> ctx(EVP_CIPHER_CTX_new());
  if (!ctx ||
      EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key_, static_cast<const unsigned char*>(iv)) != 1 ||
      EVP_DecryptUpdate(ctx.get(), plain.bytes.data(), &written, static_cast<const unsigned char*>(value),
                        static_cast<int>(value_size)) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), plain.bytes.data() + written, &tail) != 1)
    return std::nullopt;
  StoredSecret secret;
  secret.value =
      SecretBytes(reinterpret_cast<const char*>(plain.bytes.data()), static_cast<std::size_t>(written + tail));
  secret.content_type = content_type ? content_type : "";
  return secret;
}

int SecretServiceSession::append_secret(sd_bus_message* m, std::string_view value, const char* content_type) {
  unsigned char iv[kBlockBytes];
  if (RAND_bytes(iv, sizeof iv) != 1) return -EIO;
  Wiped cipher(value.size() + kBlockBytes);
  int written = 0;
  int tail = 0;
  std::unique_ptr<EVP_CIPHER_CTX, CipherFree> ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key_, iv) != 1 ||
      EVP_EncryptUpdate(ctx.get(), cipher.bytes.data(), &written, reinterpret_cast<const unsigned char*>(value.data()),
                        static_cast<int>(value.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), cipher.bytes.data() + written, &tail) != 1)
    return -EIO;
  int r = sd_bus_message_open_container(m, 'r', "oayays");
  if (r >= 0) r = sd_bus_message_append(m, "o", session_.c_str());
  if (r >= 0) r = sd_bus_message_append_array(m, 'y', iv, sizeof iv);
  if (r >= 0) r = sd_bus_message_append_array(m, 'y', cipher.bytes.data(), static_cast<std::size_t>(written + tail));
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
                   if (r >= 0) r = sd_bus_message_open_container(m, 'e', "sv");
                   if (r >= 0) r = sd_bus_message_append(m, "s", "org.freedesktop.Secret.Item.Attributes");
                   if (r >= 0) r = sd_bus_message_open_container(m, 'v', "a{ss}");
                   if (r >= 0) r = append_attributes(m, attributes);
                   if (r >= 0) r = sd_bus_message_close_container(m);
                   if (r >= 0) r = sd_bus_message_close_container(m);
                   if (r >= 0) r = sd_bus_message_close_container(m);
                   if (r >= 0) r = append_secret(m, value, content_type);
                   if (r >= 0) r = sd_bus_message_append(m, "b", 0);
                   return r;
                 },
                 reply))
    return std::nullopt;
  const char* item = nullptr;
  const char* prompt = nullptr;
  if (sd_bus_message_read(reply.message, "oo", &item, &prompt) < 0 || !item || !prompt) return std::nullopt;
  if (std::strcmp(prompt, "/") == 0) {
    if (std::strcmp(item, "/") == 0) return std::nullopt;
    return std::string(item);
  }
  std::string created;
  if (!run_prompt(prompt, created)) return std::nullopt;
  return created;
}

bool SecretServiceSession::run_prompt(const std::string& prompt, std::string& created) {
  struct State {
    bool done = false;
    bool dismissed = true;
    std::string path;
  } state;
  sd_bus_slot* slot = nullptr;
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
  std::unique_ptr<sd_bus_slot, sd_bus_slot* (*)(sd_bus_slot*)> owned(slot, sd_bus_slot_unref);
  account_libraries::BusMessage reply;
  if (!bus_.call(kSecretService, prompt.c_str(), kPromptInterface, "Prompt",
                 [](sd_bus_message* m) { return sd_bus_message_append(m, "s", ""); }, reply))
    return false;
  if (!bus_.run_until([&] { return state.done; })) return false;
  if (state.dismissed || state.path.empty() || state.path == "/") return false;
  created = state.path;
  return true;
}

}  // namespace halvo::vault
