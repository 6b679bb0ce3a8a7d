// The Search page: the web-search provider the tools use (a draft edit, saved with the
// preferences) and that provider's API key, which leaves the masked field for a background job
// that writes it to the private credential store and reads it back. The job holds the only copy,
// wiped when it is dropped.

#include <array>

#include "foundation/secret_bytes.h"
#include "glaze/app/app.h"
#include "glaze/app/context.h"
#include "platform/accounts/credential_store.h"
#include "ui/settings/settings_jobs.h"
#include "ui/settings/settings_panel.h"

namespace halvo::ui::settings {

namespace {
using Cx = glaze::Context<SettingsPanel>;
// One sentence answers an empty field, an oversized text and a control character alike, so its
// wording has to stay in step with the limit below and with the byte check.
inline constexpr std::string_view kEnterSearchKey = "Enter a provider API key without control characters (at most 16 KiB).";
inline constexpr std::string_view kSearchKeyNotRemoved = "The provider key could not be removed.";
inline constexpr std::string_view kSearchKeyRemovalUnverified = "The provider key removal could not be verified.";
// Counted in bytes, not characters, and inclusive: a text of 16,384 bytes is accepted and one of
// 16,385 is refused.
inline constexpr std::size_t kMaxSearchKeyBytes = 16'384;

// All the worker needs, held by value so it never reaches into the panel. The entry is a view and
// owns nothing: it has to point at text that outlives the job, which the string literals from
// web_search_entry do.
struct SearchKeyJob {
  std::string state_directory;
  SecretBytes key;
  std::string_view entry;
  bool remove = false;
};

// Scans bytes, not code points. Below 0x20 and 0x7F are caught directly; the controls U+0080 to
// U+009F appear in UTF-8 as C2 followed by 80 to 9F. So C2 85 is refused, while C2 A0, a no-break
// space, passes.
bool search_key_has_control(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) return true;
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(text[i + 1]) <= 0x9F)
      return true;
  }
  return false;
}

// Runs on the background executor. Returns nothing on success, otherwise the sentence to show.
// Taking the job by value means the key goes away with this call, on the early returns too.
std::optional<std::string> write_search_key(SearchKeyJob job) {
  auto store = PrivateCredentialStore::open(job.state_directory + "/secrets");
  if (!store) return std::string(kCredentialStoreUnopened);
  if (job.remove) {
    if (!(*store)->remove(job.entry)) return std::string(kSearchKeyNotRemoved);
    auto back = (*store)->get(job.entry);
    // A failed read and an entry that is still present both count as unverified; success needs a
    // read that works and finds nothing.
    if (!back || *back) return std::string(kSearchKeyRemovalUnverified);
    return std::nullopt;
  }
  if (!(*store)->put(job.entry, job.key.view())) return std::string(kProviderKeyNotSaved);
  auto back = (*store)->get(job.entry);
  // The order matters: the read must have worked and found an entry before its bytes can be
  // compared with those sent.
  if (!back || !*back || (*back)->view() != job.key.view()) return std::string(kProviderKeyUnverified);
  return std::nullopt;
}

}  // namespace

std::string_view web_search_label(records::WebSearchProvider provider) {
  switch (provider) {
    case records::WebSearchProvider::private_search: return "Built-in";
    case records::WebSearchProvider::brave: return "Brave";
    case records::WebSearchProvider::exa: return "Exa";
    case records::WebSearchProvider::gateway: return "Gateway";
  }
  return "Built-in";
}

std::string_view web_search_identifier(records::WebSearchProvider provider) {
  return provider == records::WebSearchProvider::private_search ? std::string_view("BuiltIn") : web_search_label(provider);
}

// Providers without an entry here take no key, and store_provider_key returns early for them
// without a message.
std::optional<std::string_view> web_search_entry(records::WebSearchProvider provider) {
  if (provider == records::WebSearchProvider::brave) return "web-search-brave";
  if (provider == records::WebSearchProvider::exa) return "web-search-exa";
  return std::nullopt;
}

void SettingsPanel::choose_web_search_provider(records::WebSearchProvider provider, Cx& cx) {
  if (is_busy()) return;
  // Empties the field so that a key typed for one provider cannot be saved under the entry of the
  // next.
  input(kSearchKeyInput).update(cx.app(), [](input::TextInput& t, auto& fcx) { t.set_text("", fcx); });
  draft.web_search_provider = provider;
  cx.notify();
}

void SettingsPanel::store_provider_key(bool remove, Cx& cx) {
  const auto entry = web_search_entry(draft.web_search_provider);
  if (is_busy() || section != Section::search || !entry) return;
  const std::string_view typed = input(kSearchKeyInput).read(cx.app()).text();
  if (!remove && (typed.empty() || typed.size() > kMaxSearchKeyBytes || search_key_has_control(typed)))
    return set_status(std::string(kEnterSearchKey), cx);
  // Built before the field is emptied, because typed is a view and not a copy of the text. A
  // removal carries an empty key.
  SearchKeyJob job{state_directory, remove ? SecretBytes() : SecretBytes(typed), *entry, remove};
  input(kSearchKeyInput).update(cx.app(), [](input::TextInput& t, auto& fcx) { t.set_text("", fcx); });
  operation_in_flight = true;
  status.reset();
  notice.reset();
  // Copied into the coroutine, so the notice names the provider this job was started for, whatever
  // the draft holds by then.
  const std::string label(web_search_label(draft.web_search_provider));
  auto written = cx.app().background_executor().spawn([job = std::move(job)]() mutable { return write_search_key(std::move(job)); });
  preferences_task.store(cx.spawn([written = std::move(written), label, remove](
                                      glaze::WeakEntity<SettingsPanel> weak, glaze::AsyncApp app) mutable -> glaze::Future<void> {
    auto failure = co_await std::move(written);
    (void)app.update([&](glaze::App& a) {
      (void)weak.update(a, [&](SettingsPanel& p, Cx& pcx) {
        // Cleared on success and failure alike, before the outcome is shown; otherwise the panel
        // would stay marked as working.
        p.operation_in_flight = false;
        p.preferences_task.finish();
        if (failure) p.status = std::move(*failure);
        else p.notice = label + " key " + (remove ? "removed." : "saved privately.");
        pcx.notify();
      });
    });
  }));
  cx.notify();
}

}  // namespace halvo::ui::settings
