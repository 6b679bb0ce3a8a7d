#include "platform/user_catalogues/quicklink_dates.h"

#include <dlfcn.h>

#include <charconv>
#include <limits>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "foundation/utf8.h"
#include "platform/icu_symbols/icu_symbols.h"

namespace halvo::quicklink_dates {

namespace {

using Kind = quicklink_template::PlaceholderKind;
using Status = std::int32_t;
using UChar = char16_t;

constexpr std::int32_t kMedium = 2;
constexpr std::int32_t kShort = 3;
constexpr std::int32_t kNone = -1;
constexpr std::int32_t kPattern = -2;
constexpr std::int32_t kYear = 1;
constexpr std::int32_t kMonth = 2;
constexpr std::int32_t kDate = 5;
constexpr std::int32_t kHourOfDay = 11;
constexpr std::int32_t kMinute = 12;
constexpr Status kBufferOverflow = 15;

using UdatOpen = void* (*)(std::int32_t, std::int32_t, const char*, const UChar*, std::int32_t, const UChar*,
                           std::int32_t, Status*);
using UdatClose = void (*)(void*);
using UdatFormat = std::int32_t (*)(const void*, double, UChar*, std::int32_t, void*, Status*);
using UcalOpen = void* (*)(const UChar*, std::int32_t, const char*, std::int32_t, Status*);
using UcalClose = void (*)(void*);
using UcalSetMillis = void (*)(void*, double, Status*);
using UcalGetMillis = double (*)(const void*, Status*);
using UcalAdd = void (*)(void*, std::int32_t, std::int32_t, Status*);

struct Binding {
  UdatOpen udat_open = nullptr;
  UdatClose udat_close = nullptr;
  UdatFormat udat_format = nullptr;
  UcalOpen ucal_open = nullptr;
  UcalClose ucal_close = nullptr;
  UcalSetMillis ucal_set_millis = nullptr;
  UcalGetMillis ucal_get_millis = nullptr;
  UcalAdd ucal_add = nullptr;
  void* library = nullptr;
};

std::expected<Binding, std::string> load_icu() {
  void* library = ::dlopen("libicui18n.so", RTLD_LAZY | RTLD_LOCAL);
  for (int version = 99; !library && version >= 40; --version)
    library = ::dlopen(fmt::format("libicui18n.so.{}", version).c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (!library) return std::unexpected(std::string("The native ICU date/calendar library is unavailable."));
  std::optional<std::string> suffix;
  if (icu::resolve_symbol(library, "udat_open")) suffix = "";
  for (int version = 99; !suffix && version >= 40; --version) suffix = icu::versioned_suffix(library, version);
  if (!suffix) {
    ::dlclose(library);
    return std::unexpected(std::string("The installed ICU date/calendar ABI could not be resolved."));
  }
  Binding b;
  b.library = library;
  b.udat_open = reinterpret_cast<UdatOpen>(*icu::resolve_symbol(library, "udat_open" + *suffix));
  std::string missing;
  auto take = [&]<typename F>(F& slot, const char* name) {
    if (!missing.empty()) return;
    auto address = icu::resolve_symbol(library, name + *suffix);
    if (!address) missing = name;
    else slot = reinterpret_cast<F>(*address);
  };
  take(b.udat_close, "udat_close");
  take(b.udat_format, "udat_format");
  take(b.ucal_open, "ucal_open");
  take(b.ucal_close, "ucal_close");
  take(b.ucal_set_millis, "ucal_setMillis");
  take(b.ucal_get_millis, "ucal_getMillis");
  take(b.ucal_add, "ucal_add");
  if (!missing.empty()) {
    ::dlclose(library);
    return std::unexpected(fmt::format("Native ICU function {} is unavailable.", missing));
  }
  return b;
}

const std::expected<Binding, std::string>& binding() {
  static const std::expected<Binding, std::string> loaded = load_icu();
  return loaded;
}

std::expected<std::optional<std::u16string>, std::string> to_utf16(const std::string* text) {
  if (!text) return std::optional<std::u16string>{};
  std::u16string out;
  const auto* p = reinterpret_cast<const unsigned char*>(text->data());
  const auto* end = p + text->size();
  while (p < end) {
    char32_t c = *p;
    int extra = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
    if (extra) c &= (0x3F >> extra);
    ++p;
    for (int i = 0; i < extra && p < end; ++i, ++p) c = (c << 6) | (*p & 0x3F);
    if (c >= 0x10000) {
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
    if (out.size() >= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
      return std::unexpected(std::string("Native date format is too large."));
  }
  return std::optional<std::u16string>(std::move(out));
}

std::expected<std::string, std::string> from_utf16(const char16_t* units, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    char32_t c = units[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= count || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF)
        return std::unexpected(std::string("The native date result is invalid UTF-16."));
      c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00);
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return std::unexpected(std::string("The native date result is invalid UTF-16."));
    }
    append_utf8(out, c);
  }
  return out;
}

// The unit's calendar field, or none for any other letter.
std::optional<std::int32_t> unit_field(char unit) {
  switch (unit) {
    case 'y': return kYear;
    case 'M': return kMonth;
    case 'd': return kDate;
    case 'h': return kHourOfDay;
    case 'm': return kMinute;
    default: return std::nullopt;
  }
}

const std::string* find(const std::map<std::string, std::string>& attributes, const char* key) {
  auto it = attributes.find(key);
  return it == attributes.end() ? nullptr : &it->second;
}

}  // namespace

std::expected<void, std::string> check_status(std::int32_t status, std::string_view step) {
  if (status <= 0) return {};
  return std::unexpected(fmt::format("Native date {} failed (ICU {}).", step, status));
}

std::expected<std::string, std::string> format_placeholder(const quicklink_template::ExpansionInputs& inputs, Kind kind,
                                                           const std::map<std::string, std::string>& attributes) {
  const auto& loaded = binding();
  if (!loaded) return std::unexpected(loaded.error());
  const Binding& icu = *loaded;
  auto zone = to_utf16(inputs.time_zone.empty() ? nullptr : &inputs.time_zone);
  if (!zone) return std::unexpected(zone.error());
  const UChar* zone_units = *zone ? (*zone)->data() : nullptr;
  const auto zone_length = static_cast<std::int32_t>(*zone ? (*zone)->size() : 0);

  Status status = 0;
  void* calendar = icu.ucal_open(zone_units, zone_length, nullptr, 0, &status);
  if (!calendar) return std::unexpected(fmt::format("The native calendar could not be opened (ICU {}).", status));
  struct CloseCalendar {
    const Binding& icu;
    void* calendar;
    ~CloseCalendar() { icu.ucal_close(calendar); }
  } close_calendar{icu, calendar};
  if (auto ok = check_status(status, "calendar creation"); !ok) return std::unexpected(ok.error());

  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(inputs.reference.time_since_epoch()).count();
  icu.ucal_set_millis(calendar, static_cast<double>(nanos) / 1'000'000.0, &status);
  if (auto ok = check_status(status, "calendar initialization"); !ok) return std::unexpected(ok.error());

  if (const std::string* offset = find(attributes, "offset")) {
    for (const std::string& term : quicklink_template::split_white_space(*offset)) {
      const std::string invalid = fmt::format("Invalid date offset: {}", term);
      if (term.size() < 2) return std::unexpected(invalid);
      auto field = unit_field(term.back());
      std::string_view number(term.data(), term.size() - 1);
      // One optional sign: from_chars takes a "-" itself, so a "+" may not be followed by one.
      if (number.starts_with('+')) {
        number.remove_prefix(1);
        if (number.starts_with('-')) return std::unexpected(invalid);
      }
      std::int32_t amount = 0;
      auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), amount);
      if (!field || number.empty() || ec != std::errc() || end != number.data() + number.size())
        return std::unexpected(invalid);
      icu.ucal_add(calendar, *field, amount, &status);
      if (auto ok = check_status(status, "offset"); !ok) return std::unexpected(ok.error());
    }
  }
  const double millis = icu.ucal_get_millis(calendar, &status);
  if (auto ok = check_status(status, "calendar result"); !ok) return std::unexpected(ok.error());

  const std::string* locale = find(attributes, "locale");
  if (locale && locale->find('\0') != std::string::npos)
    return std::unexpected(std::string("The native date locale contains a null character."));
  const std::string* format = find(attributes, "format");
  if (format && format->empty()) return std::string();
  std::optional<std::string> pattern;
  if (format) pattern = *format;
  else if (kind == Kind::Day) pattern = "EEEE";
  std::int32_t date_style = kMedium, time_style = kNone;
  if (pattern) date_style = time_style = kPattern;
  else if (kind == Kind::Time) date_style = kNone, time_style = kShort;
  else if (kind == Kind::DateTime) time_style = kShort;
  auto pattern_units = to_utf16(pattern ? &*pattern : nullptr);
  if (!pattern_units) return std::unexpected(pattern_units.error());

  void* formatter = icu.udat_open(time_style, date_style, locale ? locale->c_str() : nullptr, zone_units, zone_length,
                                  *pattern_units ? (*pattern_units)->data() : nullptr,
                                  static_cast<std::int32_t>(*pattern_units ? (*pattern_units)->size() : 0), &status);
  if (!formatter) return std::unexpected(fmt::format("The native date formatter could not be opened (ICU {}).", status));
  struct CloseFormatter {
    const Binding& icu;
    void* formatter;
    ~CloseFormatter() { icu.udat_close(formatter); }
  } close_formatter{icu, formatter};
  if (auto ok = check_status(status, "formatter creation"); !ok) return std::unexpected(ok.error());

  std::int32_t length = icu.udat_format(formatter, millis, nullptr, 0, nullptr, &status);
  if (status == kBufferOverflow) status = 0;
  if (auto ok = check_status(status, "format sizing"); !ok) return std::unexpected(ok.error());
  if (length < 0) return std::unexpected(std::string("The native date formatter returned an invalid length."));
  if (length == std::numeric_limits<std::int32_t>::max())
    return std::unexpected(std::string("The native date result is too large."));
  std::vector<char16_t> buffer(static_cast<std::size_t>(length) + 1, u'\0');
  const std::int32_t written =
      icu.udat_format(formatter, millis, buffer.data(), static_cast<std::int32_t>(buffer.size()), nullptr, &status);
  if (auto ok = check_status(status, "formatting"); !ok) return std::unexpected(ok.error());
  if (written < 0) return std::unexpected(std::string("The native date formatter returned an invalid length."));
  if (static_cast<std::size_t>(written) > buffer.size())
    return std::unexpected(std::string("The native date result changed during formatting."));
  return from_utf16(buffer.data(), static_cast<std::size_t>(written));
}

}  // namespace halvo::quicklink_dates
