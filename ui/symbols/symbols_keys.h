#pragma once
// The Symbols keys on an element that holds the panel or its query field: the arrows, Home,
// End, Page Up, Page Down and Enter move through the grid or insert the selected symbol, and
// the query field's own Left, Right, Up, Down, Home, End and Submit do the same while it has
// the focus (not while an input method composes). Escape closes an open menu.

#include "glaze/app/entity.h"
#include "glaze/elements/div.h"

namespace halvo::symbols {

class SymbolsPanel;

glaze::Div with_symbols_keys(glaze::Div element, glaze::WeakEntity<SymbolsPanel> panel);

}  // namespace halvo::symbols
