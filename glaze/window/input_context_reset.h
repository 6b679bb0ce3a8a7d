#pragma once
// The state of a native input-context reset: when a frame moves the text focus away from a
// client that is still composing, the platform is asked to commit or drop the composition and
// acknowledges later. While the state is anything but idle the window takes no input.

#include <optional>
#include <string>
#include <variant>

#include "glaze/platform/input_handler.h"

namespace glaze {

inline constexpr const char* kResetEndedWithoutAcknowledgment =
    "The native input-context reset ended without acknowledgment.";

struct InputContextReset {
  struct Idle {
    friend bool operator==(const Idle&, const Idle&) = default;
  };
  // A reset was needed but refused, or the composing client had no owner identity.
  struct Refused {
    std::string reason;
    InputOwnerIdentity previous_owner;
    std::optional<InputOwnerIdentity> new_owner;
    friend bool operator==(const Refused&, const Refused&) = default;
  };
  struct Pending {
    InputOwnerIdentity owner;
    friend bool operator==(const Pending&, const Pending&) = default;
  };
  struct Acknowledged {
    InputOwnerIdentity owner;
    friend bool operator==(const Acknowledged&, const Acknowledged&) = default;
  };
  struct Failed {
    std::string error;
    InputOwnerIdentity owner;
    friend bool operator==(const Failed&, const Failed&) = default;
  };

  std::variant<Idle, Refused, Pending, Acknowledged, Failed> state;

  bool is_idle() const { return std::holds_alternative<Idle>(state); }
  // Typed text reaches no client while a reset is awaited or unsettled.
  bool blocks_typed_text() const {
    return std::holds_alternative<Pending>(state) || std::holds_alternative<Acknowledged>(state) ||
           std::holds_alternative<Failed>(state);
  }
  friend bool operator==(const InputContextReset&, const InputContextReset&) = default;
};

}  // namespace glaze
