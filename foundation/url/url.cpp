/*
 * Turns the text of an absolute URL into a Url and writes it back in one normal form. Url::parse
 * checks and trims the text, then hands it to a Parser, which moves a cursor through it and fills
 * one Url as it goes. Host text branches off to parse_host, which chooses between IPv6, IPv4, an
 * IDNA-converted name and a host kept as written. A failure comes back as a Result with a short
 * message, never as a half-filled Url. The only state that outlives a call is the libidn2 function
 * table, opened at most once per process.
 */
#include "foundation/url/url.h"

#include <dlfcn.h>
#include <idn2.h>

#include <array>
#include <cstdlib>
#include <mutex>

#include <fmt/format.h>

#include "foundation/utf8.h"

namespace halvo {
namespace {

constexpr std::size_t kMaxUrlBytes = 1 << 20;  // far beyond any address this system takes

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
// Expects a character that is_hex() accepts; others give a meaningless number. 'F' folds to 'f'
// and gives 102 - 97 + 10 = 15.
int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  return lower(c) - 'a' + 10;
}

bool is_special_scheme(std::string_view s) {
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

enum class EncodeSet { c0, fragment, query, special_query, path, userinfo };

// Controls, DEL and non-ASCII bytes are in every set, so the switch only decides about printable
// ASCII. '%' is in no set: an escape already in the input, such as %41, passes through unchanged,
// and parsing an href() again does not encode it twice.
bool in_set(unsigned char c, EncodeSet set) {
  if (c < 0x20 || c > 0x7E) return true;
  switch (set) {
    case EncodeSet::c0: return false;
    case EncodeSet::fragment: return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::query: return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::special_query: return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '\'';
    case EncodeSet::path:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '`' || c == '{' ||
             c == '}';
    case EncodeSet::userinfo:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '`' || c == '{' || c == '}' ||
             c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || (c >= '[' && c <= '^') || c == '|';
  }
  return false;
}

void encode_into(std::string& out, char c, EncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  // Plain char may be signed; without the cast a byte such as 0xC3 could give a negative index
  // into kHex.
  auto u = static_cast<unsigned char>(c);
  if (in_set(u, set)) {
    out.push_back('%');
    out.push_back(kHex[u >> 4]);
    out.push_back(kHex[u & 0xF]);
  } else {
    out.push_back(c);
  }
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text, so an escape cut short, as in "a%4", is copied as it
    // stands. Decoded bytes are not looked at again: "%2541" gives "%41", not "A".
    if (text[i] == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

bool forbidden_host(unsigned char c) {
  switch (c) {
    case 0: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<':
    case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default: return false;
  }
}

// Applied after percent-decoding, so %2F in a host is refused as '/', and a '%' that is still
// there, as in "a%zz", is refused too.
bool forbidden_domain(unsigned char c) { return forbidden_host(c) || c <= 0x1F || c == '%' || c == 0x7F; }

// ---- IPv4

enum class Ipv4Number { ok, invalid };

// Reads one part as hex after 0x, as octal after a leading 0, else as decimal: "0x7f" is 127,
// "010" is 8 and "09" is invalid. A bare "0x" counts as 0, but an empty part, as between two dots,
// is invalid. `out` is written only on ok.
Ipv4Number parse_ipv4_number(std::string_view part, std::uint64_t& out) {
  if (part.empty()) return Ipv4Number::invalid;
  int radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    part.remove_prefix(2);
    radix = 16;
  } else if (part.size() >= 2 && part[0] == '0') {
    part.remove_prefix(1);
    radix = 8;
  }
  if (part.empty()) {
    out = 0;
    return Ipv4Number::ok;
  }
  std::uint64_t value = 0;
  for (char c : part) {
    int digit;
    if (radix == 16 && is_hex(c))
      digit = hex_value(c);
    else if (radix == 10 && is_digit(c))
      digit = c - '0';
    else if (radix == 8 && c >= '0' && c <= '7')
      digit = c - '0';
    else
      return Ipv4Number::invalid;
    value = value * radix + digit;
    // Capping at each digit keeps the next multiplication within 64 bits. The cap lies above the
    // largest limit in parse_ipv4, 2^32, so a capped number still fails there.
    if (value > (1ull << 40)) value = 1ull << 40;  // saturate: anything this big is refused
  }
  out = value;
  return Ipv4Number::ok;
}

// Gives at least one part, even for empty text, so callers may use back() without a check. "1.2."
// gives "1", "2" and "". The parts are views into `text` and last only as long as it does.
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = text.find('.', start);
    parts.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

// Only the last label counts, after one trailing dot is dropped. A true result commits parse_host
// to IPv4: "a.09" ends in digits, so it fails as an address instead of passing as a name.
bool ends_in_number(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty()) {
    bool digits = true;
    for (char c : last) digits = digits && is_digit(c);
    if (digits) return true;
  }
  if (last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X')) {
    for (char c : last.substr(2))
      if (!is_hex(c)) return false;
    return true;
  }
  return false;
}

Result<std::string> parse_ipv4(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return fail("invalid IPv4 address");
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    std::uint64_t n;
    if (parse_ipv4_number(part, n) != Ipv4Number::ok) return fail("invalid IPv4 address");
    numbers.push_back(n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return fail("invalid IPv4 address");
  // The last number fills all the bytes the earlier ones leave, so its limit is 2^32 for one
  // number and 256 for four. "127.1" has two numbers and a limit of 2^24; it gives 1 + (127 <<
  // 24), which is 127.0.0.1.
  std::uint64_t limit = 1ull << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return fail("invalid IPv4 address");
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return fmt::format("{}.{}.{}.{}", (address >> 24) & 255, (address >> 16) & 255, (address >> 8) & 255, address & 255);
}

// ---- IPv6

Result<std::string> parse_ipv6(std::string_view input) {
  // `piece` is the next 16-bit group to fill. `compress` is the group that follows "::", or -1
  // while none was seen. The "::" itself uses up one zero group, so it stands for at least one.
  std::array<std::uint16_t, 8> address{};
  int piece = 0;
  int compress = -1;
  std::size_t p = 0;
  // Reading past the end gives -1, which lets the code below look ahead without its own bounds
  // checks.
  auto c = [&](std::size_t at) -> int { return at < input.size() ? static_cast<unsigned char>(input[at]) : -1; };
  auto invalid = [] { return fail("invalid IPv6 address"); };
  if (c(p) == ':') {
    if (c(p + 1) != ':') return invalid();
    p += 2;
    compress = ++piece;
  }
  while (c(p) != -1) {
    if (piece == 8) return invalid();
    if (c(p) == ':') {
      if (compress != -1) return invalid();
      ++p;
      compress = ++piece;
      continue;
    }
    int value = 0, length = 0;
    while (length < 4 && c(p) != -1 && is_hex(static_cast<char>(c(p)))) {
      value = value * 16 + hex_value(static_cast<char>(c(p)));
      ++p, ++length;
    }
    if (c(p) == '.') {
      if (length == 0) return invalid();
      // The digits just read as hex are really the first decimal number of an embedded IPv4
      // address, so go back and read them again. The address fills two groups, so `piece` may be
      // at most 6 here.
      p -= length;
      if (piece > 6) return invalid();
      int numbers_seen = 0;
      while (c(p) != -1) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (c(p) == '.' && numbers_seen < 4)
            ++p;
          else
            return invalid();
        }
        if (c(p) == -1 || !is_digit(static_cast<char>(c(p)))) return invalid();
        while (c(p) != -1 && is_digit(static_cast<char>(c(p)))) {
          int number = c(p) - '0';
          if (ipv4_piece == -1)
            ipv4_piece = number;
          else if (ipv4_piece == 0)
            return invalid();
          else
            ipv4_piece = ipv4_piece * 10 + number;
          if (ipv4_piece > 255) return invalid();
          ++p;
        }
        // Two decimal numbers share one group: 192 and then 168 give 192 * 256 + 168 = 0xC0A8. The
        // group is complete after the second and the fourth number.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return invalid();
      break;
    }
    if (c(p) == ':') {
      ++p;
      // A single ':' at the end is refused. In "1::" the second ':' is still unread here and
      // starts the next round as a compression.
      if (c(p) == -1) return invalid();
    } else if (c(p) != -1) {
      return invalid();
    }
    address[piece++] = static_cast<std::uint16_t>(value);
  }
  if (compress != -1) {
    // Moves the groups after "::" to the end, last one first, and swaps zeros into their place.
    // "1::2:3" arrives as 1, 0, 2, 3 with `compress` 2 and `piece` 4, so two swaps (7 with 3, 6
    // with 2) give 1, 0, 0, 0, 0, 0, 2, 3.
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[compress + swaps - 1]);
      --piece, --swaps;
    }
  } else if (piece != 8) {
    return invalid();
  }
  // Serialise: the first longest run of two or more zero pieces becomes "::".
  int best = -1, best_length = 1;
  for (int i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best_length) best = i, best_length = j - i;
    i = j;
  }
  std::string out = "[";
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    // The group before the run has already written its ':', so one more makes "::"; only a run at
    // the very start has to write both. 1:0:0:2:0:0:0:3 gives "1:0:0:2::3", because the second run
    // is longer.
    if (i == best) {
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    out += fmt::format("{:x}", address[i]);
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

// ---- Hosts

// Label by label: ASCII labels are only lower-cased (hyphen and length rules do not apply to
// URL hosts), other labels go through IDNA. The ideographic full stops are dots too.
// libidn2 (with libunistring behind it) is opened at the first non-ASCII or punycode label
// rather than at every start of both shared libraries: almost no run meets one, and binding
// the two at load cost about 0.3 ms of each start. The header only gives the table its types.
constexpr const char* kIdnLibrary = "libidn2.so.0";

// idn_library() hands this out only with both pointers set. A string made by to_ascii_8z belongs
// to libidn2 and has to be released through `free` from the same table.
struct IdnFunctions {
  decltype(&::idn2_to_ascii_8z) to_ascii_8z = nullptr;
  decltype(&::idn2_free) free = nullptr;
};

// The first caller opens the library; callers on other threads wait in call_once and then see the
// same outcome. A failure is kept as well, so the open is not tried again in this process. The
// pointer returned refers to the static table, so callers must not free it.
Result<const IdnFunctions*> idn_library() {
  static std::once_flag once;
  static Result<IdnFunctions> opened = fail("libidn2 was not opened");
  std::call_once(once, [] {
    void* handle = dlopen(kIdnLibrary, RTLD_LAZY | RTLD_LOCAL);
    if (handle == nullptr) {
      const char* why = dlerror();
      opened = fail(fmt::format("international domain names need {}: {}", kIdnLibrary, why != nullptr ? why : "not found"));
      return;
    }
    IdnFunctions table;
    table.to_ascii_8z = reinterpret_cast<decltype(table.to_ascii_8z)>(dlsym(handle, "idn2_to_ascii_8z"));
    table.free = reinterpret_cast<decltype(table.free)>(dlsym(handle, "idn2_free"));
    if (table.to_ascii_8z == nullptr || table.free == nullptr) {
      dlclose(handle);
      opened = fail(fmt::format("international domain names need idn2_to_ascii_8z and idn2_free from {}, which lacks them", kIdnLibrary));
      return;
    }
    // On success the handle stays open, because closing it could unload the code that the two
    // pointers refer to.
    opened = table;
  });
  if (!opened) return fail(opened.error());
  return &*opened;
}

Result<std::string> domain_to_ascii(std::string domain) {
  // These dots must become '.' before the split below, or the two labels around one would go
  // through IDNA as a single label.
  for (std::string_view dot : {"\u3002", "\uFF0E", "\uFF61"}) {
    for (std::size_t at = domain.find(dot); at != std::string::npos; at = domain.find(dot, at))
      domain.replace(at, dot.size(), ".");
  }
  std::string out;
  out.reserve(domain.size());
  std::size_t start = 0;
  while (true) {
    std::size_t dot = domain.find('.', start);
    std::string label = domain.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    bool ascii = true;
    for (unsigned char ch : label) ascii = ascii && ch < 0x80;
    if (ascii && !(label.size() >= 4 && lower(label[0]) == 'x' && lower(label[1]) == 'n' && label[2] == '-' &&
                   label[3] == '-')) {
      // Empty labels also come this way, so "a..b" and a trailing dot are kept as they are.
      for (char ch : label) out.push_back(lower(ch));
    } else {
      const IdnFunctions* idn = HALVO_TRY(idn_library());
      char* converted = nullptr;
      // IDN2_NFC_INPUT has the label normalised first, so an accented letter gives the same name
      // whether it was typed as one code point or as a letter plus a combining mark.
      int rc = idn->to_ascii_8z(label.c_str(), &converted, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
      if (rc != IDN2_OK) return fail("invalid international domain name");
      out += converted;
      idn->free(converted);
    }
    if (dot == std::string::npos) break;
    out.push_back('.');
    start = dot + 1;
  }
  return out;
}

// Brackets mean IPv6 for every scheme. Otherwise `special` decides: the host of a special scheme
// is decoded, converted and tested for IPv4, while another scheme keeps its host as written,
// capitals included, with only controls and non-ASCII bytes encoded. An empty host passes only in
// the second case.
Result<std::string> parse_host(std::string_view input, bool special) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']') return fail("invalid IPv6 address");
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  if (!special) {
    std::string out;
    for (char ch : input) {
      if (forbidden_host(static_cast<unsigned char>(ch))) return fail("invalid host");
      encode_into(out, ch, EncodeSet::c0);
    }
    return out;
  }
  // The order matters. Decoding can produce arbitrary bytes, so UTF-8 is checked again before
  // IDNA, and forbidden characters are looked for in the final ASCII because decoding or mapping
  // can bring them in. The IPv4 test comes last, so "%31.1" is seen as "1.1" and gives 1.0.0.1.
  std::string domain = percent_decode(input);
  if (!is_valid_utf8(domain)) return fail("invalid host");
  std::string ascii = HALVO_TRY(domain_to_ascii(domain));
  if (ascii.empty()) return fail("invalid host");
  for (unsigned char ch : ascii)
    if (forbidden_domain(ch)) return fail("invalid host");
  if (ends_in_number(ascii)) return parse_ipv4(ascii);
  return ascii;
}

