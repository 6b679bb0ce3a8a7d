/*
 * Pairs each chat and browser record with a `json_table` overload that names its keys, so reading
 * and writing share one description. ConversationState and BrowserTabState have just their tables
 * here; the panel states that hold them in maps are declared along with theirs. RetainedState
 * embeds both panel states, so a renamed key or a changed rule alters which saved documents can
 * still be read.
 */
#pragma once
// The retained records of the chat panel and of the browser panel.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "domain/state/domain_state.h"
#include "platform/records/record_shape.h"
#include "platform/records/shared_records.h"

namespace halvo {

constexpr auto json_table(std::type_identity<ConversationState>) {
  using namespace json;
  using C = ConversationState;
  // The count in the last text is written by hand: five members here, so adding a sixth means
  // changing the 5 as well.
  return retained::shaped<C>(record<C>("ConversationState", lenient, required("title", &C::title),
                                       required("draft", &C::draft), required("retrieval", &C::retrieval),
                                       required("reply", &C::reply), required("selected_context", &C::selected_context)),
                             "struct ConversationState", "struct ConversationState with 5 elements");
}

constexpr auto json_table(std::type_identity<BrowserTabState>) {
  using namespace json;
  using B = BrowserTabState;
  return retained::shaped<B>(record<B>("BrowserTabState", lenient, required("title", &B::title),
                                       required("address", &B::address), optional("committed_url", &B::committed_url),
                                       required("load", &B::load)),
                             "struct BrowserTabState", "struct BrowserTabState with 4 elements");
}

}  // namespace halvo

namespace halvo::retained {

enum class ConversationsView : std::uint8_t { transcript, overview, documents, model_setup };
constexpr auto json_table(std::type_identity<ConversationsView>) {
  using enum ConversationsView;
  // The document stores these names, not the numbers, so enumerators can be reordered, but a
  // changed name no longer matches saved documents.
  return json::enumeration<ConversationsView>(
      "ConversationsView",
      {{transcript, "transcript"}, {overview, "overview"}, {documents, "documents"}, {model_setup, "model_setup"}});
}

struct ConversationsState {
  Draft entry_draft;
  std::map<std::string, ConversationState> conversations;
  std::optional<std::string> selected_conversation;
  ConversationsView panel = ConversationsView::transcript;
  std::string namespace_name;
  std::map<std::string, Draft> entry_drafts_by_namespace;
  friend bool operator==(const ConversationsState&, const ConversationsState&) = default;
};
constexpr auto json_table(std::type_identity<ConversationsState>) {
  using namespace json;
  using C = ConversationsState;
  // `namespace` is a C++ keyword, hence the member `namespace_name`. The two `defaulted` members
  // come last, so a document without them still decodes.
  return shaped<C>(record<C>("ConversationsState", lenient, required("entry_draft", &C::entry_draft),
                             required("conversations", &C::conversations),
                             optional("selected_conversation", &C::selected_conversation),
                             required("panel", &C::panel), defaulted("namespace", &C::namespace_name),
                             defaulted("entry_drafts_by_namespace", &C::entry_drafts_by_namespace)),
                   "struct ConversationsState", "struct ConversationsState with 6 elements");
}

struct BrowserState {
  // The Web composer's draft while no tab is selected; each tab's is its own address.
  Draft entry_draft;
  std::map<std::string, BrowserTabState> tabs;
  // May name a tab that is not in `tabs`: carry_earlier_web_drafts looks the id up and leaves
  // `entry_draft` alone when it finds none.
  std::optional<std::string> selected_tab;
  std::vector<std::string> saved_destinations;
  std::vector<std::string> recent_destinations;
  friend bool operator==(const BrowserState&, const BrowserState&) = default;
};
constexpr auto json_table(std::type_identity<BrowserState>) {
  using namespace json;
  using B = BrowserState;
  // The older key `entry_drafts_by_tab` has no entry here; decode_retained_state reads the same
  // bytes again through a smaller table to pick it up.
  return shaped<B>(record<B>("BrowserState", lenient, required("entry_draft", &B::entry_draft),
                             required("tabs", &B::tabs), optional("selected_tab", &B::selected_tab),
                             required("saved_destinations", &B::saved_destinations),
                             required("recent_destinations", &B::recent_destinations)),
                   "struct BrowserState", "struct BrowserState with 5 elements");
}

}  // namespace halvo::retained
