/*
 * Checks and encodes what goes to the web renderer, and folds each JSON line that comes back into
 * a WebRendererState. On the way out, check_address vets an address, encode_launch_record writes
 * the launch object and bounded_viewport fits a size and scale to the limits. On the way in,
 * apply_event first matches the navigation number, then copies the page fields, and then takes
 * text input and selection if their sequence numbers match the state's. A picture passes through
 * decode_base64 and a signature check before it becomes the frame.
 */
#include "platform/linux_web/protocol.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cmath>

#include "foundation/json/record.h"
#include "foundation/json/writer.h"
#include "foundation/url/url.h"

namespace halvo::linux_web {

// The std::type_identity parameter lets argument-dependent lookup find this overload, so it has to
// stay in the namespace of WebTextInput.
constexpr auto json_table(std::type_identity<WebTextInput>) {
  using namespace halvo::json;
  return record<WebTextInput>("WebTextInput", lenient, required("text", &WebTextInput::text),
                              required("owner", &WebTextInput::owner), required("version", &WebTextInput::version),
                              required("start", &WebTextInput::start), required("end", &WebTextInput::end),
                              required("reversed", &WebTextInput::reversed), optional("marked", &WebTextInput::marked),
                              optional("bounds", &WebTextInput::bounds),
                              optional("marked_bounds", &WebTextInput::marked_bounds));
}

namespace {

// Only the event's "text_input", read by the record decoder so that a repeated member, a
// missing one or one of the wrong type makes the whole observation none.
struct TextInputEnvelope {
  std::optional<WebTextInput> text_input;
};
constexpr auto json_table(std::type_identity<TextInputEnvelope>) {
  using namespace halvo::json;
  return record<TextInputEnvelope>("WebRendererEvent", lenient, optional("text_input", &TextInputEnvelope::text_input));
}

// A member of the wrong type counts as absent and gives the fallback, as in the helpers below; one
// bad member does not reject the event.
std::string string_or(const json::Value& event, std::string_view key, std::string fallback) {
  const json::Value* v = event.find(key);
  return v && v->is_string() ? v->as_string() : std::move(fallback);
}
std::optional<std::string> optional_string(const json::Value& event, std::string_view key) {
  const json::Value* v = event.find(key);
  if (v && v->is_string()) return v->as_string();
  return std::nullopt;
}
bool bool_or_false(const json::Value& event, std::string_view key) {
  const json::Value* v = event.find(key);
  return v && v->is_bool() && v->as_bool();
}
// A string, a negative number or a fraction gives none, so it cannot match a sequence number.
std::optional<std::uint64_t> unsigned_member(const json::Value& event, std::string_view key) {
  const json::Value* v = event.find(key);
  if (v && v->type() == json::Value::Type::unsigned_integer) return v->as_unsigned();
  return std::nullopt;
}

constexpr std::uint8_t kPngSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

}  // namespace

// A "kind" member that is not a string is passed over. The result is a view, so a caller that
// outlives the command must copy it.
std::string_view WebCommand::kind() const {
  for (const auto& [key, value] : members)
    if (key == "kind" && value.is_string()) return value.as_string();
  return {};
}

Result<std::string> WebCommand::encode() const {
  json::Writer writer;
  writer.begin_object();
  for (const auto& [key, value] : members) {
    writer.key(key);
    writer.value(value);
  }
  writer.end_object();
  return std::move(writer).finish();
}

Status check_address(std::string_view address) {
  // A UTF-8 character takes at most four bytes, so this byte limit turns away oversized input
  // before the scan counts characters.
  if (address.empty() || address.size() > kMaxAddressCharacters * 4) return fail(std::string(kBadAddress));
  std::size_t characters = 0;
  for (unsigned char c : address) {
    if (c < 0x20 || c == 0x7F) return fail(std::string(kBadAddress));
    // Continuation bytes (10xxxxxx) are not counted: a two-byte character such as C3 A9 adds one.
    if ((c & 0xC0) != 0x80) ++characters;
  }
  if (characters > kMaxAddressCharacters) return fail(std::string(kBadAddress));
  // User information is refused as written, before the parser could take it apart.
  std::size_t scheme_end = address.find("://");
  if (scheme_end == std::string_view::npos) return fail(std::string(kBadAddress));
  std::string_view rest = address.substr(scheme_end + 3);
  // The authority ends at the first slash, question mark, hash or backslash; browsers read a
  // backslash in an http address as a slash. An @ before that point is refused below, while one in
  // the path or query passes.
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#\\"));
  if (authority.empty() || authority.front() == ':' || authority.find('@') != std::string_view::npos)
    return fail(std::string(kBadAddress));
  auto url = Url::parse(address);
  if (!url || (url->scheme != "http" && url->scheme != "https") || !url->host || url->host->empty())
    return fail(std::string(kBadAddress));
  return {};
}

Result<std::string> encode_launch_record(std::string_view url, std::string_view policy,
                                         const std::optional<std::string>& profile, const LaunchClaim* claim) {
  json::Writer writer;
  writer.begin_object();
  writer.key("url");
  writer.string(url);
  writer.key("policy");
  writer.string(policy);
  writer.key("profile");
  if (profile)
    writer.path_string(*profile);
  else
    writer.null();
  // The portal's origin is built from the launch URL itself, not taken from the claim, so a claim
  // needs a URL that parses and has a host. A port of 8443 is appended as ":8443".
  if (claim) {
    auto parsed = Url::parse(url);
    if (!parsed || !parsed->host) return fail("Invalid private app destination.");
    std::string origin = parsed->scheme + "://" + *parsed->host;
    if (parsed->port) origin += ":" + std::to_string(*parsed->port);
    writer.key("portal");
    writer.begin_object();
    writer.key("origin");
    writer.string(origin);
    writer.key("host");
    writer.string(claim->host);
    writer.key("expires");
    writer.floating(claim->expires);
    writer.end_object();
  }
  writer.end_object();
  auto text = std::move(writer).finish();
  if (!text) return fail("The page launch could not be encoded.");
  return text;
}

ViewportCommand bounded_viewport(std::uint32_t width, std::uint32_t height, float scale) {
  ViewportCommand out;
  out.width = std::clamp<std::uint32_t>(width, 1, kMaxViewportSide);
  out.height = std::clamp<std::uint32_t>(height, 1, kMaxViewportSide);
  // This must come before the clamp, which would pass NaN through because its comparisons are
  // false. Infinity becomes 1 as well, not the maximum.
  if (!std::isfinite(scale)) scale = 1;
  out.scale = std::clamp(scale, kMinViewportScale, kMaxViewportScale);
  // The scale applies to both sides, so device pixels grow with its square. Doubles keep the
  // product of two 32-bit sides from wrapping.
  double pixels = double(out.width) * double(out.height);
  if (pixels * double(out.scale) * double(out.scale) > kMaxCaptureDevicePixels) {
    // Rounded down to a quarter step so that the scale sent is exact in JSON.
    double fitted = std::sqrt(kMaxCaptureDevicePixels / pixels);
    // A fit of 1.37 becomes 5.48, then 5, then 1.25. Rounding up could break the pixel limit
    // again.
    fitted = std::floor(fitted * 4) / 4;
    out.scale = float(std::max<double>(fitted, kMinViewportScale));
  }
  return out;
}

// The strict alphabet check is needed because EVP_DecodeBlock by itself skips white space at the
// ends of the text.
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
    if (letter) continue;
    // Padding: only the last one or two characters.
    if (c == '=' && i + 2 >= text.size() && (i + 1 == text.size() || text[i + 1] == '=')) continue;
    return std::nullopt;
  }
  std::vector<std::uint8_t> out(text.size() / 4 * 3);
  // Returns before text.back() below, which is undefined on an empty view.
  if (text.empty()) return out;
  int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()), int(text.size()));
  if (n < 0) return std::nullopt;
  // EVP_DecodeBlock counts padding as zero bytes. "QQ==" gives n = 3 with two padding characters,
  // so one byte, 0x41, is kept.
  std::size_t padding = (text.back() == '=') + (text.size() >= 2 && text[text.size() - 2] == '=');
  out.resize(std::size_t(n) - padding);
  return out;
}

