#pragma once
// One cookie of an imported cookie list: strict, name and value required, the rest optional;
// also read from the seven-element array form.

#include <optional>
#include <string>
#include <type_traits>

#include "foundation/json/record.h"

namespace halvo::display {

struct PayloadCookie {
  std::string name;
  std::string value;
  std::optional<std::string> domain;
  std::optional<std::string> path;
  std::optional<bool> secure;
  std::optional<bool> http_only;
  std::optional<double> expires;
  friend bool operator==(const PayloadCookie&, const PayloadCookie&) = default;
};

constexpr auto json_table(std::type_identity<PayloadCookie>) {
  using namespace json;
  return record<PayloadCookie>("PayloadCookie", strict, required("name", &PayloadCookie::name),
                               required("value", &PayloadCookie::value), optional("domain", &PayloadCookie::domain),
                               optional("path", &PayloadCookie::path), optional("secure", &PayloadCookie::secure),
                               optional("httpOnly", &PayloadCookie::http_only),
                               optional("expires", &PayloadCookie::expires));
}

}  // namespace halvo::display
