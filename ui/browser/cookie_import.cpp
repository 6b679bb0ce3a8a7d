/*
 * Takes cookies from clipboard text to the selected page in two stages. The first runs at once and
 * changes nothing: it checks the page, decodes the text and turns each entry into a record, and
 * the first problem ends it with a sentence for the user. The second is a detached task that sends
 * one record per pass and, before each, checks that the page is still the same one. The panel's
 * cookie_import_running flag joins the stages: it is set once all checks have passed and cleared
 * by the pass that ends the task.
 */
#include "ui/browser/cookie_import.h"

#include <chrono>
#include <cmath>

#include <fmt/format.h>

#include "domain/display/payload_cookie.h"
#include "foundation/json/record.h"
#include "foundation/url/url.h"
#include "platform/linux_web/renderer.h"

namespace halvo::ui::browser {

namespace web = halvo::linux_web;
using glaze::Context;

namespace {

using halvo::display::PayloadCookie;

constexpr double kLastExpiry = 253'402'300'799;  // the last second of the year 9999

// Changes only A to Z and leaves other bytes alone, independent of the locale. Both sides of the
// host comparison go through it.
std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Accepts 1 to 256 visible ASCII characters without separators: "sid" passes, while "a b" fails on
// the space and "a=b" on the equals sign.
bool valid_name(std::string_view name) {
  if (name.empty() || name.size() > 256) return false;
  for (unsigned char c : name) {
    if (c < '!' || c > '~') return false;
    if (std::string_view("()<>@,;:\\\"/[]?={}").find(static_cast<char>(c)) != std::string_view::npos) return false;
  }
  return true;
}

// No ";", nothing below U+0020 and nothing from U+007F to U+009F.
bool valid_value_text(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Unsigned, because as a negative char every UTF-8 byte from 0x80 up would count as below
    // 0x20. So "é" (C3 A9) passes and C2 85 is refused.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == ';' || c < 0x20 || c == 0x7F) return false;
    // U+0080 to U+009F are encoded as C2 80 … C2 9F.
    if (c == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return false;
    }
  }
  return true;
}

// Fills in what the entry left out: the page's host for the domain check, "/" for the path, secure
// true and HTTP-only false. A foreign host has its own message; every other fault shares
// kCookieInvalid.
Result<CookieRecord> check_cookie(const PayloadCookie& cookie, std::string_view host, std::int64_t now) {
  // Exact host only: with its leading dots taken off, the domain must be the page's host itself.
  const std::string supplied = cookie.domain.value_or(std::string(host));
  std::string_view bare = supplied;
  while (bare.starts_with('.')) bare.remove_prefix(1);
  if (lower_ascii(bare) != host) return fail(std::string(kCookieForeignHost));
  const std::string path = cookie.path.value_or("/");
  // Sizes are in bytes. A cookie without an expiry passes; one that has an expiry needs a finite
  // time later than `now`, so a cookie expiring this very second is refused. The record carries no
  // expiry.
  const bool ok = valid_name(cookie.name) && cookie.value.size() <= 16'384 && valid_value_text(cookie.value) &&
                  path.starts_with('/') && path.size() <= 4'096 && valid_value_text(path) &&
                  (!cookie.expires || (std::isfinite(*cookie.expires) && *cookie.expires <= kLastExpiry &&
                                       *cookie.expires > static_cast<double>(now)));
  if (!ok) return fail(std::string(kCookieInvalid));
  // True only when the entry says false outright; a missing field counts as secure.
  const bool secure_false = cookie.secure == false;
  if (cookie.name.starts_with("__Secure-") && secure_false) return fail(std::string(kCookieInvalid));
  // The "__Host-" prefix promises a secure cookie for the whole of one host, so a narrower path or
  // a leading dot, which asks for subdomains, contradicts it.
  if (cookie.name.starts_with("__Host-") && (secure_false || path != "/" || supplied.starts_with('.')))
    return fail(std::string(kCookieInvalid));
  return CookieRecord{cookie.name, cookie.value, cookie.domain, path, cookie.secure.value_or(true),
                      cookie.http_only.value_or(false)};
}

// What the task keeps between passes. Tab, page identity and address together name the page it
// began on; `installed` counts the records whose send succeeded.
struct ImportJob {
  std::string tab;
  std::uint64_t page_id = 0;
  std::string url;
  std::vector<CookieRecord> records;
  std::uint32_t installed = 0;
};

// Whether the page the import started on is still the one shown.
bool still_current(const BrowserPanel& panel, const ImportJob& job) {
  // The tab must exist, be selected and be on screen. Below, the page identity catches a replaced
  // page in the same tab, and the address catches a navigation within the same page.
  if (!panel.state().tabs.contains(job.tab) || !panel.surface_visible() || panel.state().selected_tab != job.tab)
    return false;
  auto page = panel.native_tabs().find(job.tab);
  return page != panel.native_tabs().end() && page->second.page_id == job.page_id &&
         BrowserPanel::page_location(page->second.page) == job.url;
}

}  // namespace

