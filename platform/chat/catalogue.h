#pragma once
// The checks a model catalogue passes whichever reply form carried it: a list of 1 to
// `max_models` entries, in order; each id a plain text of at most 256 bytes, each title a plain
// text of at most `max_title_bytes`, the ids unique; a default that is one of the ids. Where the
// list, the titles and the default sit in the reply is the reading caller's.
//
//   auto catalogue = read_catalogue_models(reply.find("models"), {256, 512, CatalogueTitle::required});

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "foundation/json/value.h"
#include "foundation/service_error.h"
#include "platform/chat/connection.h"

namespace halvo::platform::chat {

// A server that does not answer at all is out of reach: said so, not as a catalogue fault.
inline constexpr std::string_view kCatalogueUnreachable =
    "Cannot reach the Chat model catalog. Check the connection, then reconnect.";
inline constexpr std::size_t kMaxCatalogueModels = 256;
inline constexpr std::size_t kMaxCatalogueTitleBytes = 512;
inline constexpr std::string_view kCatalogueMalformed = "The Chat model catalog is malformed.";
inline constexpr std::string_view kCatalogueNoModelList = "The Chat model catalog has no model list.";
inline constexpr std::string_view kCatalogueSizeRefused = "The Chat model catalog is empty or exceeds its limit.";
inline constexpr std::string_view kCatalogueInvalidId = "The Chat catalog contains an invalid model ID.";
inline constexpr std::string_view kCatalogueInvalidTitle = "The Chat catalog contains an invalid title or duplicate model ID.";
inline constexpr std::string_view kCatalogueDefaultUnlisted = "The Chat catalog default is not an advertised model.";

// Where an entry's title comes from.
enum class CatalogueTitle : std::uint8_t {
  id,        // always the id
  optional,  // the entry's "title", or the id when it is absent or null
  required,  // the entry's "title"
};

struct CatalogueRules {
  std::size_t max_models = 256;
  std::size_t max_title_bytes = 512;
  CatalogueTitle title = CatalogueTitle::id;
  ServiceErrorKind size_kind = ServiceErrorKind::unexpected;  // of an empty or too long list
};

// The models of `list` (absent or not an array: no model list); the first failing entry ends it.
ServiceResult<ModelCatalogue> read_catalogue_models(const json::Value* list, const CatalogueRules& rules);

// Names `id` the catalogue's default, which it must already list.
ServiceResult<void> set_catalogue_default(ModelCatalogue& catalogue, const std::string& id);

}  // namespace halvo::platform::chat
