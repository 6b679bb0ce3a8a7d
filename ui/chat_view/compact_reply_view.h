#pragma once
// The compact Chat bar's latest reply. While Chat is shown as the bar, the reply that follows the
// last message sent from it is parsed as chat Markdown in the background each time its text
// changes (a newer text drops the older parse), and drawn below the bar once parsed
// ("chat.compact.reply"); until the reply begins the bar says "Waiting for response…".

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "glaze/app/task.h"
#include "glaze/window/element.h"

namespace glaze {
class App;
}  // namespace glaze

namespace halvo::workspace_view {
struct CompactReplySlot;
}  // namespace halvo::ui::chat_view_view

namespace halvo::ui::chat_view {

inline constexpr std::string_view kWaitingForResponse = "Waiting for response…";

class CompactReplyView {
 public:
  CompactReplyView();
  ~CompactReplyView();

  // The reply Chat offers the bar now (none: no reply to show) and whether one is awaited.
  // A changed text starts its parse; `parsed` runs on the main thread once that parse is done.
  void follow(std::optional<std::string> reply, bool awaiting, glaze::App& app, std::function<void()> parsed);
  // What the bar shows below it; none with nothing to show.
  std::optional<glaze::AnyElement> render(bool dark, std::uint8_t palette) const;
  // The rows it takes (a line of the reply counts a row for each started run of 45
  // characters; the waiting line one); none with nothing to show.
  std::optional<std::size_t> rows() const;

 private:
  std::optional<std::string> text_;
  bool awaiting_ = false;
  std::shared_ptr<workspace_view::CompactReplySlot> slot_;
  std::optional<glaze::Task<void>> job_;
};

// The rows a reply takes in the compact bar, as its height counts them.
std::size_t compact_reply_rows(std::string_view reply);

}  // namespace halvo::ui::chat_view
