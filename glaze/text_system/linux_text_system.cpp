/*
 * Collects font faces from fontconfig and from font files, resolves families to loaded fonts,
 * shapes lines with HarfBuzz and renders glyph images with FreeType. Faces enter one database;
 * font_id or a fallback lookup parses a face on first use and appends a loaded font, whose
 * position is the FontId that shaping, metrics and rendering take. Positions in the two vectors
 * serve as identities, so entries are appended or marked, not erased. One lock guards this state,
 * and whatever loads, shapes or renders holds it exclusively.
 */
#include "glaze/text_system/linux_text_system.h"

#include <fmt/format.h>
#include <malloc.h>
#include <fontconfig/fontconfig.h>
#include <fontconfig/fcfreetype.h>
#include <fribidi.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb-ft.h>
#include <hb.h>
#include <hb-ot.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include "foundation/thread_name.h"
#include "glaze/platform/fatal.h"
#include "glaze/text_system/font_match.h"
#include "glaze/text_system/utf8_chars.h"

namespace glaze {

namespace {

// Bounds both a file read from a font directory and the decompressed copy kept in place of a
// compressed one.
constexpr std::size_t kMaxFontFileBytes = std::size_t{64} << 20;

// A face known to the database, whether or not it has been parsed. Either the path or the bytes
// give its source, and the index picks the face within it.
struct DbFace {
  std::vector<std::string> families;
  std::string postscript_name;
  FaceProperties properties;
  std::string path;  // empty for faces given as bytes
  std::shared_ptr<const std::vector<std::uint8_t>> bytes;
  int index = 0;
  bool is_color = false;
  // Set when a family lookup finds no glyph for "m". The face keeps its slot, since other tables
  // refer to it by position.
  bool removed = false;
};

struct ParsedFont {
  FT_Face ft = nullptr;
  hb_font_t* hb = nullptr;
  std::shared_ptr<const std::vector<std::uint8_t>> bytes;  // keeps in-memory faces alive
  // The body runs before the members are destroyed, so in-memory font bytes outlive the FreeType
  // face that reads them. The HarfBuzz side holds its own reference to that face, and it goes
  // first.
  ~ParsedFont() {
    if (hb) hb_font_destroy(hb);
    if (ft) FT_Done_Face(ft);
  }
};

// A parsed face together with one set of features. Several loaded fonts may share a ParsedFont, so
// a size or transform set on its FreeType face affects them all.
struct LoadedFont {
  std::shared_ptr<ParsedFont> font;
  std::size_t face = 0;  // database index
  std::vector<hb_feature_t> features;
  bool is_emoji = false;
};

// The size is kept as the exact bits of the device size, so a 12 px glyph at scale 2 and a 24 px
// glyph at scale 1 share an image.
struct GlyphImageKey {
  std::uint64_t font;
  GlyphId glyph;
  std::uint32_t size_bits;
  std::uint8_t offset_x;
  std::uint8_t offset_y;
  friend bool operator==(const GlyphImageKey&, const GlyphImageKey&) = default;
};

struct GlyphImageKeyHash {
  std::size_t operator()(const GlyphImageKey& k) const noexcept {
    std::size_t h = std::hash<std::uint64_t>()(k.font);
    h = h * 1000003u ^ k.glyph;
    h = h * 1000003u ^ k.size_bits;
    return h * 1000003u ^ (k.offset_x << 8 | k.offset_y);
  }
};

// Rows are stored without padding, with one coverage byte per pixel, or four bytes when the image
// is in colour. The top is the distance from the baseline up to the first row.
struct GlyphImage {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  bool color = false;
  std::vector<std::uint8_t> bytes;
};

using FamilyKey = std::pair<std::string, std::vector<std::pair<std::string, std::uint32_t>>>;

std::uint32_t float_bits(float f) {
  std::uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  return bits;
}

FontStyle style_from_slant(int slant) {
  // Fontconfig numbers oblique above italic, so it has to be tested first; in the other order an
  // oblique face would be reported as italic.
  if (slant >= FC_SLANT_OBLIQUE) return FontStyle::Oblique;
  if (slant >= FC_SLANT_ITALIC) return FontStyle::Italic;
  return FontStyle::Normal;
}

// Reads the face fields that matching and lookups need out of a fontconfig pattern.
std::optional<DbFace> face_from_pattern(FcPattern* pattern) {
  DbFace face;
  FcChar8* value = nullptr;
  // A face may carry several family names, for instance in different languages, and a lookup by
  // any of them should find it.
  for (int i = 0; FcPatternGetString(pattern, FC_FAMILY, i, &value) == FcResultMatch; ++i)
    face.families.emplace_back(reinterpret_cast<const char*>(value));
  if (FcPatternGetString(pattern, FC_POSTSCRIPT_NAME, 0, &value) == FcResultMatch)
    face.postscript_name = reinterpret_cast<const char*>(value);
  if (FcPatternGetString(pattern, FC_FILE, 0, &value) == FcResultMatch) face.path = reinterpret_cast<const char*>(value);
  int integer = 0;
  if (FcPatternGetInteger(pattern, FC_INDEX, 0, &integer) == FcResultMatch) face.index = integer;
  double weight = FC_WEIGHT_REGULAR;
  FcPatternGetDouble(pattern, FC_WEIGHT, 0, &weight);
  if (FcPatternGetInteger(pattern, FC_WEIGHT, 0, &integer) == FcResultMatch) weight = integer;
  // Fontconfig has its own weight scale, on which regular is 80; the conversion turns that into
  // 400. A weight it cannot convert comes back negative and is replaced by 400.
  face.properties.weight = static_cast<float>(FcWeightToOpenTypeDouble(weight));
  if (face.properties.weight <= 0) face.properties.weight = 400;
  double width = FC_WIDTH_NORMAL;
  if (FcPatternGetInteger(pattern, FC_WIDTH, 0, &integer) == FcResultMatch) width = integer;
  else FcPatternGetDouble(pattern, FC_WIDTH, 0, &width);
  // Fontconfig widths are percentages, so a normal width of 100 becomes the 1.0 that font_id asks
  // for.
  face.properties.width = static_cast<float>(width / 100.0);
  int slant = FC_SLANT_ROMAN;
  FcPatternGetInteger(pattern, FC_SLANT, 0, &slant);
  face.properties.style = style_from_slant(slant);
  FcBool color = FcFalse;
  FcPatternGetBool(pattern, FC_COLOR, 0, &color);
  face.is_color = color == FcTrue;
  return face;
}

// The ranges are coarse and also cover symbols that have plain text forms. A match makes
// fallback_face prefer colour faces and stops layout_line from carrying an earlier fallback font
// on to the character.
bool is_emoji_presentation(char32_t c) {
  return (c >= 0x1F300 && c <= 0x1FAFF) || (c >= 0x1F000 && c <= 0x1F2FF) || (c >= 0x2600 && c <= 0x27BF);
}

bool is_combining_mark(char32_t c) {
  switch (hb_unicode_general_category(hb_unicode_funcs_get_default(), c)) {
    case HB_UNICODE_GENERAL_CATEGORY_NON_SPACING_MARK:
    case HB_UNICODE_GENERAL_CATEGORY_SPACING_MARK:
    case HB_UNICODE_GENERAL_CATEGORY_ENCLOSING_MARK:
      return true;
    default:
      return false;
  }
}

// Characters that belong to the cluster of the character before them, whatever font has them.
bool joins_previous(char32_t c) {
  // These are zero-width joiners, variation selectors, tag characters, skin tones and the keycap
  // mark. A font of their own would put them in a separate item, and HarfBuzz could no longer join
  // the sequence into one glyph.
  if (c == 0x200D || c == 0x200C || (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xE0020 && c <= 0xE007F) ||
      (c >= 0xE0100 && c <= 0xE01EF) || (c >= 0x1F3FB && c <= 0x1F3FF) || c == 0x20E3)
    return true;
  return is_combining_mark(c);
}

// The character that starts at a byte offset (a glyph's cluster); none past the text.
char32_t char_at(const std::vector<text::Utf8Char>& chars, std::size_t offset) {
  // The characters are in ascending offset order, as the binary search needs. An offset inside a
  // character, such as 1 in a two-byte character at 0, gives 0.
  auto at = std::lower_bound(chars.begin(), chars.end(), offset,
                             [](const text::Utf8Char& c, std::size_t o) { return c.offset < o; });
  return at != chars.end() && at->offset == offset ? at->value : 0;
}

// Compares in order and by length, so the same features listed in another order count as a
// different set.
bool same_features(const std::vector<hb_feature_t>& a, const std::vector<hb_feature_t>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const hb_feature_t& x, const hb_feature_t& y) {
    return x.tag == y.tag && x.value == y.value && x.start == y.start && x.end == y.end;
  });
}

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); }