// "C|" counts as a drive letter in the input. path() rewrites it to "C:", so shorten_path() asks
// for the normalized form only.
bool is_windows_drive_letter(std::string_view s, bool normalized_only = false) {
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || (!normalized_only && s[1] == '|'));
}

bool is_single_dot(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }
// The encoded spellings count too: path() leaves '%' alone, so ".%2e" would otherwise be stored as
// an ordinary name.
bool is_double_dot(std::string_view s) {
  if (s == "..") return true;
  if (s.size() == 4 && s[0] == '.') return s[1] == '%' && s[2] == '2' && lower(s[3]) == 'e';
  if (s.size() == 4 && s[3] == '.') return s[0] == '%' && s[1] == '2' && lower(s[2]) == 'e';
  if (s.size() == 6) return s[0] == '%' && s[1] == '2' && lower(s[2]) == 'e' && s[3] == '%' && s[4] == '2' && lower(s[5]) == 'e';
  return false;
}

// Holds the state of one parse. Each method starts where the previous one left `p_`, and every
// route except the opaque one passes through path_start(). Methods take views into `in_`, so it
// must not change during a parse. An object serves for one run(), which moves `url_` out at the
// end.
class Parser {
 public:
  explicit Parser(std::string input) : in_(std::move(input)) {}

