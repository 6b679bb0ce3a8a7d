#pragma once
// Cookies copied as a JSON array into the page the browser shows: the whole array is checked
// against the page's exact host first, then the cookies go to the page's renderer one per pass
// of a main-thread task, which stops as soon as the selected page changes and reloads the page
// when all are in. Every cookie is installed host-only (no domain), whatever the clipboard said.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/result.h"
#include "glaze/app/context.h"
#include "ui/browser/browser_panel.h"

namespace halvo::ui::browser {

inline constexpr std::string_view kCopyCookiesFirst = "Copy a cookie JSON array first.";
inline constexpr std::string_view kImportRunning = "Cookie import is already in progress.";
inline constexpr std::string_view kOpenHttpsFirst = "Open an HTTPS page first.";
inline constexpr std::string_view kPageUnavailable = "The current page is unavailable.";
inline constexpr std::string_view kPageWithoutAddress = "The current page has not reported its address yet.";
inline constexpr std::string_view kOpenHttpsPage = "Open an HTTPS page before importing cookies.";
inline constexpr std::string_view kPageWithoutHost = "The current page has no host.";
inline constexpr std::string_view kCookiesTooLarge = "Use a JSON array of at most 200 cookies (1 MB maximum).";
inline constexpr std::string_view kCookiesMalformed =
    "Use a JSON array of cookies with name, value and optional domain/path fields.";
inline constexpr std::string_view kCookieCount = "Use a JSON array of 1 to 200 cookies.";
inline constexpr std::string_view kCookieForeignHost = "Every cookie must belong to the current page's exact host.";
inline constexpr std::string_view kCookieInvalid = "The payload contains an invalid or expired cookie.";
inline constexpr std::string_view kImportingCookies = "Importing cookies\u2026";
inline constexpr std::string_view kImportStopped = "The selected page changed; cookie import stopped.";
inline constexpr std::string_view kCookieRefused = "The browser could not store the cookie.";
inline constexpr std::size_t kCookieTextLimit = 1'048'576;
inline constexpr std::size_t kCookieLimit = 200;

// One accepted cookie, in clipboard order.
struct CookieRecord {
  std::string name;
  std::string value;
  std::optional<std::string> domain;  // as supplied
  std::string path;
  bool secure = true;
  bool http_only = false;
  friend bool operator==(const CookieRecord&, const CookieRecord&) = default;
};

// Parses and checks the clipboard text for the page host `host` (lower case) at `now_seconds`.
Result<std::vector<CookieRecord>> parse_cookie_payload(std::string_view text, std::string_view host,
                                                       std::int64_t now_seconds);

// The workspace's action, once it has checked that the Browser mode is on screen: checks the
// clipboard text and the selected page, then starts the install task. Fails with the sentence
// for the notice line; on success the notice is kImportingCookies.
Status start_cookie_import(BrowserPanel& panel, std::optional<std::string> clipboard, glaze::Context<BrowserPanel>& cx);

}  // namespace halvo::ui::browser