// Keeps the first entry of a list and drops the encoding and the modifier: "de_DE.UTF-8" becomes
// "de-DE" and "sv:en" becomes "sv". "C.UTF-8" shrinks to "C", which names no language, and gives
// an empty string.
std::string language_tag(std::string value) {
  if (auto colon = value.find(':'); colon != std::string::npos) value.resize(colon);
  if (auto dot = value.find('.'); dot != std::string::npos) value.resize(dot);
  if (auto at = value.find('@'); at != std::string::npos) value.resize(at);
  std::replace(value.begin(), value.end(), '_', '-');
  if (value.empty() || value == "C" || value == "POSIX") return {};
  return value;
}

}  // namespace

std::string locale_from_environment() {
  // The first variable that yields a language wins. One that is unset, empty or set to the C
  // locale passes the choice on to the next.
  for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') continue;
    std::string tag = language_tag(value);
    if (!tag.empty()) return tag;
  }
  return kDefaultLocale;
}

struct LinuxTextSystem::State {
  FT_Library library = nullptr;
  FcConfig* config = nullptr;
  std::string locale;
  hb_language_t language = HB_LANGUAGE_INVALID;
  std::vector<DbFace> faces;
  // Fontconfig answers a fallback query with a file and an index, and this table turns that pair
  // into a database position. Faces given as bytes have no path and are not in it.
  std::map<std::pair<std::string, int>, std::size_t> face_by_file;
  std::unordered_map<std::size_t, std::shared_ptr<ParsedFont>> parsed;
  std::vector<LoadedFont> loaded;
  std::unordered_map<std::size_t, FontId> loaded_by_face;  // first plain loaded font of a face
  // Keyed by the family name as asked for, before aliases are resolved, and by the features in the
  // order given.
  std::map<FamilyKey, std::vector<FontId>> families;
  // An empty value records that no face was found, which saves repeating a costly search for the
  // same character.
  std::unordered_map<char32_t, std::optional<std::size_t>> fallback_faces;
  // An empty value stands for a glyph that could not be rendered, so the failure is remembered
  // too.
  std::unordered_map<GlyphImageKey, std::optional<GlyphImage>, GlyphImageKeyHash> images;
  hb_buffer_t* buffer = nullptr;

  ~State() {
    // Fonts must let go of their faces before the library closes: FT_Done_FreeType destroys faces
    // that are still open, and ParsedFont would then release them a second time.
    loaded.clear();
    parsed.clear();
    if (buffer) hb_buffer_destroy(buffer);
    if (config) FcConfigDestroy(config);
    if (library) FT_Done_FreeType(library);
  }

  // An id must come from this text system; one past the end is reported through fatal instead of
  // being used as an index.
  const LoadedFont& font(FontId id) const {
    if (id.value >= loaded.size()) fatal(fmt::format("font id {} is not a loaded font", id.value));
    return loaded[id.value];
  }

  void add_face(DbFace face) {
    // The size before push_back is the slot the face is about to take. If the same file and index
    // come twice, the first entry stays.
    if (!face.path.empty()) face_by_file.emplace(std::pair{face.path, face.index}, faces.size());
    faces.push_back(std::move(face));
  }

  // Opens a face on first use and shares it afterwards. A face that fails to open gives null and
  // is not remembered, so a later call tries again. The caller must hold the lock exclusively, as
  // this changes the table and uses the shared FreeType library.
  std::shared_ptr<ParsedFont> parse(std::size_t face_index) {
    if (auto it = parsed.find(face_index); it != parsed.end()) return it->second;
    const DbFace& face = faces[face_index];
    auto font = std::make_shared<ParsedFont>();
    FT_Error error = face.bytes ? FT_New_Memory_Face(library, face.bytes->data(), static_cast<FT_Long>(face.bytes->size()),
                                                     face.index, &font->ft)
                                : FT_New_Face(library, face.path.c_str(), face.index, &font->ft);
    if (error != 0) {
      font->ft = nullptr;
      return nullptr;
    }
    // FreeType reads an in-memory face straight from the given buffer without copying it, so the
    // font must share ownership of the bytes.
    font->bytes = face.bytes;
    hb_face_t* hb_face = hb_ft_face_create_referenced(font->ft);
    font->hb = hb_font_create(hb_face);
    hb_face_destroy(hb_face);
    unsigned upem = font->ft->units_per_EM ? font->ft->units_per_EM : 1000;
    // A scale equal to the units per em makes HarfBuzz report positions in font units. With 1000
    // units per em, an advance of 500 at a font size of 16 later becomes 8 pixels in layout_line.
    hb_font_set_scale(font->hb, static_cast<int>(upem), static_cast<int>(upem));
    parsed.emplace(face_index, font);
    return font;
  }

  FontId append_loaded(std::size_t face_index, std::shared_ptr<ParsedFont> font, std::vector<hb_feature_t> features) {
    // Taken before the push, so the id equals the slot the font is about to fill.
    FontId id{loaded.size()};
    bool emoji = faces[face_index].postscript_name == "NotoColorEmoji";
    // Has to be read before the features are moved into the new entry.
    bool plain = features.empty();
    loaded.push_back(LoadedFont{std::move(font), face_index, std::move(features), emoji});
    if (plain) loaded_by_face.try_emplace(face_index, id);
    return id;
  }

