#include "foundation/result.h"

namespace halvo {

std::string Error::describe() const {
  std::string text;
  for (auto it = context.rbegin(); it != context.rend(); ++it) {
    text += *it;
    text += " Caused by: ";
  }
  text += message;
  return text;
}

}  // namespace halvo