  Result<Url> run() {
    if (in_.empty() || !is_alpha(in_[0])) return fail("missing scheme");
    std::size_t p = 0;
    while (p < in_.size() && (is_alpha(in_[p]) || is_digit(in_[p]) || in_[p] == '+' || in_[p] == '-' || in_[p] == '.'))
      url_.scheme.push_back(lower(in_[p++]));
    if (p >= in_.size() || in_[p] != ':') return fail("missing scheme");
    p_ = p + 1;
    // Has to be set before the other methods run: it decides whether a backslash separates,
    // whether authority() insists on a host and how the query is encoded.
    special_ = is_special_scheme(url_.scheme);
    if (url_.scheme == "file") {
      HALVO_TRY_STATUS(file());
    } else if (special_) {
      while (p_ < in_.size() && (in_[p_] == '/' || in_[p_] == '\\')) ++p_;
      HALVO_TRY_STATUS(authority());
    } else if (p_ < in_.size() && in_[p_] == '/') {
      if (p_ + 1 < in_.size() && in_[p_ + 1] == '/') {
        p_ += 2;
        HALVO_TRY_STATUS(authority());
      } else {
        path_start();
      }
    } else {
      opaque_path();
    }
    return std::move(url_);
  }

 private:
  bool at_end() const { return p_ >= in_.size(); }
  // Reads without a bounds check, so at_end() must be tested first.
  char cur() const { return in_[p_]; }
  bool is_path_end(char c) const { return c == '/' || c == '?' || c == '#' || (special_ && c == '\\'); }