  // The loaded font for a fallback face, loading it (without features) on first use.
  std::optional<FontId> loaded_for_face(std::size_t face_index) {
    if (auto it = loaded_by_face.find(face_index); it != loaded_by_face.end()) return it->second;
    // No plain font of this face is registered, but one loaded with features by a family lookup
    // still has the glyph, so it is used instead of loading another.
    for (std::size_t i = 0; i < loaded.size(); ++i)
      if (loaded[i].face == face_index) return FontId{i};
    auto font = parse(face_index);
    if (!font) return std::nullopt;
    return append_loaded(face_index, std::move(font), {});
  }

  // The database face fontconfig prefers for a character no face of the run has.
  std::optional<std::size_t> fallback_face(char32_t c) {
    if (auto it = fallback_faces.find(c); it != fallback_faces.end()) return it->second;
    std::optional<std::size_t> result;
    if (config != nullptr) {
      FcPattern* pattern = FcPatternCreate();
      FcCharSet* set = FcCharSetCreate();
      // The pattern states wishes: coverage of the character, the locale's language and, for
      // emoji, colour. Fontconfig ranks its fonts by them but does not leave out those that fall
      // short.
      FcCharSetAddChar(set, c);
      FcPatternAddCharSet(pattern, FC_CHARSET, set);
      if (!locale.empty()) FcPatternAddString(pattern, FC_LANG, reinterpret_cast<const FcChar8*>(locale.c_str()));
      if (is_emoji_presentation(c)) FcPatternAddBool(pattern, FC_COLOR, FcTrue);
      FcConfigSubstitute(config, pattern, FcMatchPattern);
      FcDefaultSubstitute(pattern);
      FcResult fc_result = FcResultNoMatch;
      // Trimming is off: fontconfig would otherwise drop fonts whose characters are covered by
      // better ranked ones, and a colour font behind a plain one could disappear from the list.
      FcFontSet* sorted = FcFontSort(config, pattern, FcFalse, nullptr, &fc_result);
      if (sorted != nullptr) {
        std::optional<std::size_t> first_plain;
        for (int i = 0; i < sorted->nfont && !result; ++i) {
          FcCharSet* chars = nullptr;
          // Being ranked high does not mean having the character, so coverage is checked for each
          // font. The list is in order of preference, and the first acceptable font ends the loop.
          if (FcPatternGetCharSet(sorted->fonts[i], FC_CHARSET, 0, &chars) != FcResultMatch || !FcCharSetHasChar(chars, c))
            continue;
          FcChar8* file = nullptr;
          int index = 0;
          if (FcPatternGetString(sorted->fonts[i], FC_FILE, 0, &file) != FcResultMatch) continue;
          FcPatternGetInteger(sorted->fonts[i], FC_INDEX, 0, &index);
          auto found = face_by_file.find({reinterpret_cast<const char*>(file), index});
          // Faces taken out of family lookups (no "m") still serve as fallbacks: a colour emoji
          // font has no "m" but is exactly what an emoji needs.
          if (found == face_by_file.end()) continue;
          if (is_emoji_presentation(c) && !faces[found->second].is_color) {
            // For an emoji, the best ranked plain face is held back while the search goes on for a
            // colour one, and it is used if none turns up.
            if (!first_plain) first_plain = found->second;
            continue;
          }
          result = found->second;
        }
        if (!result) result = first_plain;
        // The file names and character sets read in the loop belong to the patterns in this set,
        // so it is released only once a database position has been picked.
        FcFontSetDestroy(sorted);
      }
      FcCharSetDestroy(set);
      FcPatternDestroy(pattern);
    }
    fallback_faces.emplace(c, result);
    return result;
  }

  std::optional<GlyphImage>* glyph_image(const RenderGlyphParams& params);
};

std::shared_ptr<LinuxTextSystem> LinuxTextSystem::create() {
  Options options;
  options.font_directories.emplace_back(kDefaultFontsDirectory);
  return std::make_shared<LinuxTextSystem>(std::move(options));
}

LinuxTextSystem::LinuxTextSystem(Options options) : state_(std::make_unique<State>()) {
  State& s = *state_;
  if (FT_Init_FreeType(&s.library) != 0) fatal("FreeType could not be initialised");
  s.locale = options.locale.empty() ? locale_from_environment() : options.locale;
  s.language = hb_language_from_string(s.locale.c_str(), -1);
  s.buffer = hb_buffer_create();
  if (options.system_fonts) {
    // The process's one configuration: loading the fonts' configuration again for each user
    // (the text system, the font probes of the start) repeats a scan of every font directory.
    s.config = FcInit() ? FcConfigReference(nullptr) : nullptr;
    // The configuration is held through a reference of its own, so the destructor gives back just
    // that and other users keep theirs. Without a configuration, the font directories and
    // add_fonts are the remaining sources, and fallback_face finds nothing.
    if (s.config != nullptr) {
      FcPattern* all = FcPatternCreate();
      // The listed patterns carry just the properties named here, and they are the ones
      // face_from_pattern reads. Dropping one would silently leave its default in every system
      // face.
      FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, FC_POSTSCRIPT_NAME, FC_WEIGHT, FC_WIDTH, FC_SLANT, FC_FILE,
                                              FC_INDEX, FC_COLOR, nullptr);
      FcFontSet* set = FcFontList(s.config, all, objects);
      if (set != nullptr) {
        for (int i = 0; i < set->nfont; ++i)
          if (auto face = face_from_pattern(set->fonts[i])) s.add_face(std::move(*face));
        FcFontSetDestroy(set);
      }
      FcObjectSetDestroy(objects);
      FcPatternDestroy(all);
    }
  }
  std::vector<FontData> files;
  for (const auto& directory : options.font_directories) {
    std::error_code ec;
    std::vector<std::filesystem::path> paths;
    for (const auto& entry : std::filesystem::directory_iterator(directory, ec)) {
      auto ext = entry.path().extension().string();
      if (ext == ".woff" || ext == ".ttf" || ext == ".otf" || ext == ".ttc") paths.push_back(entry.path());
    }
    // Directory iteration has no defined order. Sorting keeps the order of faces in the database,
    // and so the order of match_face's candidates, the same from one start to the next.
    std::sort(paths.begin(), paths.end());
    for (const auto& path : paths) {
      std::error_code size_error;
      auto size = std::filesystem::file_size(path, size_error);
      // Checked before the buffer is allocated, so an oversized file costs no memory.
      if (size_error || size > kMaxFontFileBytes) continue;
      std::ifstream in(path, std::ios::binary);
      std::vector<std::uint8_t> bytes(size);
      // A file that delivers fewer bytes than its reported size fails the read and is left out.
      if (in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size)))
        files.push_back(FontData::from_bytes(std::move(bytes)));
    }
  }
  if (!files.empty()) (void)add_fonts(std::move(files));
}

