#pragma once
// The generated client protocol code this back end speaks (wayland-scanner, at build time).

#include "glaze/wayland/wayland-client-protocol.h"
#include "glaze/wayland/xdg-shell-client-protocol.h"
#include "glaze/wayland/viewporter-client-protocol.h"
#include "glaze/wayland/text-input-unstable-v3-client-protocol.h"
#include "glaze/wayland/xdg-decoration-unstable-v1-client-protocol.h"
#include "glaze/wayland/primary-selection-unstable-v1-client-protocol.h"
#include "glaze/wayland/fractional-scale-v1-client-protocol.h"
#include "glaze/wayland/xdg-activation-v1-client-protocol.h"
#include "glaze/wayland/xdg-foreign-unstable-v2-client-protocol.h"
#include "glaze/wayland/tablet-unstable-v2-client-protocol.h"
#include "glaze/wayland/cursor-shape-v1-client-protocol.h"
#include "glaze/wayland/wl-fixes-client-protocol.h"
#include "glaze/wayland/blur-client-protocol.h"