  Status authority() {
    std::size_t start = p_;
    while (!at_end() && !is_path_end(cur())) ++p_;
    std::string_view buffer(in_.data() + start, p_ - start);
    // The last '@' ends the user info, and earlier ones are encoded as part of it: "a@b@h" has
    // username "a%40b" and host "h". Only the first ':' starts the password; later ones become
    // %3A.
    std::size_t at = buffer.rfind('@');
    if (at != std::string_view::npos) {
      std::string_view userinfo = buffer.substr(0, at);
      bool password_seen = false;
      for (char ch : userinfo) {
        if (ch == ':' && !password_seen) {
          password_seen = true;
          continue;
        }
        encode_into(password_seen ? url_.password : url_.username, ch, EncodeSet::userinfo);
      }
      buffer = buffer.substr(at + 1);
      if (buffer.empty()) return fail("missing host");
    }
    // Host and port: a ':' outside brackets starts the port.
    std::size_t colon = std::string_view::npos;
    bool in_brackets = false;
    for (std::size_t i = 0; i < buffer.size(); ++i) {
      if (buffer[i] == '[') in_brackets = true;
      if (buffer[i] == ']') in_brackets = false;
      if (buffer[i] == ':' && !in_brackets) {
        colon = i;
        break;
      }
    }
    std::string_view host_text = buffer.substr(0, colon);
    if (special_ && host_text.empty()) return fail("missing host");
    if (colon != std::string_view::npos && host_text.empty()) return fail("missing host");
    url_.host = HALVO_TRY(parse_host(host_text, special_));
    if (colon != std::string_view::npos) {
      std::string_view port_text = buffer.substr(colon + 1);
      if (!port_text.empty()) {
        std::uint32_t port = 0;
        for (char ch : port_text) {
          if (!is_digit(ch)) return fail("invalid port");
          port = port * 10 + static_cast<std::uint32_t>(ch - '0');
          if (port > 65535) return fail("invalid port");
        }
        if (Url::default_port(url_.scheme) != port) url_.port = static_cast<std::uint16_t>(port);
      }
    }
    path_start();
    return {};
  }