LinuxTextSystem::~LinuxTextSystem() = default;

std::string LinuxTextSystem::locale() const {
  std::shared_lock guard(lock_);
  return state_->locale;
}

std::string LinuxTextSystem::postscript_name(FontId font) const {
  std::shared_lock guard(lock_);
  return state_->faces[state_->font(font).face].postscript_name;
}

namespace {

using FontBytes = std::shared_ptr<const std::vector<std::uint8_t>>;

// The faces of one font file, read with a FreeType library of the caller's own (one library is
// not to be used by two threads at once).
// A compressed (WOFF) file is decompressed whole each time a face of it is opened: once here and
// again when its family is first asked for, on the thread drawing the first frame. The plain font
// the driver decompressed it into is kept instead, so that every later open only reads tables.
bool is_compressed_font(const FontBytes& bytes) {
  return bytes->size() >= 4 && std::memcmp(bytes->data(), "wOFF", 4) == 0;
}

bool is_plain_font(const unsigned char* data, std::size_t size) {
  // The header of a TrueType or OpenType file takes 12 bytes, so nothing shorter can be one. The
  // signatures accepted below leave out font collections.
  if (data == nullptr || size < 12) return false;
  static constexpr unsigned char kTrueType[4] = {0, 1, 0, 0};
  return std::memcmp(data, kTrueType, 4) == 0 || std::memcmp(data, "OTTO", 4) == 0 || std::memcmp(data, "true", 4) == 0;
}

std::vector<DbFace> faces_of(FT_Library library, FontBytes bytes) {
  std::vector<DbFace> faces;
  FT_Face probe = nullptr;
  // Opens the first face to learn how many the file holds and to reach the stream the driver
  // decompressed. If even that fails, the file adds no faces.
  if (FT_New_Memory_Face(library, bytes->data(), static_cast<FT_Long>(bytes->size()), 0, &probe) != 0) return faces;
  FT_Long count = probe->num_faces;
  // The decompressed stream belongs to the probe, so it is copied before the probe is closed. All
  // faces of the file then share the one plain copy.
  if (is_compressed_font(bytes) && probe->stream != nullptr &&
      is_plain_font(probe->stream->base, probe->stream->size) && probe->stream->size <= kMaxFontFileBytes)
    bytes = std::make_shared<const std::vector<std::uint8_t>>(probe->stream->base, probe->stream->base + probe->stream->size);
  FT_Done_Face(probe);
  for (FT_Long index = 0; index < count; ++index) {
    FT_Face face = nullptr;
    // A face that cannot be opened is skipped; the others keep their own index within the file,
    // which parse needs to open them again.
    if (FT_New_Memory_Face(library, bytes->data(), static_cast<FT_Long>(bytes->size()), index, &face) != 0) continue;
    FcPattern* pattern = FcFreeTypeQueryFace(face, reinterpret_cast<const FcChar8*>(""), static_cast<unsigned>(index), nullptr);
    FT_Done_Face(face);
    if (pattern == nullptr) continue;
    if (auto db_face = face_from_pattern(pattern)) {
      // An empty path keeps add_face from listing the face under a file; parse opens it from the
      // shared bytes instead.
      db_face->path.clear();
      db_face->bytes = bytes;
      db_face->index = static_cast<int>(index);
      faces.push_back(std::move(*db_face));
    }
    FcPatternDestroy(pattern);
  }
  return faces;
}

// Reading a face's names and coverage decompresses and walks the whole file: tens of
// milliseconds for the bundled fonts at every start, so the files are read side by side.
constexpr std::size_t kMaxFontReaders = 8;

std::vector<std::vector<DbFace>> read_faces(const std::vector<FontBytes>& files) {
  std::vector<std::vector<DbFace>> faces(files.size());
  // hardware_concurrency may report 0, which counts as one reader. With no files the minimum is 0,
  // and then no share is read at all.
  const std::size_t readers =
      std::min({files.size(), kMaxFontReaders, std::max<std::size_t>(std::thread::hardware_concurrency(), 1)});
  // A reader takes every readers-th file: with 3 readers and 7 files, reader 0 reads files 0, 3
  // and 6. Each result slot is written by one thread, so no lock is needed and the results stay in
  // file order.
  auto read_share = [&](std::size_t first) {
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) != 0) return;
    for (std::size_t i = first; i < files.size(); i += readers) faces[i] = faces_of(library, files[i]);
    FT_Done_FreeType(library);
    // What the decompressed files took of a reader's allocation arena is handed back; the arena
    // would keep it resident for the life of the process.
    if (first > 0) ::malloc_trim(0);
  };
  std::vector<std::thread> others;
  for (std::size_t r = 1; r < readers; ++r)
    others.emplace_back([&, r] {
      halvo::set_current_thread_name("glaze-fonts");
      read_share(r);
    });
  // The calling thread reads the first share itself, so 8 readers start 7 extra threads.
  if (readers > 0) read_share(0);
  // The readers work on the local result and the caller's files by reference, so they must finish
  // before this function returns.
  for (std::thread& t : others) t.join();
  return faces;
}

}  // namespace

halvo::Status LinuxTextSystem::add_fonts(std::vector<FontData> fonts) {
  std::vector<FontBytes> files;
  files.reserve(fonts.size());
  // Owned bytes are shared. Borrowed ones are copied, because a face reads from its bytes for as
  // long as it is open, which may be long after this call.
  for (auto& data : fonts)
    files.push_back(data.owned ? data.owned
                               : std::make_shared<const std::vector<std::uint8_t>>(data.borrowed.begin(), data.borrowed.end()));
  // The files are read before the lock is taken, so other threads can go on laying out text; only
  // appending the faces needs exclusive access.
  std::vector<std::vector<DbFace>> faces = read_faces(files);
  std::unique_lock guard(lock_);
  State& s = *state_;
  // Added in the order given, whichever reader finished first.
  for (auto& file_faces : faces)
    for (DbFace& face : file_faces) s.add_face(std::move(face));
  return {};
}

