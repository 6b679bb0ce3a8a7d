#include "jux/daemon/relayed_view.h"

#include "foundation/json/reader.h"

namespace jux::daemon {

std::optional<std::expected<std::string, tolv_records::ProtocolError>> relayed_view_data(
    std::string_view line, std::string_view id, const SessionAnnotation& annotate) {
  auto data = tolv_records::success_data_text(line, id);
  if (!data) return std::nullopt;
  // Where the session record stands in the data; the rest is copied as it came.
  halvo::json::Reader reader(*data);
  if (reader.peek() != '{' || !reader.begin_object()) return std::nullopt;
  std::optional<std::pair<std::size_t, std::size_t>> session;
  std::string_view key;
  bool done = false;
  while (reader.next_key(key, done) && !done) {
    if (!reader.colon()) return std::nullopt;
    (void)reader.peek();
    const std::size_t start = reader.offset();
    if (!reader.skip_value()) return std::nullopt;
    if (key != "session") continue;
    if (session) return std::nullopt;  // a repeated session is read the full way
    session = std::pair{start, reader.offset()};
  }
  if (reader.failed() || !reader.finish()) return std::nullopt;
  if (!session) return std::string(*data);
  auto record = halvo::json::parse(data->substr(session->first, session->second - session->first));
  if (!record) return std::nullopt;
  if (auto annotated = annotate(*record); !annotated) return std::unexpected(std::move(annotated.error()));
  auto text = halvo::json::write(*record);
  if (!text) return std::unexpected(tolv_records::ProtocolError::internal(text.error().message));
  std::string out;
  out.reserve(data->size() + text->size());
  out.append(data->substr(0, session->first));
  out.append(*text);
  out.append(data->substr(session->second));
  return out;
}

}  // namespace jux::daemon