// Returns false for a line that is not a JSON object. An event of another navigation, or without a
// valid number, returns true with changed false and leaves the state as it was.
bool apply_event(WebRendererState& state, std::string_view line, bool& changed) {
  changed = false;
  auto parsed = json::parse(line);
  if (!parsed || !parsed->is_object()) return false;
  const json::Value& event = *parsed;
  auto navigation = unsigned_member(event, "navigation_sequence");
  if (!navigation || *navigation != state.navigation_sequence) return true;

  // Each event replaces these fields whole: a member it lacks falls back to its default and does
  // not keep the earlier value.
  state.url = string_or(event, "url", "");
  state.title = string_or(event, "title", "");
  state.requested_url = string_or(event, "requested_url", "");
  state.loading = bool_or_false(event, "loading");
  state.ready = bool_or_false(event, "ready");
  state.error = optional_string(event, "error");
  state.loader_id = optional_string(event, "loader_id");
  state.generation = unsigned_member(event, "generation").value_or(0);
  state.can_go_back = bool_or_false(event, "can_go_back");
  state.can_go_forward = bool_or_false(event, "can_go_forward");
  const json::Value* found = event.find("found");
  state.found = found && found->is_bool() ? std::optional<bool>(found->as_bool()) : std::nullopt;

  auto input_sequence = unsigned_member(event, "input_sequence");
  // Reads the ready flag set from this same event, so the copies above must come first. Input
  // observed under another sequence number is dropped, and the else branch clears the earlier
  // observation too.
  if (input_sequence && *input_sequence == state.input_sequence && state.visible && state.ready) {
    state.text_input.reset();
    const json::Value* observed = event.find("text_input");
    if (observed && observed->is_object()) {
      // Decodes the whole line again, so a malformed text_input leaves none here while the page
      // fields above stay applied.
      auto envelope = json::decode<TextInputEnvelope>(line);
      if (envelope && envelope->text_input)
        state.text_input = std::make_shared<const WebTextInput>(std::move(*envelope->text_input));
    }
    state.input_error = optional_string(event, "input_error");
  } else {
    state.text_input.reset();
    state.input_error.reset();
  }

  auto request = unsigned_member(event, "selection_request");
  auto selection_sequence = unsigned_member(event, "selection_sequence");
  // When this does not hold, an earlier reply stays in the state. When it does, slot 0 carries the
  // text and slot 1 an error; text wins if both are present, and with neither the request is still
  // answered.
  if (request && state.visible && state.ready && selection_sequence && *selection_sequence == state.input_sequence) {
    WebSelectionReply reply;
    reply.request = *request;
    reply.generation = state.generation;
    if (auto text = optional_string(event, "selection"))
      reply.result.emplace<0>(std::move(*text));
    else if (auto error = optional_string(event, "selection_error"))
      reply.result.emplace<1>(std::move(*error));
    else
      reply.result.emplace<1>(std::string(kSelectionUnavailable));
    state.selection = std::move(reply);
  }

  if (!state.ready) state.frame.reset();
  if (const json::Value* png = event.find("png"); png && png->is_string()) {
    auto bytes = decode_base64(png->as_string());
    // The size test guards std::equal, which reads eight bytes from the decoded data.
    if (bytes && bytes->size() >= sizeof kPngSignature &&
        std::equal(std::begin(kPngSignature), std::end(kPngSignature), bytes->begin())) {
      state.frame = std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes));
    } else {
      // A bad picture overrides the ready flag and any error taken from this event.
      state.ready = false;
      state.error = std::string(kImageInvalid);
    }
  }
  // Unlike the page fields, an earlier popup stays when the event has none.
  if (auto popup = optional_string(event, "popup")) state.popup = std::move(*popup);
  state.revision = saturating_next(state.revision);
  // Set for each applied event, even one that repeats the values already held.
  changed = true;
  return true;
}

}  // namespace halvo::linux_web
