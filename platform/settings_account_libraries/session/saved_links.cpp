/*
 * Reads, checks and rewrites an account's list of links as one whole JSON document. Adding,
 * editing, removing and importing all load the current list, build a new one in memory and pass it
 * to save_links, the one function here that writes. There the list is validated, the lease
 * checked, the token's write bit taken and the session binding confirmed, in that order, before
 * the file is touched. Errors raised once the write has been attempted are marked unconfirmed,
 * because the file may already hold the new list.
 */
#include "platform/settings_account_libraries/session/saved_links.h"

#include <set>

#include <fmt/format.h>

#include "foundation/url/url.h"
#include "foundation/utf8.h"
#include "platform/settings_account_libraries/text_rules.h"

namespace halvo::account_libraries {

namespace {

constexpr std::string_view kUnreadable = "Saved links could not be read. Their data has been preserved.";
constexpr std::string_view kEnterLink = "Enter a title and an HTTP or HTTPS link without credentials.";

ServiceError links_error(std::string_view message) { return library_error(message); }

}  // namespace

bool is_saveable_link(std::string_view url) {
  // The size and character checks come before parsing, so the parser is not given overlong text,
  // invalid UTF-8 or control characters.
  if (url.size() > kMaxLinkUrlBytes || !is_valid_utf8(url) || text_has_control_character(url)) return false;
  auto parsed = Url::parse(url);
  if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https")) return false;
  if (!parsed->host || parsed->host->empty()) return false;
  return parsed->username.empty() && parsed->password.empty();
}

bool validate_links(const std::vector<Bookmark>& links) {
  if (links.size() > kMaxLinks) return false;
  std::set<std::string_view> urls;
  for (const auto& link : links) {
    if (link.title.size() > kMaxLinkTitleBytes || !is_saveable_link(link.url) || !urls.insert(link.url).second)
      return false;
  }
  return true;
}

ServiceResult<std::string> encode_links(const std::vector<Bookmark>& links) {
  auto text = json::encode(links);
  if (!text) return fail(links_error("Saved links could not be encoded."));
  return std::move(*text);
}

std::optional<std::vector<Bookmark>> decode_links(std::string_view bytes) {
  auto links = json::decode<std::vector<Bookmark>>(bytes);
  if (!links) return std::nullopt;
  return std::move(*links);
}

ServiceResult<std::vector<Bookmark>> load_links(const private_storage::PrivateStore& store) {
  auto bytes = HALVO_TRY(private_store::read_private_data(store, kLinksFile));
  // No file yet means an empty list, not an error; an unreadable or invalid file is an error, so a
  // later save cannot replace it with a list built from nothing.
  if (!bytes) return std::vector<Bookmark>();
  auto links = decode_links(bytes->view());
  if (!links) return fail(links_error(kUnreadable));
  if (!validate_links(*links)) return fail(links_error(kUnsafeLinks));
  return std::move(*links);
}

ServiceResult<std::vector<Bookmark>> read_legacy_links(const std::string& unscoped_directory, std::uint8_t source) {
  if (source == 1) return fail(links_error("Native macOS saved links are unavailable on this system."));
  if (source != 0) return fail(links_error("No unscoped GLAZE saved links were found."));
  auto store = HALVO_TRY(private_storage::PrivateStore::open(unscoped_directory, 2'097'152));
  auto bytes = HALVO_TRY(private_store::read_private_data(store, kLinksFile));
  // Unlike load_links, a missing file is an error here, because there is nothing to import.
  if (!bytes) return fail(links_error("No unscoped GLAZE saved links were found."));
  auto links = decode_links(bytes->view());
  if (!links) return fail(links_error("The legacy saved links could not be read. Their data has been preserved."));
  if (!validate_links(*links)) return fail(links_error(kUnsafeLinks));
  return std::move(*links);
}

ServiceResult<std::vector<Bookmark>> save_links(const LinksContext& context, const std::vector<Bookmark>& links) {
  if (!validate_links(links)) return fail(links_error(kUnsafeLinks));
  const std::string encoded = HALVO_TRY(encode_links(links));
  // This checks the token and its retired flag but not the lease's generation, so a lease issued
  // later does not stop a save under an earlier one.
  HALVO_TRY(context.binding.check_lease(context.lease));
  NativeSessionToken& token = *context.binding.binding->token;
  // The bit is taken only when no flag is set, so this one test refuses both a second writer and a
  // token retired since the lease check.
  if (!token.begin_write()) return fail(links_error(kWriteBusy));
  // The lambda gives every early return, those inside HALVO_TRY too, a single way out that leads
  // to end_write. Returning straight from the function would leave the write bit set and have
  // later saves refused as busy.
  ServiceResult<std::vector<Bookmark>> result = [&]() -> ServiceResult<std::vector<Bookmark>> {
    // Confirmed while the write bit is held and just before writing, so a stored session that no
    // longer matches stops the save with the file untouched.
    HALVO_TRY(context.binding.confirm_binding());
    if (auto written = private_storage::write_private(context.store, kLinksFile, encoded); !written)
      return fail(
          links_error(fmt::format("The bookmark write could not be confirmed: {}. Reload before retrying.",
                                  written.error().message))
              .with_unconfirmed());
    auto back = private_store::read_private_data(context.store, kLinksFile);
    if (!back)
      return fail(links_error(fmt::format("The bookmark write may have committed: {}. Reload before retrying.",
                                          back.error().message))
                      .with_unconfirmed());
    // The bytes must match exactly what was encoded; a file that has vanished or holds other text
    // is reported as unconfirmed, not as a plain failure.
    if (!*back || (*back)->view() != encoded)
      return fail(links_error("The save could not be confirmed and may have committed. Reload saved links before "
                              "trying again.")
                      .with_unconfirmed());
    return links;
  }();
  token.end_write();
  // A retirement during the save overrides any result, even a successful one. It also replaces the
  // error from confirm_binding when that call retired the token itself.
  if (token.retired()) return fail(links_error(kChangedWhileSaving).with_unconfirmed());
  return result;
}

ServiceResult<std::vector<Bookmark>> save_link(const LinksContext& context, std::string_view title,
                                               std::string_view url, const std::optional<std::string>& previous_url) {
  const std::string trimmed(trim_unicode_space(url));
  if (title.size() > kMaxLinkTitleBytes || !is_saveable_link(trimmed)) return fail(links_error(kEnterLink));
  auto links = HALVO_TRY(load_links(context.store));
  if (previous_url) {
    bool found = false;
    for (const auto& link : links) found = found || link.url == *previous_url;
    // An edit of a link that is no longer in the list is refused rather than turned into an
    // addition.
    if (!found) return fail(links_error("The saved link changed. Reload before editing it."));
  }
  for (const auto& link : links)
    if (link.url == trimmed && (!previous_url || link.url != *previous_url))
      return fail(links_error("That URL is already saved. Edit or remove the existing link first."));
  std::string stored_title(trim_unicode_space(title));
  if (stored_title.empty()) stored_title = trimmed;
  std::vector<Bookmark> next;
  next.reserve(links.size() + 1);
  // The new or edited link goes to the front, and the rest follow in their old order without the
  // entry it replaces.
  next.push_back({stored_title, trimmed});
  for (auto& link : links)
    if (!previous_url || link.url != *previous_url) next.push_back(std::move(link));
  return save_links(context, next);
}

ServiceResult<std::vector<Bookmark>> remove_link(const LinksContext& context, std::string_view url) {
  auto links = HALVO_TRY(load_links(context.store));
  std::vector<Bookmark> next;
  bool found = false;
  for (auto& link : links) {
    // The URL is matched exactly, without the trimming save_link does.
    if (link.url == url) found = true;
    else next.push_back(std::move(link));
  }
  if (!found) return fail(links_error("The saved link changed. Reload before removing it."));
  return save_links(context, next);
}

ServiceResult<std::vector<Bookmark>> import_legacy_links(const LinksContext& context, std::uint8_t source,
                                                         const std::vector<Bookmark>& reviewed) {
  auto legacy = HALVO_TRY(read_legacy_links(context.unscoped_directory, source));
  // Compares the whole list, order and titles included, so what gets imported is just what was
  // passed in as reviewed.
  if (legacy != reviewed) return fail(links_error("The legacy saved links changed after review. Preview them again."));
  auto links = HALVO_TRY(load_links(context.store));
  std::set<std::string> present;
  for (const auto& link : links) present.insert(link.url);
  for (auto& link : legacy)
    if (!present.contains(link.url)) links.push_back(std::move(link));
  return save_links(context, links);
}

}  // namespace halvo::account_libraries
