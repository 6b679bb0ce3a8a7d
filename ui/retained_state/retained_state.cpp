#include "ui/retained_state/retained_state.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "foundation/unique_fd.h"
#include "platform/private_storage/private_storage.h"

namespace halvo::retained {
namespace {

std::string join(const std::string& directory, std::string_view name) {
  std::string path = directory;
  if (path.empty() || path.back() != '/') path.push_back('/');
  path.append(name);
  return path;
}

// The earlier location: a plain file directly in the private data directory, only ever read.
Result<std::optional<std::string>> read_earlier_location(const std::string& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return fail(std::strerror(errno));
  }
  if (!S_ISREG(status.st_mode)) return fail(std::string(kEarlierNotRegular));
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) {
    // Gone since it was inspected: as if it had never been there.
    if (errno == ENOENT) return std::optional<std::string>();
    return fail(std::strerror(errno));
  }
  if (::fstat(fd.get(), &status) != 0) return fail(std::strerror(errno));
  if (!S_ISREG(status.st_mode) || static_cast<std::uint64_t>(status.st_size) > kRetainedStateLimitBytes)
    return fail(std::string(kEarlierNotBounded));
  // The file may grow after it was inspected: read up to one byte past the limit, whatever it said.
  std::string bytes;
  bytes.resize(static_cast<std::size_t>(status.st_size) + 1);
  std::size_t filled = 0;
  for (;;) {
    if (filled == bytes.size()) {
      if (bytes.size() > kRetainedStateLimitBytes) break;
      bytes.resize(std::min<std::size_t>(bytes.size() * 2, kRetainedStateLimitBytes + 1));
    }
    ssize_t n = ::read(fd.get(), bytes.data() + filled, bytes.size() - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(std::strerror(errno));
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  if (filled > kRetainedStateLimitBytes) return fail(std::string(kEarlierTooLarge));
  bytes.resize(filled);
  return std::optional<std::string>(std::move(bytes));
}

// A document written while the Web composer kept each tab's typed line beside the tabs (and the
// selected tab's in the entry draft) still gives that text back: it is the tab's address now.
struct EarlierBrowserDrafts {
  json::Given<std::map<std::string, Draft>> entry_drafts_by_tab;
};
constexpr auto json_table(std::type_identity<EarlierBrowserDrafts>) {
  using namespace json;
  using E = EarlierBrowserDrafts;
  return record<E>("BrowserState", lenient, defaulted("entry_drafts_by_tab", &E::entry_drafts_by_tab));
}
struct EarlierDocument {
  EarlierBrowserDrafts browser;
};
constexpr auto json_table(std::type_identity<EarlierDocument>) {
  using namespace json;
  return record<EarlierDocument>("RetainedState", lenient, defaulted("browser", &EarlierDocument::browser));
}

void carry_earlier_web_drafts(std::string_view bytes, BrowserState& browser) {
  const auto first = bytes.find_first_not_of(" \t\r\n");
  // Only the object form was ever written with these drafts.
  if (first == std::string_view::npos || bytes[first] != '{') return;
  auto earlier = json::decode<EarlierDocument>(bytes);
  if (!earlier || !earlier->browser.entry_drafts_by_tab.given) return;
  for (auto& [id, draft] : earlier->browser.entry_drafts_by_tab.value)
    if (auto tab = browser.tabs.find(id); tab != browser.tabs.end() && !draft.text.empty())
      tab->second.address = std::move(draft);
  // The entry draft was the selected tab's line; with no tab it stays the entry's.
  if (!browser.selected_tab) return;
  auto selected = browser.tabs.find(*browser.selected_tab);
  if (selected == browser.tabs.end()) return;
  if (!browser.entry_draft.text.empty()) selected->second.address = std::move(browser.entry_draft);
  browser.entry_draft = Draft{};
}

}  // namespace

Result<std::string> encode_retained_state(const RetainedState& state) {
  json::Writer writer(kEncodeInitialBytes);
  json::table_of<RetainedState>.write(writer, state);
  return std::move(writer).finish();
}

Result<RetainedState> decode_retained_state(std::string_view bytes) {
  // A short array form names how many elements it holds; the defaulted fields may end it.
  RetainedState state = HALVO_TRY(json::decode<RetainedState>(bytes));
  carry_earlier_web_drafts(bytes, state.browser);
  return state;
}

std::string preserved_entry_name(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned int i = 0; i < 8 && i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
  return fmt::format("retained-state.unreadable-{}.json", hex);
}

RestoredState restore_retained_state(const std::string& private_data_directory) {
  RestoredState restored;
  auto store = private_storage::PrivateStore::open(join(private_data_directory, kRecoveryStoreName),
                                                   kRetainedStateLimitBytes);
  if (!store) {
    restored.notice = std::string(kStoreUnavailableNotice) + store.error().message;
    return restored;
  }
  auto entry = private_store::read_private_data(*store, kRetainedStateEntry);
  if (!entry) {
    // The entry may still exist (too large, unreadable): a save would replace its only copy.
    restored.notice = std::string(kStoreUnavailableNotice) + entry.error().message;
    restored.saves_allowed = false;
    return restored;
  }
  if (*entry) {
    auto decoded = decode_retained_state((*entry)->view());
    if (decoded) {
      restored.state = std::move(*decoded);
      return restored;
    }
    restored.notice = std::string(kStoreUnreadableNotice) + decoded.error().message;
    // The next save replaces the entry, so its bytes are copied aside first; the user recovers
    // them from there. When no copy can be made, saves wait.
    std::string name = preserved_entry_name((*entry)->view());
    auto kept = private_store::read_private_data(*store, name);
    if (kept && *kept && (*kept)->view() == (*entry)->view()) {
      restored.preserved_entry = name;
    } else if (private_storage::write_private(*store, name, (*entry)->view())) {
      restored.preserved_entry = name;
    } else {
      restored.saves_allowed = false;
    }
    return restored;
  }

  auto earlier = read_earlier_location(join(private_data_directory, kRetainedStateEntry));
  if (!earlier) {
    restored.notice = std::string(kEarlierUnavailableNotice) + earlier.error().message;
    return restored;
  }
  if (!*earlier) return restored;
  auto decoded = decode_retained_state(**earlier);
  if (!decoded) {
    restored.notice = std::string(kEarlierUnreadableNotice) + decoded.error().message;
    return restored;
  }
  restored.state = std::move(*decoded);
  return restored;
}

Result<RetainedStateWorker> create_retained_state_worker(const std::string& private_data_directory,
                                                         const RestoredState& restored) {
  if (!restored.saves_allowed) return fail(std::string(kSavesHeld));
  std::filesystem::path destination = std::filesystem::path(private_data_directory) / kRetainedStatePath;
  return RetainedStateWorker::create(destination, kRetainedStateLimitBytes, &encode_retained_state);
}

}  // namespace halvo::retained