  Status file() {
    url_.host = "";
    if (!at_end() && (cur() == '/' || cur() == '\\')) {
      ++p_;
      if (!at_end() && (cur() == '/' || cur() == '\\')) {
        ++p_;
        std::size_t start = p_;
        while (!at_end() && cur() != '/' && cur() != '\\' && cur() != '?' && cur() != '#') ++p_;
        std::string_view buffer(in_.data() + start, p_ - start);
        if (is_windows_drive_letter(buffer)) {
          p_ = start;  // the drive letter is the first path segment
        } else if (!buffer.empty()) {
          std::string host = HALVO_TRY(parse_host(buffer, true));
          if (host == "localhost") host.clear();
          url_.host = host;
        }
      } else {
        // A single slash belongs to the path, so it is given back for path_start() to take.
        --p_;
      }
    }
    path_start();
    return {};
  }

  void path_start() {
    if (special_) {
      if (!at_end() && (cur() == '/' || cur() == '\\')) ++p_;
      path();
      return;
    }
    if (at_end()) return;
    if (cur() == '?' || cur() == '#') return query_and_fragment();
    if (cur() == '/') ++p_;
    path();
  }

  void path() {
    std::string buffer;
    while (true) {
      bool end = at_end();
      char c = end ? '\0' : cur();
      // The end of the text closes a segment just as a separator does, so the last one is stored
      // before the method returns.
      if (end || c == '/' || (special_ && c == '\\') || c == '?' || c == '#') {
        bool slash = !end && (c == '/' || (special_ && c == '\\'));
        if (is_double_dot(buffer)) {
          shorten_path();
          // A dot segment in last place leaves an empty segment, which keeps the trailing slash:
          // "/a/b/.." leaves "a" and "", printed as "/a/".
          if (!slash) url_.path.emplace_back();
        } else if (is_single_dot(buffer)) {
          if (!slash) url_.path.emplace_back();
        } else {
          if (url_.scheme == "file" && url_.path.empty() && is_windows_drive_letter(buffer)) buffer[1] = ':';
          url_.path.push_back(buffer);
        }
        buffer.clear();
        if (end) return;
        if (!slash) return query_and_fragment();
        ++p_;
        continue;
      }
      encode_into(buffer, c, EncodeSet::path);
      ++p_;
    }
  }

