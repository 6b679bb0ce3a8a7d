/*
 * Collects context sentences on an error as it travels outwards and joins them into one text.
 */
#include "foundation/result.h"

namespace halvo {

Error&& Error::with_context(std::string sentence) && {
  context.push_back(std::move(sentence));
  return std::move(*this);
}

Error& Error::with_context(std::string sentence) & {
  context.push_back(std::move(sentence));
  return *this;
}

std::string Error::describe() const {
  std::string text;
  // with_context appends, so walking backwards starts with the outermost sentence.
  for (auto it = context.rbegin(); it != context.rend(); ++it) {
    text += *it;
    text += " Caused by: ";
  }
  text += message;
  return text;
}

}  // namespace halvo