std::vector<std::string> LinuxTextSystem::all_font_names() const {
  std::vector<std::string> names;
  {
    std::shared_lock guard(lock_);
    for (const auto& face : state_->faces)
      if (!face.removed && !face.families.empty()) names.push_back(face.families.front());
  }
  // std::unique drops neighbouring duplicates only, so the names have to be sorted first.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

// The first request for a family with given features loads every usable face of that family and
// caches the ids. Weight and style are not part of the key; they are matched against the cached
// faces on each call.
halvo::Result<FontId> LinuxTextSystem::font_id(const Font& font) {
  std::unique_lock guard(lock_);
  State& s = *state_;
  FamilyKey key{font.family.to_string(), font.features.tags ? *font.features.tags
                                                            : std::vector<std::pair<std::string, std::uint32_t>>{}};
  auto cached = s.families.find(key);
  if (cached == s.families.end()) {
    std::string name = resolve_family_alias(font.family.view());
    std::vector<hb_feature_t> features;
    for (const auto& [tag, value] : key.second) {
      // OpenType tags have four characters. Another length fails the request before a face is
      // loaded and before anything is cached.
      if (tag.size() != 4) return halvo::fail(kIncorrectFeatureFlagFormat);
      features.push_back(hb_feature_t{HB_TAG(tag[0], tag[1], tag[2], tag[3]), value, HB_FEATURE_GLOBAL_START,
                                      HB_FEATURE_GLOBAL_END});
    }
    std::vector<FontId> ids;
    for (std::size_t i = 0; i < s.faces.size(); ++i) {
      DbFace& face = s.faces[i];
      if (face.removed || std::find(face.families.begin(), face.families.end(), name) == face.families.end()) continue;
      auto parsed = s.parse(i);
      // One unreadable face fails the whole request. Fonts appended for earlier faces keep their
      // ids, and since the family is not cached, the next call goes through the faces again and
      // finds those fonts already loaded.
      if (!parsed) return halvo::fail(kCouldNotLoadFont);
      hb_codepoint_t m = 0;
      // A face without an "m" is taken as unfit for running text and leaves family lookups, except
      // for the icon font named below, which is asked for by family all the same.
      if (!hb_font_get_nominal_glyph(parsed->hb, 'm', &m) || m == 0) {
        if (face.postscript_name != "SegoeFluentIcons" && face.postscript_name != "Segoe Fluent Icons") {
          face.removed = true;
          continue;
        }
      }
      // A face already loaded with the same features keeps its identity, so that an alias and
      // the family it names give one FontId.
      std::optional<FontId> existing;
      for (std::size_t l = 0; l < s.loaded.size() && !existing; ++l)
        if (s.loaded[l].face == i && same_features(s.loaded[l].features, features)) existing = FontId{l};
      // The features are copied, since the next face of the family needs them as well.
      ids.push_back(existing ? *existing : s.append_loaded(i, std::move(parsed), features));
    }
    cached = s.families.emplace(std::move(key), std::move(ids)).first;
  }
  std::vector<FaceProperties> candidates;
  for (FontId id : cached->second) candidates.push_back(s.faces[s.loaded[id.value].face].properties);
  // The candidates stand in the same order as the cached ids, so the picked position is valid in
  // both lists.
  auto picked = match_face(candidates, FaceProperties{font.weight, font.style, 1.0f});
  if (!picked) return halvo::fail(kNoMatchingFont);
  return cached->second[*picked];
}

FontMetrics LinuxTextSystem::font_metrics(FontId id) const {
  std::shared_lock guard(lock_);
  FT_Face face = state_->font(id).font->ft;
  FontMetrics metrics;
  metrics.units_per_em = face->units_per_EM;
  metrics.ascent = face->ascender;
  // FreeType counts the descender as negative below the baseline; the sign is turned, so -200
  // becomes 200.
  metrics.descent = -static_cast<float>(face->descender);
  // The height runs from baseline to baseline, and what ascent and descent do not use is the gap:
  // 1200 - 900 + (-200) = 100.
  metrics.line_gap = static_cast<float>(face->height - face->ascender + face->descender);
  metrics.underline_position = face->underline_position;
  metrics.underline_thickness = face->underline_thickness;
  // Older OS/2 tables carry no cap or x height; HarfBuzz then measures the glyphs.
  hb_font_t* hb = state_->font(id).font->hb;
  // HarfBuzz answers in the scale set by parse, so these two heights are in font units like the
  // values above.
  hb_position_t position = 0;
  hb_ot_metrics_get_position_with_fallback(hb, HB_OT_METRICS_TAG_CAP_HEIGHT, &position);
  metrics.cap_height = static_cast<float>(position);
  hb_ot_metrics_get_position_with_fallback(hb, HB_OT_METRICS_TAG_X_HEIGHT, &position);
  metrics.x_height = static_cast<float>(position);
  metrics.bounding_box = {{0, 0},
                          {static_cast<float>(face->max_advance_width),
                           static_cast<float>(face->ascender + face->descender)}};
  return metrics;
}

// Advances are in font units, because parse set the HarfBuzz scale to the units per em; no font
// size is applied.
halvo::Result<Size<float>> LinuxTextSystem::advance(FontId id, GlyphId glyph) const {
  std::shared_lock guard(lock_);
  hb_font_t* font = state_->font(id).font->hb;
  return Size<float>{static_cast<float>(hb_font_get_glyph_h_advance(font, glyph)),
                     static_cast<float>(hb_font_get_glyph_v_advance(font, glyph))};
}

// Takes no lock of its own, because advance does and one thread must not lock a shared mutex
// twice. The bounds are the advance box from the origin, not the extent of the ink.
halvo::Result<Bounds<float>> LinuxTextSystem::typographic_bounds(FontId id, GlyphId glyph) const {
  auto size = HALVO_TRY(advance(id, glyph));
  return Bounds<float>{{0, 0}, size};
}

std::optional<GlyphId> LinuxTextSystem::glyph_for_char(FontId id, char32_t character) const {
  std::shared_lock guard(lock_);
  hb_codepoint_t glyph = 0;
  // Glyph 0 is the missing-glyph shape, so it counts as having no glyph.
  if (!hb_font_get_nominal_glyph(state_->font(id).font->hb, character, &glyph) || glyph == 0) return std::nullopt;
  return glyph;
}

namespace {

// Scales a premultiplied BGRA bitmap by area averaging (down) or bilinear sampling (up).
std::vector<std::uint8_t> scale_bgra(const std::uint8_t* src, int sw, int sh, int pitch, int dw, int dh) {
  // Both target sizes must be above zero, since they divide the source sizes. The values are
  // premultiplied, so averaging does not let the colour of transparent pixels bleed in.
  std::vector<std::uint8_t> out(static_cast<std::size_t>(dw) * dh * 4);
  double fx = static_cast<double>(sw) / dw;
  double fy = static_cast<double>(sh) / dh;
  for (int y = 0; y < dh; ++y) {
    // A target pixel covers the source rows from y0 to y1, and each row weighs as much as it
    // overlaps. Going from 3 rows to 2, the first pixel covers 0 to 1.5: row 0 in full and row 1
    // by half.
    double y0 = y * fy, y1 = (y + 1) * fy;
    for (int x = 0; x < dw; ++x) {
      double x0 = x * fx, x1 = (x + 1) * fx;
      double acc[4] = {0, 0, 0, 0};
      double area = 0;
      // Averaging needs both axes to shrink or keep their size; if either grows, both are sampled
      // bilinearly.
      if (fx >= 1 && fy >= 1) {
        for (int sy = static_cast<int>(y0); sy < std::min(sh, static_cast<int>(std::ceil(y1))); ++sy) {
          double wy = std::min<double>(sy + 1, y1) - std::max<double>(sy, y0);
          for (int sx = static_cast<int>(x0); sx < std::min(sw, static_cast<int>(std::ceil(x1))); ++sx) {
            double w = wy * (std::min<double>(sx + 1, x1) - std::max<double>(sx, x0));
            const std::uint8_t* p = src + static_cast<std::ptrdiff_t>(sy) * pitch + sx * 4;
            for (int c = 0; c < 4; ++c) acc[c] += p[c] * w;
            area += w;
          }
        }
      } else {
        // The half-pixel shifts line up pixel centres. Going from 2 columns to 4, column 1 samples
        // at 1.5 * 0.5 - 0.5 = 0.25, which is 75% of the first source column and 25% of the
        // second. Clamping repeats the edge pixels.
        double cx = std::clamp((x + 0.5) * fx - 0.5, 0.0, sw - 1.0);
        double cy = std::clamp((y + 0.5) * fy - 0.5, 0.0, sh - 1.0);
        int ix = static_cast<int>(cx), iy = static_cast<int>(cy);
        int jx = std::min(ix + 1, sw - 1), jy = std::min(iy + 1, sh - 1);
        double ax = cx - ix, ay = cy - iy;
        const std::uint8_t* p00 = src + static_cast<std::ptrdiff_t>(iy) * pitch + ix * 4;
        const std::uint8_t* p10 = src + static_cast<std::ptrdiff_t>(iy) * pitch + jx * 4;
        const std::uint8_t* p01 = src + static_cast<std::ptrdiff_t>(jy) * pitch + ix * 4;
        const std::uint8_t* p11 = src + static_cast<std::ptrdiff_t>(jy) * pitch + jx * 4;
        for (int c = 0; c < 4; ++c)
          acc[c] = (p00[c] * (1 - ax) + p10[c] * ax) * (1 - ay) + (p01[c] * (1 - ax) + p11[c] * ax) * ay;
        area = 1;
      }
      // Adding 0.5 rounds to the nearest value instead of cutting off the fraction.
      for (int c = 0; c < 4; ++c)
        out[(static_cast<std::size_t>(y) * dw + x) * 4 + c] =
            static_cast<std::uint8_t>(std::clamp(area > 0 ? acc[c] / area + 0.5 : 0.0, 0.0, 255.0));
    }
  }
  return out;
}

// Renders one glyph at a size in device pixels, giving no image on a FreeType error. It changes
// the size and glyph slot of a face that other loaded fonts may share, so the caller needs
// exclusive use of it.
std::optional<GlyphImage> render_glyph(FT_Face face, GlyphId glyph, float device_size, float offset_x, float offset_y,
                                       bool color) {
  GlyphImage image;
  bool strikes_only = !FT_IS_SCALABLE(face) && face->num_fixed_sizes > 0;
  float strike_scale = 1;
  if (strikes_only) {
    // Colour emoji fonts carry fixed bitmap strikes: take the nearest strike at or above the
    // wanted size (else the largest) and scale its bitmap to the device size ourselves.
    int best = 0;
    for (int i = 0; i < face->num_fixed_sizes; ++i) {
      float ppem = face->available_sizes[i].y_ppem / 64.0f;
      float best_ppem = face->available_sizes[best].y_ppem / 64.0f;
      // Strike sizes are in 64ths of a pixel. With strikes of 32, 64 and 128, a wanted size of 40
      // picks 64, and 200 picks 128, the largest there is.
      bool fits = ppem >= device_size, best_fits = best_ppem >= device_size;
      if ((fits && (!best_fits || ppem < best_ppem)) || (!fits && !best_fits && ppem > best_ppem)) best = i;
    }
    if (FT_Select_Size(face, best) != 0) return std::nullopt;
    // A strike of 128 for a wanted size of 32 gives 0.25, so a bitmap 136 wide ends up 34 wide,
    // and its left and top offsets shrink alike.
    strike_scale = device_size / (face->available_sizes[best].y_ppem / 64.0f);
    // Strikes are drawn without the subpixel offset, so the transform is cleared here.
    FT_Set_Transform(face, nullptr, nullptr);
  } else {
    // FreeType takes sizes in 64ths of a point, and at 72 dpi a point is a pixel, so 13.5 px is
    // passed as 864.
    if (FT_Set_Char_Size(face, 0, static_cast<FT_F26Dot6>(std::lround(device_size * 64)), 72, 72) != 0) return std::nullopt;
    // FreeType's y axis points up while the offset's points down, hence the sign. A quarter of a
    // pixel is 16 units.
    FT_Vector delta{static_cast<FT_Pos>(std::lround(offset_x * 64)), static_cast<FT_Pos>(std::lround(-offset_y * 64))};
    FT_Set_Transform(face, nullptr, &delta);
  }
  // Hinting would snap outlines to whole pixels and so undo the subpixel offset.
  FT_Int32 flags = FT_LOAD_NO_HINTING | (color || strikes_only ? FT_LOAD_COLOR : 0);
  FT_Error error = FT_Load_Glyph(face, glyph, flags);
  if (error == 0) error = FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL);
  // The transform stays with the face until it is changed, so it is reset before the error check
  // and a failed glyph leaves none behind.
  FT_Set_Transform(face, nullptr, nullptr);
  if (error != 0) return std::nullopt;
  const FT_Bitmap& bitmap = face->glyph->bitmap;
  int width = static_cast<int>(bitmap.width), rows = static_cast<int>(bitmap.rows);
  image.left = face->glyph->bitmap_left;
  image.top = face->glyph->bitmap_top;
  if (bitmap.pixel_mode == FT_PIXEL_MODE_BGRA) {
    image.color = true;
    if (strike_scale != 1 && width > 0 && rows > 0) {
      // A tiny glyph keeps at least one pixel each way, which scale_bgra also needs for its
      // divisions.
      int dw = std::max(1, static_cast<int>(std::lround(width * strike_scale)));
      int dh = std::max(1, static_cast<int>(std::lround(rows * strike_scale)));
      image.bytes = scale_bgra(bitmap.buffer, width, rows, bitmap.pitch, dw, dh);
      image.left = static_cast<int>(std::lround(image.left * strike_scale));
      image.top = static_cast<int>(std::lround(image.top * strike_scale));
      width = dw;
      rows = dh;
    } else {
      image.bytes.resize(static_cast<std::size_t>(width) * rows * 4);
      // Rows are copied one at a time, because FreeType's row pitch may include padding that the
      // stored image does not have.
      for (int y = 0; y < rows; ++y)
        std::memcpy(image.bytes.data() + static_cast<std::size_t>(y) * width * 4,
                    bitmap.buffer + static_cast<std::ptrdiff_t>(y) * bitmap.pitch, static_cast<std::size_t>(width) * 4);
    }
  } else {
    image.bytes.resize(static_cast<std::size_t>(width) * rows);
    for (int y = 0; y < rows; ++y) {
      const std::uint8_t* row = bitmap.buffer + static_cast<std::ptrdiff_t>(y) * bitmap.pitch;
      for (int x = 0; x < width; ++x) {
        // A monochrome bitmap packs eight pixels into a byte with the leftmost in the highest bit:
        // x = 10 reads bit 5 of byte 1. Each bit becomes 0 or 255, so both kinds end up as
        // coverage.
        std::uint8_t v = bitmap.pixel_mode == FT_PIXEL_MODE_MONO ? ((row[x >> 3] >> (7 - (x & 7))) & 1) * 255 : row[x];
        image.bytes[static_cast<std::size_t>(y) * width + x] = v;
      }
    }
  }
  image.width = width;
  image.height = rows;
  return image;
}

}  // namespace

