#pragma once
// Where a plain-HTTP request may connect: only to loopback addresses, whatever the name resolves
// to, so a credential never leaves the machine unencrypted.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/url/url.h"

namespace halvo::chat {

// Where a request to `url` may connect: none for HTTPS (anywhere the name leads); for plain
// HTTP, the loopback addresses its host names ("localhost" is 127.0.0.1 and ::1; a numeric
// loopback host such as "127.0.0.2" or "[::1]" is itself), the only ones to use. A plain-HTTP
// URL on any other host gets an empty list: it may connect nowhere.
std::optional<std::vector<std::string>> loopback_addresses(const Url& url);
// True for 127.0.0.0/8, ::1 and IPv4-mapped loopback addresses, in numeric form.
bool is_loopback_address(std::string_view numeric_address);

}  // namespace halvo::chat
