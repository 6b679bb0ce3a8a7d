#pragma once
// The sign-in's judgement of one request that reached the loopback callback listener. Only a
// well-formed GET of the redirect path on the expected host, carrying the attempt's state and
// exactly one of a code or an error, is accepted; everything else is refused without a reply,
// so a stray or hostile local client can neither end the attempt nor learn anything from it.

#include <optional>
#include <string>
#include <string_view>

namespace halvo::spotify {

struct CallbackOutcome {
  enum class Kind { code, denied, failed };
  Kind kind = Kind::failed;
  std::string code;  // for Kind::code
  friend bool operator==(const CallbackOutcome&, const CallbackOutcome&) = default;
};

inline constexpr std::size_t kMaxCallbackCodeBytes = 8192;
inline constexpr std::size_t kMaxCallbackErrorBytes = 1024;

// `head`: the bytes up to and including the first blank line. `redirect_address`: the
// redirect URI (http on 127.0.0.1 with its port and path). None: refused.
std::optional<CallbackOutcome> judge_callback_head(std::string_view head, std::string_view redirect_address,
                                                   std::string_view expected_state);

// The reply to an accepted callback, whole.
std::string callback_acknowledgement();

}  // namespace halvo::spotify
