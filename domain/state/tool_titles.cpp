/*
 * Keeps the built-in tool ids and titles in one constant table, which one function searches by id
 * and the other hands out whole, so both give the same titles.
 */
#include "domain/state/tool_titles.h"

#include <array>
#include <utility>

namespace halvo::state {
namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 17> kToolTitles = {{
    {"calculator", "Calculator"},
    {"bookmarks", "Bookmarks"},
    {"passwords", "Passwords"},
    {"translation", "Translation"},
    {"weather", "Weather"},
    {"dns", "DNS Lookup"},
    {"api_request", "API Request"},
    {"site_inspect", "Site Inspector"},
    {"uuid", "UUID Generator"},
    {"base64", "Base64"},
    {"json_format", "JSON Formatter"},
    {"url_encode", "URL Encode"},
    {"url_decode", "URL Decode"},
    {"sha256", "SHA-256"},
    {"web_search", "Web Search"},
    {"web_read", "Page Reader"},
    {"web_resolve", "Open Web"},
}};

}  // namespace

// The span points into static storage, so it stays valid for the whole run and callers need not
// copy it.
std::span<const std::pair<std::string_view, std::string_view>> tool_titles() { return kToolTitles; }

std::string tool_title(std::string_view id) {
  for (const auto& [tool, title] : kToolTitles)
    if (tool == id) return std::string(title);
  // For example "dns" gives "DNS Lookup", while "my_tool" comes back as "my_tool".
  return std::string(id);
}

}  // namespace halvo::state
