#pragma once
// Style fields the fluent setters do not reach (one side's padding, line clamps, scroll axes),
// applied to the element's base style in place.

#include <utility>

#include "glaze/elements/div.h"

namespace halvo::workspace_view {

// Keeps the element's type: a div with its id stays one.
template <typename Element, typename Refine>
Element refine(Element element, Refine&& change) {
  change(element.base_style());
  return element;
}

}  // namespace halvo::workspace_view
