#pragma once
// The account the native services follow: the binding read from the Settings connection's
// account, and the link it was read through; none while signed out.

#include <optional>

#include "platform/projects/records.h"
#include "ui/personal_apps/service_link.h"

namespace halvo::workspace {

struct NativeServiceAccount {
  std::optional<halvo::projects::Binding> binding;
  std::optional<ui::personal_apps::AccountLink> link;
};

}  // namespace halvo::workspace
