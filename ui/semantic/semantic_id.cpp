#include "ui/semantic/semantic_id.h"

#include <openssl/evp.h>

#include <fmt/format.h>

#include "ui/semantic/semantic_error.h"
#include "foundation/utf8.h"

namespace halvo::semantic {

std::string SemanticId::debug() const { return fmt::format("SemanticId({})", value); }

std::expected<SemanticId, SceneError> node_id_from_key(std::string_view key) {
  const auto refused = std::unexpected(SceneError(SceneErrorKind::InvalidAuthorId));
  if (key.empty() || key.size() > kMaxAuthorKeyBytes) return refused;
  if (has_control_character(key)) return refused;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  const bool ok = ctx && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1 &&
                  EVP_DigestUpdate(ctx, kNodeIdDomainTag.data(), kNodeIdDomainTag.size()) == 1 &&
                  EVP_DigestUpdate(ctx, key.data(), key.size()) == 1 && EVP_DigestFinal_ex(ctx, digest, &length) == 1;
  EVP_MD_CTX_free(ctx);
  if (!ok || length < 8) return refused;
  std::uint64_t value = 0;
  for (int i = 0; i < 8; ++i) value = (value << 8) | digest[i];
  if (value == 0) return refused;
  return SemanticId{value};
}

}  // namespace halvo::semantic