  void shorten_path() {
    if (url_.scheme == "file" && url_.path.size() == 1 && is_windows_drive_letter(url_.path[0], true)) return;
    if (!url_.path.empty()) url_.path.pop_back();
  }

  void opaque_path() {
    url_.opaque_path = true;
    while (!at_end() && cur() != '?' && cur() != '#') encode_into(url_.opaque, in_[p_++], EncodeSet::c0);
    query_and_fragment();
  }

  void query_and_fragment() {
    if (!at_end() && cur() == '?') {
      ++p_;
      std::string query;
      EncodeSet set = special_ ? EncodeSet::special_query : EncodeSet::query;
      while (!at_end() && cur() != '#') encode_into(query, in_[p_++], set);
      url_.query = std::move(query);
    }
    if (!at_end() && cur() == '#') {
      ++p_;
      std::string fragment;
      while (!at_end()) encode_into(fragment, in_[p_++], EncodeSet::fragment);
      url_.fragment = std::move(fragment);
    }
  }

  std::string in_;
  std::size_t p_ = 0;
  bool special_ = false;
  Url url_;
};

}  // namespace

std::optional<std::uint16_t> Url::default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  // "file" and unknown schemes end here; authority() compares against this and so keeps whatever
  // port was written.
  return std::nullopt;
}

bool Url::is_special() const { return is_special_scheme(scheme); }

Result<Url> Url::parse(std::string_view text) {
  // Measured before trimming, so the passes below work on a bounded length.
  if (text.size() > kMaxUrlBytes) return fail(fmt::format("URL is longer than {} bytes", kMaxUrlBytes));
  if (!is_valid_utf8(text)) return fail("URL is not valid UTF-8");
  // Leading and trailing C0 controls and spaces go; tabs and line breaks anywhere go.
  std::size_t begin = 0, end = text.size();
  while (begin < end && static_cast<unsigned char>(text[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(text[end - 1]) <= 0x20) --end;
  std::string input;
  input.reserve(end - begin);
  for (std::size_t i = begin; i < end; ++i)
    if (text[i] != '\t' && text[i] != '\n' && text[i] != '\r') input.push_back(text[i]);
  return Parser(std::move(input)).run();
}

std::string Url::pathname() const {
  if (opaque_path) return opaque;
  std::string out;
  // Each segment brings its own '/', so an empty list gives "" and a single empty segment gives
  // "/".
  for (const auto& segment : path) {
    out += '/';
    out += segment;
  }
  return out;
}

std::string Url::href() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += '@';
    }
    out += *host;
    if (port) out += fmt::format(":{}", *port);
  } else if (!opaque_path && path.size() > 1 && path[0].empty()) {
    out += "/.";
  }
  out += pathname();
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

std::string encode_path_segment(std::string_view segment) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(segment.size());
  // Unlike in_set(), this encodes '%' too: "a%2Fb" becomes "a%252Fb". Callers pass the raw value,
  // not one already encoded.
  for (unsigned char c : segment) {
    const bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                            c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0f]);
    }
  }
  return out;
}

}  // namespace halvo
