/*
 * Turns the XML body into a rate snapshot through expat callbacks that share one Reading. The
 * start callback finds the dated element and collects rates beneath it, and the end callback
 * closes that scope again by depth. Content faults do not stop the parser; they are looked at
 * after it finishes.
 */
#include "platform/calculator_rates/rate_document.h"

#include <expat.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "foundation/utf8.h"

namespace halvo::calculator {
namespace {

struct ParserDeleter {
  void operator()(XML_ParserStruct* parser) const { XML_ParserFree(parser); }
};

// What the element callbacks gather. The first content fault is kept and reported only once
// the whole document proved well-formed.
struct Reading {
  RateSnapshot snapshot;
  std::size_t depth = 0;
  std::optional<std::size_t> reference_depth;  // set while inside the reference element
  // Stays true after the element closes, so a later dated Cube neither replaces the date nor adds
  // rates.
  bool reference_seen = false;
  std::optional<std::string_view> fault;
};

// Expat passes names and values alternately, ended by a null, hence the step of two.
const char* attribute(const XML_Char** attributes, const char* name) {
  for (std::size_t i = 0; attributes[i] != nullptr; i += 2)
    if (std::strcmp(attributes[i], name) == 0) return attributes[i + 1];
  return nullptr;
}

// The whole text must be a number: "1.5x", a leading space or a plus sign gives none. "inf" and
// "nan" do parse, so the caller checks for finite values.
std::optional<double> decimal(std::string_view text) {
  double value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

void read_rate(Reading& reading, std::string_view code, std::string_view rate_text) {
  const auto rate = decimal(rate_text);
  if (!rate) {
    reading.fault = kInvalidRate;
    return;
  }
  // The map already holds EUR, so a EUR row in the document counts as a duplicate.
  if (!valid_currency_code(code) || !std::isfinite(*rate) || *rate <= 0.0 || reading.snapshot.rates.contains(std::string(code))) {
    reading.fault = kInvalidOrDuplicatedRate;
    return;
  }
  reading.snapshot.rates.emplace(std::string(code), *rate);
}

void on_start(void* data, const XML_Char* name, const XML_Char** attributes) {
  auto& reading = *static_cast<Reading*>(data);
  // Counted before any early return, because the end callback decrements for every element.
  ++reading.depth;
  if (reading.fault || std::strcmp(name, "Cube") != 0) return;
  if (!reading.reference_seen) {
    if (const char* time = attribute(attributes, "time")) {
      reading.reference_seen = true;
      reading.reference_depth = reading.depth;
      reading.snapshot.reference_date = time;
    }
    return;
  }
  // With the dated Cube at depth 3, a Cube at depth 4 inside it is read; once it has closed, no
  // further Cube is.
  if (!reading.reference_depth || reading.depth <= *reading.reference_depth) return;
  const char* currency = attribute(attributes, "currency");
  const char* rate = attribute(attributes, "rate");
  // A Cube lacking either attribute is skipped without a fault.
  if (currency != nullptr && rate != nullptr) read_rate(reading, currency, rate);
}

void on_end(void* data, const XML_Char*) {
  auto& reading = *static_cast<Reading*>(data);
  // Compared before the decrement, while depth still equals the value stored at the start tag.
  if (reading.reference_depth && reading.depth == *reading.reference_depth) reading.reference_depth.reset();
  --reading.depth;
}

}  // namespace

Result<RateSnapshot> read_rate_document(std::string_view body, std::int64_t fetched_at) {
  if (!is_valid_utf8(body)) return fail(std::string(kInvalidEncoding));
  // XML_Parse takes its length as an int, so a larger body must be refused before the cast.
  if (body.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return fail(std::string(kInvalidResponse));
  std::unique_ptr<XML_ParserStruct, ParserDeleter> parser(XML_ParserCreate("UTF-8"));
  if (!parser) return fail(std::string(kInvalidResponse));
  Reading reading;
  reading.snapshot.rates.emplace("EUR", 1.0);
  reading.snapshot.fetched_at = fetched_at;
  XML_SetUserData(parser.get(), &reading);
  XML_SetElementHandler(parser.get(), on_start, on_end);
  // XML_TRUE marks the input as final, which makes a truncated document an error.
  if (XML_Parse(parser.get(), body.data(), static_cast<int>(body.size()), XML_TRUE) != XML_STATUS_OK)
    return fail(std::string(kInvalidResponse));
  if (reading.fault) return fail(std::string(*reading.fault));
  if (!reading.reference_seen) return fail(std::string(kNoReferenceDate));
  if (!snapshot_valid(reading.snapshot)) return fail(std::string(kIncompleteResponse));
  return std::move(reading.snapshot);
}

}  // namespace halvo::calculator
