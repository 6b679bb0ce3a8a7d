#pragma once
// Errors are values: a sentence for whoever sees it, plus the context it passed through.

#include <expected>
#include <string>
#include <utility>
#include <vector>

namespace halvo {

struct Error {
  std::string message;
  // Outermost context last: "Failed to initialize X11 client." wraps the cause.
  std::vector<std::string> context;

  Error() = default;
  explicit Error(std::string text) : message(std::move(text)) {}

  // Out of line: an error path gains nothing from inlining, and GCC 12, inlining the string's
  // construction into every caller, reported bounds it had itself confused.
  Error&& with_context(std::string sentence) &&;
  Error& with_context(std::string sentence) &;

  // The whole chain, outermost first: "Failed to start. Caused by: no socket."
  std::string describe() const;

  friend bool operator==(const Error&, const Error&) = default;
};

template <typename T>
using Result = std::expected<T, Error>;

using Status = Result<void>;

inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}
inline std::unexpected<Error> fail(Error error) {
  return std::unexpected<Error>(std::move(error));
}

}  // namespace halvo

// Propagates an error or yields the value: `auto x = HALVO_TRY(parse(text));`
#define HALVO_TRY(expr)                                              \
  ({                                                                 \
    auto&& halvo_try_result_ = (expr);                               \
    if (!halvo_try_result_.has_value())                              \
      return ::std::unexpected(std::move(halvo_try_result_).error()); \
    std::move(halvo_try_result_).value();                            \
  })

// The same for results without a value.
#define HALVO_TRY_STATUS(expr)                                       \
  do {                                                               \
    auto&& halvo_try_result_ = (expr);                               \
    if (!halvo_try_result_.has_value())                              \
      return ::std::unexpected(std::move(halvo_try_result_).error()); \
  } while (0)