// Renders a glyph on its first request and keeps the outcome. The pointer remains valid as the
// cache grows, since an unordered_map does not move its elements and no entry is erased here. The
// caller must hold the lock exclusively.
std::optional<GlyphImage>* LinuxTextSystem::State::glyph_image(const RenderGlyphParams& params) {
  const LoadedFont& loaded_font = font(font_of(params));
  float device_size = params.font_size * params.scale_factor;
  // The variant counts quarters of a device pixel, so the offset is in device pixels already.
  float offset_x = static_cast<float>(params.subpixel_variant.x) / kSubpixelVariantsX;
  float offset_y = static_cast<float>(params.subpixel_variant.y) / kSubpixelVariantsY;
  GlyphImageKey key{params.font_id, params.glyph_id, float_bits(device_size), params.subpixel_variant.x,
                    params.subpixel_variant.y};
  auto it = images.find(key);
  if (it == images.end())
    it = images.emplace(key, render_glyph(loaded_font.font->ft, params.glyph_id, device_size, offset_x, offset_y,
                                          params.is_emoji))
             .first;
  return &it->second;
}

static std::string describe(const RenderGlyphParams& p) {
  return fmt::format("RenderGlyphParams {{ font_id: {}, glyph_id: {}, font_size: {}, subpixel_variant: ({}, {}), "
                     "scale_factor: {}, is_emoji: {} }}",
                     p.font_id, p.glyph_id, p.font_size, p.subpixel_variant.x, p.subpixel_variant.y,
                     p.scale_factor, p.is_emoji);
}

