/*
 * Decodes a gateway invitation and reduces it to values the chat clients can use.
 * import_invitation runs its checks from cheap to specific: size, JSON shape and id, version, name
 * and token, then the endpoint URL. The first failed check ends the import with a fixed sentence
 * that quotes nothing from the file. On success the endpoint has been replaced by its bare origin.
 */
#include "platform/chat/invitation.h"

#include <algorithm>

#include "foundation/url/url.h"
#include "foundation/utf8.h"

namespace halvo::platform::chat {
namespace {

// Accepts the 8-4-4-4-12 layout: 36 characters with dashes at offsets 8, 13, 18 and 23 and hex
// digits of either case elsewhere. The UUID's version and variant digits are not examined.
bool is_uuid_text(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  return true;
}

// No control character and no white space, Unicode white space included.
bool token_ok(std::string_view token) {
  if (text_has_control_character(token)) return false;
  static constexpr std::string_view kWide[] = {"\u0085", "\u00a0", "\u1680", "\u2028", "\u2029",
                                               "\u202f", "\u205f", "\u3000"};
  // The entries are whole UTF-8 sequences, so each is searched as a substring rather than byte by
  // byte.
  for (auto space : kWide)
    if (token.find(space) != std::string_view::npos) return false;
  for (char32_t c = 0x2000; c <= 0x200A; ++c) {
    // U+2000 to U+200A share the bytes E2 80 and differ only in the last: U+2003 becomes E2 80 83.
    // The closing zero ends the string that find reads.
    char wide[4] = {static_cast<char>(0xE2), static_cast<char>(0x80), static_cast<char>(0x80 + (c - 0x2000)), 0};
    if (token.find(wide) != std::string_view::npos) return false;
  }
  return std::none_of(token.begin(), token.end(), [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  });
}

}  // namespace

ServiceResult<InvitationWire> import_invitation(std::string_view bytes) {
  if (bytes.size() > kMaxInvitationBytes) return service_fail(ServiceErrorKind::invalid, "The Chat invitation exceeds 16 KiB.");
  auto wire = json::decode<InvitationWire>(bytes, json::DecodeOptions{.redact_strings = true});
  if (!wire || !is_uuid_text(wire->id))
    return service_fail(ServiceErrorKind::invalid, "Choose a valid gateway invitation JSON file.");
  // The name limit counts characters, not bytes, so 80 two-byte letters (160 bytes) still fit.
  if (wire->version != 1 || utf8_char_count(wire->name) > kMaxInvitationNameChars || text_has_control_character(wire->name) ||
      !token_ok(wire->token))
    return service_fail(ServiceErrorKind::invalid, "The Chat invitation is invalid.");
  auto url = Url::parse(wire->endpoint);
  if (!url) return service_fail(ServiceErrorKind::invalid, "The Chat invitation endpoint is invalid.");
  bool loopback = url->host && (*url->host == "localhost" || *url->host == "127.0.0.1" || *url->host == "[::1]" ||
                                *url->host == "::1");
  bool scheme_ok = url->scheme == "https" || (url->scheme == "http" && loopback);
  if (!scheme_ok || !url->host || url->host->empty() || !url->username.empty() || !url->password.empty() ||
      url->query || url->fragment || url->opaque_path || url->pathname() != "/")
    return service_fail(ServiceErrorKind::invalid,
                        "The Chat invitation must use an HTTPS origin or explicit loopback service without inline "
                        "credentials or a path.");
  // Rebuilt from the parsed parts, so the trailing slash goes and a port appears only if the URL
  // carries one.
  std::string origin = url->scheme + "://" + *url->host;
  if (url->port) origin += ":" + std::to_string(*url->port);
  wire->endpoint = std::move(origin);
  return std::move(*wire);
}

}  // namespace halvo::platform::chat
