#include "foundation/http/sse.h"

#include "foundation/utf8.h"

namespace halvo::platform::chat {

ServiceResult<void> SseParser::feed(std::string_view chunk, std::vector<std::string>& events) {
  return feed(chunk, [&](std::string_view text) {
    events.emplace_back(text);
    return true;
  });
}

ServiceResult<void> SseParser::feed(std::string_view chunk, const std::function<bool(std::string_view)>& on_event) {
  // Hands over one complete event; false when splitting ends here.
  auto dispatch = [&](std::string_view text) -> ServiceResult<bool> {
    std::string replaced;
    if (!is_valid_utf8(text)) {
      if (invalid_ == InvalidUtf8::refuse)
        return service_fail(ServiceErrorKind::unexpected, "A Chat stream event is not UTF-8.");
      replaced = replace_invalid_utf8(text);
      text = replaced;
    }
    if (text == "[DONE]") done_ = true;
    bool go_on = on_event(text);
    data_.clear();
    line_.clear();
    return go_on && !done_;
  };
  while (!chunk.empty() && !done_) {
    // Whole runs up to the next line feed are appended at once; the limit holds for each byte.
    std::size_t end = chunk.find('\n');
    std::string_view run = chunk.substr(0, end);
    if (line_.size() + run.size() + data_.size() > limit_)
      return service_fail(ServiceErrorKind::limit, "A Chat stream event exceeded its byte limit.");
    if (end == std::string_view::npos) {
      line_.append(run);
      return {};
    }
    chunk.remove_prefix(end + 1);
    bool within_chunk = line_.empty();
    std::string_view line = run;
    if (!within_chunk) {
      line_.append(run);
      line = line_;
    }
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty()) {
      if (!data_.empty()) {
        // The buffer is handed over as a view and kept: no allocation per event.
        auto go_on = dispatch(std::string_view(data_.data(), data_.size() - 1));
        if (!go_on) return std::unexpected(go_on.error());
        if (!*go_on) return {};
        continue;
      }
    } else if (line.starts_with("data:")) {
      std::string_view value = line.substr(5);
      if (value.starts_with(' ')) value.remove_prefix(1);
      if (data_.size() + value.size() + 1 > limit_)
        return service_fail(ServiceErrorKind::limit, "A Chat stream event exceeded its byte limit.");
      // A one-line event whose blank line follows in the same chunk is handed over in place.
      std::size_t blank = chunk.starts_with('\n') ? 1 : chunk.starts_with("\r\n") ? 2 : 0;
      if (within_chunk && data_.empty() && blank != 0) {
        chunk.remove_prefix(blank);
        auto go_on = dispatch(value);
        if (!go_on) return std::unexpected(go_on.error());
        if (!*go_on) return {};
        continue;
      }
      data_.append(value);
      data_.push_back('\n');
    }
    line_.clear();
  }
  return {};
}

}  // namespace halvo::platform::chat