halvo::Result<Bounds<int>> LinuxTextSystem::glyph_raster_bounds(const RenderGlyphParams& params) {
  std::unique_lock guard(lock_);
  auto* image = state_->glyph_image(params);
  if (!image->has_value())
    return halvo::fail(fmt::format("no image for {} in font {}", describe(params),
                                   state_->faces[state_->font(font_of(params)).face].postscript_name));
  const GlyphImage& g = **image;
  // The image counts its top upwards from the baseline, while the bounds grow downwards: a top of
  // 12 gives an origin y of -12.
  return Bounds<int>{{g.left, -g.top}, {g.width, g.height}};
}

halvo::Result<RasterizedGlyph> LinuxTextSystem::rasterize_glyph(const RenderGlyphParams& params,
                                                               const Bounds<int>& raster_bounds) {
  // A glyph without ink, such as a space, has empty bounds and nothing to rasterize.
  if (raster_bounds.size.width == 0 || raster_bounds.size.height == 0) return halvo::fail(kGlyphBoundsEmpty);
  // The size returned is the caller's and the bytes are the cached image's, so the bounds should
  // come from glyph_raster_bounds for the same parameters.
  std::unique_lock guard(lock_);
  auto* image = state_->glyph_image(params);
  if (!image->has_value())
    return halvo::fail(fmt::format("no image for {} in font {}", describe(params),
                                   state_->faces[state_->font(font_of(params)).face].postscript_name));
  // FreeType hands colour glyphs over as BGRA already, which is the atlas's byte order.
  return RasterizedGlyph{raster_bounds.size, (*image)->bytes};
}

