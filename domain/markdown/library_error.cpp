/*
 * Turns a library error into its fixed text by using the enumerator's value as the index, so the
 * table must keep the order of the enum.
 */
#include "domain/markdown/library_error.h"

#include <array>

namespace halvo::markdown {

std::string_view message(MarkdownLibraryError error) {
  static constexpr std::array<std::string_view, 5> kMessages{
      "The Markdown library request was superseded.",
      "The Markdown snapshot has no valid owned path or byte identity.",
      "The Markdown library exceeds the 5,000 document scan limit.",
      "The Markdown link index exceeds its metadata limit.",
      "The Markdown search exceeds its query limit; the draft is retained.",
  };
  auto index = static_cast<std::size_t>(error);
  // Values from 5 up, possible only through a cast, get the first text.
  return index < kMessages.size() ? kMessages[index] : kMessages[0];
}

}  // namespace halvo::markdown