Result<std::vector<CookieRecord>> parse_cookie_payload(std::string_view text, std::string_view host,
                                                       std::int64_t now_seconds) {
  // Tested before decoding, so an oversized text is never parsed.
  if (text.size() > kCookieTextLimit) return fail(std::string(kCookiesTooLarge));
  auto cookies = json::decode<std::vector<PayloadCookie>>(text);
  if (!cookies) return fail(std::string(kCookiesMalformed));
  if (cookies->empty() || cookies->size() > kCookieLimit) return fail(std::string(kCookieCount));
  std::vector<CookieRecord> records;
  records.reserve(cookies->size());
  // All or nothing: the first bad entry returns its error and the records gathered so far are
  // dropped.
  for (const auto& cookie : *cookies) records.push_back(HALVO_TRY(check_cookie(cookie, host, now_seconds)));
  return records;
}

// The checks run from the clipboard to the page to its address, and the first that fails decides
// the message. Success means the task has started, not that any cookie is in; the outcome comes
// later as a notice.
Status start_cookie_import(BrowserPanel& panel, std::optional<std::string> clipboard, Context<BrowserPanel>& cx) {
  if (!clipboard) return fail(std::string(kCopyCookiesFirst));
  if (panel.cookie_import_running) return fail(std::string(kImportRunning));
  const auto& selected = panel.state().selected_tab;
  if (!selected || !panel.state().tabs.contains(*selected)) return fail(std::string(kOpenHttpsFirst));
  auto page = panel.native_tabs().find(*selected);
  if (page == panel.native_tabs().end()) return fail(std::string(kPageUnavailable));
  const std::string url = BrowserPanel::page_location(page->second.page);
  if (url.empty()) return fail(std::string(kPageWithoutAddress));
  auto parsed = Url::parse(url);
  if (!parsed || parsed->scheme != "https" || !parsed->username.empty() || !parsed->password.empty())
    return fail(std::string(kOpenHttpsPage));
  if (!parsed->host || parsed->host->empty()) return fail(std::string(kPageWithoutHost));
  if (clipboard->size() > kCookieTextLimit) return fail(std::string(kCookiesTooLarge));
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  auto records = HALVO_TRY(parse_cookie_payload(*clipboard, lower_ascii(*parsed->host), now));

  // Set only now, since any earlier return would leave it on with no task to clear it, and later
  // imports would be refused.
  panel.cookie_import_running = true;
  auto job = std::make_shared<ImportJob>(ImportJob{*selected, page->second.page_id, url, std::move(records), 0});
  auto background = cx.app().background_executor();
  cx.spawn([job, background](glaze::WeakEntity<BrowserPanel> weak, glaze::AsyncApp app) -> glaze::Future<void> {
      std::size_t next = 0;
      for (;;) {
        // Starts as `gone` because neither callback runs once the app or panel has ended; the loop
        // then stops without touching the panel.
        enum class Step { gone, stopped, refused, finished, sent } step = Step::gone;
        (void)app.update([&](glaze::App& a) {
          (void)weak.update(a, [&](BrowserPanel& p, Context<BrowserPanel>& pcx) {
            pcx.notify();
            // This has to come before the native_tabs().at() calls below, which would throw for a
            // tab that has been closed.
            if (!still_current(p, *job)) {
              step = Step::stopped;
            } else if (next == job->records.size()) {
              step = Step::finished;
            } else {
              const CookieRecord& cookie = job->records[next];
              // Looked up again on each pass: the wait between passes lets the panel change its
              // pages, so a reference must not be kept across it.
              const web::WebRenderer& renderer = p.native_tabs().at(job->tab).page;
              json::Value::Object fields;
              fields.push_back({"name", json::Value(cookie.name)});
              fields.push_back({"value", json::Value(cookie.value)});
              fields.push_back({"url", json::Value(web::snapshot(renderer).url)});
              // The supplied domain goes as given, less one leading dot; none leaves the cookie
              // to the page's host alone.
              if (cookie.domain) {
                std::string_view domain = *cookie.domain;
                if (domain.starts_with('.')) domain.remove_prefix(1);
                fields.push_back({"domain", json::Value(std::string(domain))});
              } else {
                fields.push_back({"domain", json::Value(nullptr)});
              }
              fields.push_back({"path", json::Value(cookie.path)});
              fields.push_back({"secure", json::Value(cookie.secure)});
              fields.push_back({"httpOnly", json::Value(cookie.http_only)});
              web::WebCommand command;
              command.add("kind", "cookie").add("cookie", json::Value::object(std::move(fields)));
              step = renderer.send(command) ? Step::sent : Step::refused;
            }
            // More records may follow, so the running flag stays on and no notice is given yet.
            if (step == Step::sent) return;
            p.cookie_import_running = false;
            // Only a complete import loads the page again, so that its next request can carry the
            // cookies. A stopped or refused one leaves the page alone and reports how many went in
            // before it.
            if (step == Step::finished) {
              (void)web::navigate(p.native_tabs().at(job->tab).page, job->url);
              p.emit_notice(fmt::format("Imported {} cookies.", job->installed), pcx);
            } else {
              const std::string_view reason = step == Step::stopped ? kImportStopped : kCookieRefused;
              p.emit_notice(fmt::format("{} {} applied.", reason, job->installed), pcx);
            }
          });
        });
        if (step != Step::sent) co_return;
        ++job->installed;
        ++next;
        // Gives the main thread back between cookies, so that a tab switch or navigation can
        // happen and be noticed by the next pass.
        co_await background.timer(std::chrono::milliseconds(1));
      }
    })
      .detach();
  return {};
}

}  // namespace halvo::ui::browser
