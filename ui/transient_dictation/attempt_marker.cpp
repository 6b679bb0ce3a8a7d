/*
 * Encodes, checks and stores one JSON record saying whether an insertion was attempted and with
 * which text. Writing encodes first and then opens the store; reading opens the store and hands
 * the bytes to the parser. The parser accepts just the shape the encoder produces, with the digest
 * tying the record to its text, so a damaged marker surfaces as an error and is not mistaken for
 * "not attempted".
 */
#include "ui/transient_dictation/attempt_marker.h"

#include "foundation/file_digest.h"
#include "foundation/json/value.h"
#include "foundation/json/writer.h"
#include "platform/private_storage/private_storage.h"

namespace halvo::transient_dictation {
namespace {

// A SHA-256 digest is 32 bytes, hence 64 hex digits; uppercase is refused.
bool is_lower_hex_digest(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

std::expected<private_storage::PrivateStore, std::string> open_delivery_store(const std::filesystem::path& directory) {
  auto store = private_storage::PrivateStore::open((directory / kDeliveryStore).string(), kDeliveryLimitBytes);
  if (!store) return std::unexpected(store.error().message);
  return std::move(*store);
}

}  // namespace

std::expected<std::string, std::string> encode_attempt_marker(const std::optional<std::string_view>& text) {
  // The limit counts bytes, not characters, and a text of exactly that size still passes.
  if (text && text->size() > kMaxMarkerTextBytes) return std::unexpected(std::string(kMarkerTooLarge));
  json::Writer w(128);
  w.begin_object();
  w.key("version");
  w.unsigned_integer(1);
  w.key("attempted");
  // An empty text still counts as attempted: it is written as "" with its digest, while an absent
  // text writes null for both.
  w.boolean(text.has_value());
  w.key("text_sha256");
  if (text) w.string(sha256_hex(*text));
  else w.null();
  w.key("text");
  if (text) w.string(*text);
  else w.null();
  w.end_object();
  auto done = std::move(w).finish();
  if (!done) return std::unexpected(done.error().message);
  return std::move(*done);
}

std::expected<std::optional<std::string>, std::string> parse_attempt_marker(std::string_view text) {
  auto parsed = json::parse(text);
  // Malformed JSON reports the JSON parser's own message; a well-formed record that breaks a rule
  // below reports kMarkerInvalid.
  if (!parsed) return std::unexpected(parsed.error().message);
  const auto invalid = [] { return std::unexpected(std::string(kMarkerInvalid)); };
  const json::Value& v = *parsed;
  if (!v.is_object()) return invalid();
  const json::Value* version = v.find("version");
  const json::Value* attempted = v.find("attempted");
  const json::Value* digest = v.find("text_sha256");
  const json::Value* body = v.find("text");
  if (!version || version->type() != json::Value::Type::unsigned_integer || version->as_unsigned() != 1) return invalid();
  // Both keys must be present even when not attempted, where they hold null; a missing key is
  // invalid.
  if (!attempted || !attempted->is_bool() || !digest || !body) return invalid();
  const bool has_digest = digest->is_string();
  const bool has_text = body->is_string();
  if ((!has_digest && !digest->is_null()) || (!has_text && !body->is_null())) return invalid();
  // The flag, digest and text must agree: attempted true with a null text fails, and so does
  // attempted false with a digest.
  if (attempted->as_bool() != has_digest || attempted->as_bool() != has_text) return invalid();
  if (!has_text) return std::optional<std::string>();
  const std::string& marked = body->as_string();
  // The size and digest format are checked before the text is hashed, so an oversized text costs
  // no hashing.
  if (marked.size() > kMaxMarkerTextBytes || !is_lower_hex_digest(digest->as_string()) ||
      digest->as_string() != sha256_hex(marked))
    return invalid();
  return std::optional<std::string>(marked);
}

std::optional<std::string> write_attempt_marker(const std::filesystem::path& directory,
                                                const std::optional<std::string_view>& text) {
  // An oversized text is refused before the store is touched, so the old marker stays.
  auto encoded = encode_attempt_marker(text);
  if (!encoded) return encoded.error();
  auto store = open_delivery_store(directory);
  if (!store) return store.error();
  if (auto written = private_storage::write_private(*store, kMarkerKey, *encoded); !written)
    return written.error().message;
  return std::nullopt;
}

std::expected<std::optional<std::string>, std::string> read_attempt_marker_entry(const std::filesystem::path& directory) {
  auto store = open_delivery_store(directory);
  if (!store) return std::unexpected(store.error());
  auto read = private_store::read_private_data(*store, kMarkerKey);
  if (!read) return std::unexpected(read.error().message);
  // No entry reads as none, the same result as a marker that was not attempted; failures stay
  // separate as errors.
  if (!*read) return std::optional<std::string>();
  return parse_attempt_marker((*read)->view());
}

}  // namespace halvo::transient_dictation