// Chooses a font for each character, finds the bidirectional levels, groups characters into items,
// puts the items in visual order and shapes them one by one. The lock is exclusive because the
// shaping buffer is shared and a fallback may load a font. An empty text with font runs still gets
// its ascent and descent from their fonts.
LineLayout LinuxTextSystem::layout_line(std::string_view text, float font_size, const std::vector<FontRun>& runs) {
  std::unique_lock guard(lock_);
  State& s = *state_;
  LineLayout layout;
  layout.font_size = font_size;
  layout.len = text.size();

  // Characters with their byte offsets and the font each one is shaped with.
  // Without a font run there is no font to shape with.
  if (runs.empty()) return layout;
  std::vector<text::Utf8Char> chars;
  text::for_each_char(text, [&](const text::Utf8Char& c) { chars.push_back(c); });
  std::vector<FontId> char_fonts(chars.size());
  std::vector<FontId> used_fonts;
  auto note_used = [&](FontId id) {
    if (std::find(used_fonts.begin(), used_fonts.end(), id) == used_fonts.end()) used_fonts.push_back(id);
  };
  {
    std::size_t run_ix = 0, run_end = runs[0].len;
    for (std::size_t i = 0; i < chars.size(); ++i) {
      // Run lengths are in bytes: after a run of 3, the character at offset 3 belongs to the next
      // one. The loop steps over empty runs, and characters past the last run's end keep its font.
      while (run_ix + 1 < runs.size() && chars[i].offset >= run_end) {
        ++run_ix;
        run_end += runs[run_ix].len;
      }
      FontId run_font = runs[run_ix].font_id;
      // Noted even if a fallback font ends up drawing the character, so the run's own font still
      // counts towards the line's ascent and descent.
      note_used(run_font);
      char32_t c = chars[i].value;
      FontId chosen = run_font;
      hb_codepoint_t glyph = 0;
      if (i > 0 && joins_previous(c)) {
        chosen = char_fonts[i - 1];
      } else if (!is_control(c) && !(hb_font_get_nominal_glyph(s.font(run_font).font->hb, c, &glyph) && glyph != 0)) {
        // Keep a fallback face going across a stretch of characters it has.
        FontId previous = i > 0 ? char_fonts[i - 1] : run_font;
        // Each change of font starts a new item, so staying with the earlier fallback also keeps
        // the stretch in one shaping call. Emoji are left to fallback_face, which looks for a
        // colour face.
        if (previous != run_font && hb_font_get_nominal_glyph(s.font(previous).font->hb, c, &glyph) && glyph != 0 &&
            !is_emoji_presentation(c)) {
          chosen = previous;
        } else if (auto face = s.fallback_face(c)) {
          // If no face is found or it cannot be loaded, the run's font stays chosen and shows its
          // missing-glyph shape.
          if (auto id = s.loaded_for_face(*face)) chosen = *id;
        }
      }
      char_fonts[i] = chosen;
    }
  }
  if (chars.empty()) {
    for (const auto& run : runs) note_used(run.font_id);
  }

  // Bidirectional levels of the characters (the paragraph direction from its first strong one).
  std::vector<FriBidiLevel> levels(chars.size(), 0);
  // A line without right-to-left characters skips FriBidi: its levels stay 0 and its items keep
  // their logical order.
  bool any_rtl = false;
  for (const auto& c : chars)
    if (fribidi_get_bidi_type(c.value) & FRIBIDI_MASK_RTL) any_rtl = true;
  if (any_rtl) {
    std::vector<FriBidiChar> codepoints(chars.size());
    for (std::size_t i = 0; i < chars.size(); ++i) codepoints[i] = chars[i].value;
    auto n = static_cast<FriBidiStrIndex>(chars.size());
    std::vector<FriBidiCharType> types(chars.size());
    std::vector<FriBidiBracketType> brackets(chars.size());
    fribidi_get_bidi_types(codepoints.data(), n, types.data());
    fribidi_get_bracket_types(codepoints.data(), n, types.data(), brackets.data());
    // The reordering call below gets no text and no index map, so what it changes is the levels:
    // white space at the end of the line goes back to the paragraph's level.
    FriBidiParType direction = FRIBIDI_PAR_ON;
    // Either step failing (it allocates) leaves levels half made: the line is then laid out
    // left to right, as text without any right-to-left character is.
    if (fribidi_get_par_embedding_levels_ex(types.data(), brackets.data(), n, &direction, levels.data()) == 0 ||
        fribidi_reorder_line(FRIBIDI_FLAGS_DEFAULT, types.data(), n, 0, direction, levels.data(), nullptr, nullptr) == 0) {
      std::fill(levels.begin(), levels.end(), 0);
    }
  }

  // Items: logical stretches of one level and one font.
  struct Item {
    std::size_t first, last;  // character range [first, last)
    FriBidiLevel level;
    FontId font;
  };
  std::vector<Item> items;
  for (std::size_t i = 0; i < chars.size(); ++i) {
    // One shaping call takes one font and one direction, so a change in either must start a new
    // item.
    if (!items.empty() && items.back().level == levels[i] && items.back().font == char_fonts[i]) {
      items.back().last = i + 1;
    } else {
      items.push_back(Item{i, i + 1, levels[i], char_fonts[i]});
    }
  }
  // Visual order of the items: reverse every stretch at or above each odd level, highest first.
  std::vector<std::size_t> order(items.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  if (any_rtl && !items.empty()) {
    FriBidiLevel highest = 0, lowest_odd = 255;
    for (const auto& item : items) {
      highest = std::max(highest, item.level);
      if (item.level % 2 == 1) lowest_odd = std::min(lowest_odd, item.level);
    }
    // Items with levels 0, 1, 2, 1 come out as 0, 3, 2, 1: level 2 reverses the third item alone,
    // then level 1 reverses the last three together. With no odd level, the lower limit stays at
    // 255 and no round runs.
    for (int level = highest; level >= lowest_odd && level > 0; --level) {
      for (std::size_t i = 0; i < order.size();) {
        if (items[order[i]].level < level) {
          ++i;
          continue;
        }
        std::size_t j = i;
        while (j < order.size() && items[order[j]].level >= level) ++j;
        std::reverse(order.begin() + static_cast<std::ptrdiff_t>(i), order.begin() + static_cast<std::ptrdiff_t>(j));
        i = j;
      }
    }
  }

  float x = 0;
  for (std::size_t item_ix : order) {
    const Item& item = items[item_ix];
    const LoadedFont& loaded_font = s.font(item.font);
    note_used(item.font);
    hb_buffer_t* buffer = s.buffer;
    // One buffer serves every item, so the last item's characters must go. Clearing also resets
    // the direction and language, which is why they are set again each time.
    hb_buffer_clear_contents(buffer);
    // A character's byte offset is passed as its cluster, so each glyph comes back with the text
    // index it belongs to and needs no further mapping.
    for (std::size_t i = item.first; i < item.last; ++i)
      hb_buffer_add(buffer, chars[i].value, static_cast<unsigned>(chars[i].offset));
    hb_buffer_set_content_type(buffer, HB_BUFFER_CONTENT_TYPE_UNICODE);
    hb_buffer_set_direction(buffer, item.level % 2 == 1 ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
    hb_buffer_set_language(buffer, s.language);
    // Fills in just what is still unset, here the script, and leaves the direction and language
    // chosen above.
    hb_buffer_guess_segment_properties(buffer);
    hb_shape(loaded_font.font->hb, buffer, loaded_font.features.data(), static_cast<unsigned>(loaded_font.features.size()));
    unsigned count = 0;
    hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer, &count);
    hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(buffer, &count);
    // The divisor must match the scale given to HarfBuzz in parse, including the 1000 used for a
    // face that states no units per em.
    float scale = font_size / static_cast<float>(loaded_font.font->ft->units_per_EM ? loaded_font.font->ft->units_per_EM : 1000);
    // The correction below applies to left-to-right text, where a large negative offset reaches
    // back over the letter before. With an advance of 8, an offset of -8 is dropped, while -2 is
    // within half the advance and stays.
    const bool left_to_right = item.level % 2 == 0;
    for (unsigned g = 0; g < count; ++g) {
      float advance = static_cast<float>(positions[g].x_advance) * scale;
      // This glyph of the emoji font is left out of the layout, but its advance still counts, so
      // the glyphs after it keep their places.
      if (loaded_font.is_emoji && infos[g].codepoint == 3) {
        x += advance;
        continue;
      }
      float dx = static_cast<float>(positions[g].x_offset) * scale;
      // HarfBuzz offsets point up and the layout's y points down, hence the sign.
      float dy = -static_cast<float>(positions[g].y_offset) * scale;
      // IBM Plex Sans attaches the spacing backtick to the letter before it as if it were an
      // accent: it was drawn over that letter with an empty gap after it. A character that is not a
      // combining mark keeps its own place.
      if (left_to_right && advance > 0 && dx < -advance / 2 && !is_combining_mark(char_at(chars, infos[g].cluster)))
        dx = dy = 0;
      ShapedGlyph glyph{infos[g].codepoint, {x + dx, dy}, infos[g].cluster, loaded_font.is_emoji};
      // Runs follow the font alone, so neighbouring items of different direction in one font share
      // a run, and the glyph indices within it may go down as well as up.
      if (layout.runs.empty() || layout.runs.back().font_id != item.font) layout.runs.push_back(ShapedRun{item.font, {}});
      layout.runs.back().glyphs.push_back(glyph);
      // The pen moves by the advance only; an offset shifts its own glyph and not the ones after
      // it.
      x += advance;
    }
  }
  layout.width = x;
  // The tallest ascent and deepest descent among the fonts noted above decide, so one fallback
  // character can make the line taller.
  for (FontId id : used_fonts) {
    FT_Face face = s.font(id).font->ft;
    float scale = font_size / static_cast<float>(face->units_per_EM ? face->units_per_EM : 1000);
    layout.ascent = std::max(layout.ascent, static_cast<float>(face->ascender) * scale);
    layout.descent = std::max(layout.descent, -static_cast<float>(face->descender) * scale);
  }
  return layout;
}

}  // namespace glaze
