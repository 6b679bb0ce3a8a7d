#pragma once
// The host capabilities a plugin may ask the workspace for, answered exactly once each. Opening
// an application is a reviewed capability: a plugin without the grant is refused, and only an
// application identifier or an HTTP(S) address is opened; the answer says the open was handed
// over, since the workspace cannot see whether it succeeded.

#include <string>
#include <string_view>

namespace halvo::workspace {

inline constexpr std::string_view kCapabilityNotProvided = "The host does not provide this reviewed capability.";
inline constexpr std::string_view kCapabilityNotGranted = "This plugin was not granted the reviewed capability.";
inline constexpr std::string_view kOpenTargetRefused =
    "Only an application identifier or an HTTP or HTTPS address can be opened.";
inline constexpr std::string_view kOpenDispatched = "The open request was handed to the system; its result is unconfirmed.";

struct HostCapabilityRequest {
  std::string plugin;
  std::string capability;
  std::string target;
};

// The plugins' reviewed grants (kept by the plugin host).
class PluginGrants {
 public:
  virtual ~PluginGrants() = default;
  virtual bool granted(std::string_view plugin, std::string_view capability) const = 0;
};

struct HostAnswer {
  bool ok = false;
  std::string text;  // the error sentence, or what a dispatched request became
  friend bool operator==(const HostAnswer&, const HostAnswer&) = default;
};

}  // namespace halvo::workspace
