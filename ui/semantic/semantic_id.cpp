#include "ui/semantic/semantic_id.h"

#include <openssl/evp.h>

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include <fmt/format.h>

#include "ui/semantic/semantic_error.h"
#include "foundation/utf8.h"

namespace halvo::semantic {

std::string SemanticId::debug() const { return fmt::format("SemanticId({})", value); }

namespace {
constexpr std::size_t kMaxRememberedIds = 4096;
struct KeyHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view key) const noexcept { return std::hash<std::string_view>()(key); }
};
}  // namespace

std::expected<SemanticId, SceneError> node_id_from_key(std::string_view key) {
  const auto refused = std::unexpected(SceneError(SceneErrorKind::InvalidAuthorId));
  if (key.empty() || key.size() > kMaxAuthorKeyBytes) return refused;
  if (text_has_control_character(key)) return refused;
  // Every node of every frame is named this way, mostly with the keys of the frame before: each
  // thread remembers the ids it made (a bounded set, started over when full), and hashes with
  // a digest looked up once, since a lookup by name costs more than the hashing itself.
  thread_local std::unordered_map<std::string, std::uint64_t, KeyHash, std::equal_to<>> remembered;
  if (auto it = remembered.find(key); it != remembered.end()) return SemanticId{it->second};
  static EVP_MD* const sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  thread_local const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  const bool ok = sha256 && ctx && EVP_DigestInit_ex(ctx.get(), sha256, nullptr) == 1 &&
                  EVP_DigestUpdate(ctx.get(), kNodeIdDomainTag.data(), kNodeIdDomainTag.size()) == 1 &&
                  EVP_DigestUpdate(ctx.get(), key.data(), key.size()) == 1 &&
                  EVP_DigestFinal_ex(ctx.get(), digest, &length) == 1;
  if (!ok || length < 8) return refused;
  std::uint64_t value = 0;
  for (int i = 0; i < 8; ++i) value = (value << 8) | digest[i];
  if (value == 0) return refused;
  if (remembered.size() >= kMaxRememberedIds) remembered.clear();
  remembered.emplace(std::string(key), value);
  return SemanticId{value};
}

}  // namespace halvo::semantic
