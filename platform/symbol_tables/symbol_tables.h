#pragma once
// The symbol catalogue built from the two tables that ship inside the program: the symbol
// table (glyph|name|category|codepoint|alt|entity|keywords) and the emoji table
// (emoji|name|category|tone|keywords), each UTF-8 text compressed as a raw deflate stream.
//
//   auto catalogue = HALVO_TRY(symbols::read_builtin_catalogue());   // shared, immutable
//   auto again = symbols::read_catalogue(symbol_bytes, emoji_bytes);  // other tables, same format

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "domain/symbols/symbols.h"
#include "foundation/result.h"

namespace halvo::symbols {

inline constexpr std::string_view kCatalogueUnreadable = "The symbol catalogue could not be read: ";
inline constexpr std::size_t kInflateBufferBytes = 32 * 1024;

// A raw deflate stream (no zlib or gzip header) to its bytes; a corrupt or truncated stream
// fails with zlib's reason.
Result<std::string> inflate_raw(std::span<const unsigned char> compressed);

// The icon and title of a category code; an unknown code gets "number" and itself.
SymbolCategory category_for(std::string_view code);

// The catalogue of two decoded tables: symbols first, then the emoji whose glyph is displayable
// and not yet present, each glyph once.
SymbolCatalogue build_catalogue(std::string_view symbol_table, std::string_view emoji_table);

// Inflates both tables, checks that they are UTF-8 and builds the catalogue. Errors read
// "The symbol catalogue could not be read: <reason>".
Result<std::shared_ptr<const SymbolCatalogue>> read_catalogue(std::span<const unsigned char> symbol_table,
                                                              std::span<const unsigned char> emoji_table);
// The same over the tables built into the program.
Result<std::shared_ptr<const SymbolCatalogue>> read_builtin_catalogue();
// The built-in compressed tables, for tests that damage a copy.
std::span<const unsigned char> builtin_symbol_table();
std::span<const unsigned char> builtin_emoji_table();

}  // namespace halvo::symbols
