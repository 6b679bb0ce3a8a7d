/*
 * Carries passages between the catalogue's own type and the JSON values Chat stores, reading them
 * afresh from the catalogue on the way. Before the handover, revalidate_for_chat fetches current
 * citations and chat_attachment turns them into one serialized source; the latter asks the
 * catalogue nothing, so it relies on being given revalidated passages. Later Chat calls the owner,
 * which decodes its stored values, fetches citations again and encodes the answer. The first
 * failure ends any of these steps, so no partial list is returned.
 */
#include "ui/sources/chat_handover.h"

#include <fmt/format.h>

#include "foundation/json/record.h"
#include "platform/catalogue_service/source_operations.h"

namespace halvo::sources {

namespace {

// The result becomes part of the attachment's identifier, as in "sources:retrieved". The last
// return serves a value outside the enumerators.
std::string_view origin_name(PassageOrigin origin) {
  switch (origin) {
    case PassageOrigin::selection: return "selection";
    case PassageOrigin::retrieved: return "retrieved";
    case PassageOrigin::semantic: return "semantic";
  }
  return "selection";
}

class CatalogueSourcesOwner final : public ui::chat::SourcesOwner {
 public:
  explicit CatalogueSourcesOwner(Service service) : service_(std::move(service)) {}

  std::expected<std::vector<ui::chat::Passage>, std::string> citations(
      const std::vector<ui::chat::Passage>& stored) override {
    if (!service_) return std::unexpected(std::string(kNoCatalogue));
    std::vector<Passage> passages;
    passages.reserve(stored.size());
    for (const auto& value : stored) {
      auto passage = json::decode_value<Passage>(value);
      // A retained passage that is not one is the attachment's fault, said as such.
      if (!passage) return std::unexpected(std::string(ui::chat::kInvalidSourcesContext) + passage.error().message);
      passages.push_back(std::move(*passage));
    }
    // An empty answer passes through here as an empty list, whereas revalidate_for_chat turns it
    // into a refusal.
    auto fresh = catalogue_service::citations(*service_, passages);
    if (!fresh) return std::unexpected(fresh.error().message);
    std::vector<ui::chat::Passage> out;
    out.reserve(fresh->size());
    for (const auto& passage : *fresh) {
      auto value = json::to_value(passage);
      if (!value) return std::unexpected(value.error().message);
      out.push_back(std::move(*value));
    }
    return out;
  }

 private:
  Service service_;
};

}  // namespace

std::shared_ptr<ui::chat::SourcesOwner> chat_sources_owner(Service service) {
  // No service gives no owner, so Chat can tell a missing catalogue from one that refuses.
  if (!service) return nullptr;
  return std::make_shared<CatalogueSourcesOwner>(std::move(service));
}

Result<std::vector<Passage>> revalidate_for_chat(catalogue_service::CatalogueService& service,
                                                 const std::vector<Passage>& passages) {
  auto fresh = HALVO_TRY(catalogue_service::citations(service, passages));
  // Only a wholly empty answer is refused; one with fewer passages than were asked for goes on
  // with those that remain.
  if (fresh.empty()) return fail(std::string(kPassageNoLongerApproved));
  return fresh;
}

Result<ui::chat::SelectedChatSource> chat_attachment(const std::vector<Passage>& passages, PassageOrigin origin) {
  std::vector<ui::chat::Passage> values;
  values.reserve(passages.size());
  for (const auto& passage : passages) {
    auto value = HALVO_TRY(json::to_value(passage));
    values.push_back(std::move(value));
  }
  auto content = ui::chat::serialize_passages(values);
  if (!content) return fail(std::move(content.error()));
  ui::chat::SelectedChatSource source;
  // The title is read from the first passage only when there is exactly one; an empty list gives
  // "Sources · 0 passages" and never touches front().
  source.title = passages.size() == 1 ? fmt::format("Sources · {}", passages.front().title)
                                      : fmt::format("Sources · {} passages", passages.size());
  source.source_identifier = fmt::format("sources:{}", origin_name(origin));
  source.content = std::move(*content);
  return source;
}

}  // namespace halvo::sources
