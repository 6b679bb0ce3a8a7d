#pragma once
// Files dragged into a window from another program. While they are over the window they are the
// application's drag: its value (what drop listeners and drag-over styles for this type receive)
// and the state of the view drawn under the pointer, which shows nothing; the other program
// draws its own drag image.

#include <string>
#include <vector>

#include "glaze/app/context.h"
#include "glaze/window/window.h"

namespace glaze {

struct ExternalPaths {
  std::vector<std::string> paths;

  AnyElement render(Window&, Context<ExternalPaths>&) const { return into_any_element(EmptyElement{}); }
};

}  // namespace glaze
