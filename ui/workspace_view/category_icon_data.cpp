// The Symbols panel's category icons, drawn for this program in the same form as the line
// icons beside them: a 24 × 24 view box, no fill, a 2-unit round stroke in `currentColor`.

#include "ui/workspace_view/icon_data.h"

namespace halvo::icons::data {

// Joins three adjacent string literals at compile time: the opening tag, the shapes and the
// closing tag. The argument must therefore be a literal, not a variable or a function call. Shapes
// inherit the stroke and the absent fill from the root element, so an entry needs geometry only.
// The callers use raw literals with the plain delimiter, which end at the first closing
// parenthesis followed by a quote: an attribute such as a transform with rotate(45) in quotes
// would cut the text short and needs a custom delimiter.
#define HALVO_LINE_ICON(shapes)                                                                          \
  R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round">)svg" shapes \
  "</svg>"

// Each entry pairs a name with a complete SVG document. The array size is kCategoryIconCount, so
// one entry too many fails to compile, while one too few leaves an empty entry at the end; change
// the count together with the list. A stroke reaches one unit to either side of its path, so
// shapes keep clear of the edge: the banknote runs from x = 2 to 22 and paints from 1 to 23.
// Segments of length .01 are dots: the round caps turn them into discs two units wide, as in the
// eyes of the face.
const std::array<NamedSvg, kCategoryIconCount> kCategoryIcons = {{
    {"clock.arrow.circlepath",
     HALVO_LINE_ICON(R"(<path d="M4 12a8 8 0 1 0 2.3-5.6L4 8.7"/><path d="M4 4v4.7h4.7"/><path d="M12 8v4l3 2"/>)")},
    {"square.grid.2x2",
     HALVO_LINE_ICON(R"(<rect x="3" y="3" width="7" height="7" rx="1.5"/><rect x="14" y="3" width="7" height="7" rx="1.5"/><rect x="3" y="14" width="7" height="7" rx="1.5"/><rect x="14" y="14" width="7" height="7" rx="1.5"/>)")},
    {"face.smiling",
     HALVO_LINE_ICON(R"(<circle cx="12" cy="12" r="9"/><path d="M9 9.5h.01M15 9.5h.01"/><path d="M8.5 14.5a4 4 0 0 0 7 0"/>)")},
    {"leaf", HALVO_LINE_ICON(R"(<path d="M5 19C5 11 10 5 19 5c0 9-6 14-14 14z"/><path d="M5 19l8-8"/>)")},
    {"cup.and.saucer",
     HALVO_LINE_ICON(R"(<path d="M5 8h11v4a5.5 5.5 0 0 1-11 0z"/><path d="M16 9h1.5a2.5 2.5 0 0 1 0 5H15"/><path d="M3 20.5h18"/>)")},
    {"figure.run",
     HALVO_LINE_ICON(R"(<circle cx="15" cy="4.5" r="1.8"/><path d="M7 10l3.5-2.5 4 1 2 3.5 3 .5"/><path d="M14.5 8.5 12 14l3 2.5V21"/><path d="M12 14l-2.5 3.5H5"/>)")},
    {"airplane",
     HALVO_LINE_ICON(R"(<path d="M12 2.5c.8 0 1.5.7 1.5 1.5v5.5l7.5 4.5v2l-7.5-2.5v4l2.5 2v1.5L12 20l-4 1v-1.5l2.5-2v-4L3 16v-2l7.5-4.5V4c0-.8.7-1.5 1.5-1.5z"/>)")},
    {"lightbulb",
     HALVO_LINE_ICON(R"(<path d="M9 17.5h6M10 21h4"/><path d="M12 3a6 6 0 0 0-3.6 10.8c.4.3.6.8.6 1.3v2.4h6v-2.4c0-.5.2-1 .6-1.3A6 6 0 0 0 12 3z"/>)")},
    {"exclamationmark.triangle", HALVO_LINE_ICON(R"(<path d="M12 3.5 2.5 20h19z"/><path d="M12 9.5v4.5M12 17h.01"/>)")},
    {"flag", HALVO_LINE_ICON(R"(<path d="M5 21.5V3.5"/><path d="M5 4h13l-2.5 4.5L18 13H5"/>)")},
    {"characters.uppercase",
     HALVO_LINE_ICON(R"(<path d="M2.5 19 7 5l4.5 14M4 14.5h6"/><path d="M13.5 19l3.5-10 3.5 10M14.6 16h4.8"/>)")},
    {"arrow.up.arrow.down", HALVO_LINE_ICON(R"(<path d="M8 20V4M4 8l4-4 4 4"/><path d="M16 4v16M12 16l4 4 4-4"/>)")},
    {"function",
     HALVO_LINE_ICON(R"(<path d="M16 4h-1.5A2.5 2.5 0 0 0 12 6.5v11A2.5 2.5 0 0 1 9.5 20H8"/><path d="M8.5 10.5h7"/>)")},
    {"banknote",
     HALVO_LINE_ICON(R"(<rect x="2" y="6" width="20" height="12" rx="2"/><circle cx="12" cy="12" r="2.5"/><path d="M6 12h.01M18 12h.01"/>)")},
    {"quote.opening",
     HALVO_LINE_ICON(R"(<path d="M4 18v-5c0-3.5 1.5-6 4.5-7"/><rect x="4" y="13" width="5" height="5" rx="1"/><path d="M14 18v-5c0-3.5 1.5-6 4.5-7"/><rect x="14" y="13" width="5" height="5" rx="1"/>)")},
    {"square.on.circle", HALVO_LINE_ICON(R"(<circle cx="9" cy="9" r="6"/><rect x="11" y="11" width="10" height="10" rx="1.5"/>)")},
    {"checkmark.seal",
     HALVO_LINE_ICON(R"(<path d="M12 2.5l2.1 1.8 2.7-.5.9 2.5 2.5.9-.5 2.7 1.8 2.1-1.8 2.1.5 2.7-2.5.9-.9 2.5-2.7-.5L12 21.5l-2.1-1.8-2.7.5-.9-2.5-2.5-.9.5-2.7L2.5 12l1.8-2.1-.5-2.7 2.5-.9.9-2.5 2.7.5z"/><path d="M8.5 12l2.5 2.5 4.5-5"/>)")},
    {"square.split.bottomrightquarter",
     HALVO_LINE_ICON(R"(<rect x="3" y="3" width="18" height="18" rx="2"/><path d="M12 21v-9h9"/>)")},
    {"command",
     HALVO_LINE_ICON(R"(<path d="M9 9V6a3 3 0 1 0-3 3h12a3 3 0 1 0-3-3v12a3 3 0 1 0 3-3H6a3 3 0 1 0 3 3z"/>)")},
    {"textformat", HALVO_LINE_ICON(R"(<path d="M3 6h10M8 6v13"/><path d="M14 11h7M17.5 11v8"/>)")},
    {"character", HALVO_LINE_ICON(R"(<path d="M5.5 20 12 4l6.5 16M8.2 14h7.6"/>)")},
    {"character.book.closed",
     HALVO_LINE_ICON(R"(<path d="M5 19.5v-15A1.5 1.5 0 0 1 6.5 3H19v15H6.5A1.5 1.5 0 0 0 5 19.5 1.5 1.5 0 0 0 6.5 21H19"/><path d="M9.5 14.5 12 7.5l2.5 7M10.4 12h3.2"/>)")},
    {"music.note", HALVO_LINE_ICON(R"(<path d="M12 17V3.5l6 2.5"/><circle cx="9" cy="17" r="3"/>)")},
    {"circle.grid.2x2",
     HALVO_LINE_ICON(R"(<circle cx="7" cy="7" r="3.5"/><circle cx="17" cy="7" r="3.5"/><circle cx="7" cy="17" r="3.5"/><circle cx="17" cy="17" r="3.5"/>)")},
    {"number", HALVO_LINE_ICON(R"(<path d="M10 3 8 21M16 3l-2 18M4 9h16.5M3.5 15H20"/>)")},
}};

#undef HALVO_LINE_ICON

}  // namespace halvo::icons::data
