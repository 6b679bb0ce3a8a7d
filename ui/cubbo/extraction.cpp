/*
 * Runs a page extraction on a background thread and keeps its receipt on disk in step with what
 * the gateway answers. run_extraction binds to the signed-in account, takes that account's lock,
 * saves the receipt and only then talks to the gateway: one POST to submit, then GETs until there
 * is an outcome. Each stored state also goes out through the request's send callback, and a single
 * finished message ends the run. The remaining functions work on what a run leaves behind: they
 * find the newest receipt, cut its page into display lines, propose a file name and save the
 * Markdown.
 */
#include "ui/cubbo/extraction.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>
#include <utf8proc.h>

#include "foundation/private_file.h"
#include "foundation/utf8.h"
#include "platform/cubbo/pause.h"
#include "platform/cubbo/private_files.h"
#include "platform/public_address/public_address.h"

namespace halvo::cubbo {
namespace {

using settings_account_cubbo::AccountBinding;
using settings_account_cubbo::CubboGateway;

// The directory name is derived from origin and account id, so each account has its own receipts
// and its own lock. A slash is added only when the root lacks one: "/r" and "/r/" give the same
// path.
std::string receipt_directory(const CubboGateway& gateway, const AccountBinding& binding) {
  std::string path = gateway.receipts_root;
  if (!path.ends_with('/')) path.push_back('/');
  return path + receipt_directory_name(binding.origin, binding.account_id);
}

// Checks a completed reply's page before it may be stored; fills in its address.
bool accept_completed(Operation& reply, const Receipt& receipt) {
  // A reply that says completed but carries no page is not accepted as a success.
  if (!reply.result) return false;
  Page& page = *reply.result;
  // The page's own address wins, then the operation's, then the one in the receipt. This changes
  // the reply itself, so the filled-in address is what gets stored.
  if (page.url.empty()) page.url = !reply.url.empty() ? reply.url : receipt.url;
  // Both limits count bytes, not characters, and a size equal to the limit still passes.
  return page.markdown.size() <= kMaxPageMarkdownBytes && page.title.size() <= kMaxPageTitleBytes &&
         public_web_address(page.url).has_value();
}

// Tells the errors that settle a new submission from those that leave its outcome open. Only the
// kinds listed here let run_extraction mark a receipt as rejected; after any other error the
// receipt can still be resumed.
bool definite_refusal(const CubboError& error) {
  auto kind = error.kind();
  return kind == CubboError::Kind::invalid_address || kind == CubboError::Kind::pending_limit ||
         kind == CubboError::Kind::not_provisioned;
}

// Decodes the code points of valid UTF-8 text (the caller checked it), one at a time.
template <typename Visit>
void for_each_code_point(std::string_view text, Visit&& visit) {
  std::size_t at = 0;
  while (at < text.size()) {
    utf8proc_int32_t point = 0;
    auto length = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + at),
                                   static_cast<utf8proc_ssize_t>(text.size() - at), &point);
    // A failed decode still moves on by one byte, shown to the visitor as U+FFFD, so the loop ends
    // on any input.
    if (length <= 0) {
      point = 0xFFFD;
      length = 1;
    }
    // The visitor returns false to stop early; the callers use this when a line or length limit is
    // reached.
    if (!visit(point, text.substr(at, static_cast<std::size_t>(length)))) return;
    at += static_cast<std::size_t>(length);
  }
}

}  // namespace

void run_extraction(ExtractionRequest request) {
  // Every exit goes through this, so the receiver gets one finished message whichever step fails.
  auto finish = [&](std::optional<CubboError> error) { request.send(ExtractionFinished{std::move(error)}); };
  const CubboGateway& gateway = *request.gateway;
  const CancelSignal& stop = *request.stop;

  auto binding = settings_account_cubbo::resolve_binding(gateway, stop);
  if (!binding) return finish(binding.error());

  // Without a pending receipt this is a new submission; otherwise the stored request id, address
  // and JavaScript choice are used again and the request's own address and flag are ignored.
  bool fresh = !request.pending;
  Receipt receipt;
  if (fresh) {
    // The id is made here and saved with the receipt before anything is submitted, so a later
    // resume can send the same one.
    auto request_id = Uuid::random_v4();
    if (!request_id) return finish(CubboError::unavailable());
    auto address = public_web_address(request.address);
    if (!address) return finish(CubboError::invalid_address());
    receipt.request_id = *request_id;
    receipt.owner = {binding->origin, binding->account_id};
    receipt.url = std::move(*address);
    receipt.javascript = request.javascript;
  } else {
    receipt = *request.pending;
    // A receipt is resumed only under the account that made it, and only while it has no outcome.
    if (receipt.owner.origin != binding->origin || receipt.owner.account_id != binding->account_id ||
        !receipt.is_unresolved())
      return finish(CubboError::sign_in_again());
  }

  // The account's lock, held until the run ends (closing the descriptor releases it).
  UniqueFd lock;
  {
    // The lock file lives beside the receipts, so the directory has to be opened first.
    auto directory = open_private_directory(receipt_directory(gateway, *binding), true, true);
    if (!directory) return finish(directory.error());
    auto file = open_private_file(directory->get(), kOperationLockName, O_RDWR | O_CREAT);
    if (!file) return finish(file.error());
    // LOCK_NB makes a second run fail at once instead of waiting. EWOULDBLOCK means another run
    // holds the lock and is reported as the pending limit; other failures count as storage errors.
    if (::flock(file->get(), LOCK_EX | LOCK_NB) != 0)
      return finish(errno == EWOULDBLOCK ? CubboError::pending_limit() : receipt_storage_error());
    // Moved to the outer variable because the descriptor, and with it the lock, would otherwise
    // close at the end of this block.
    lock = std::move(*file);
  }

  // Writes first and reports second, so the view is never sent a state that failed to reach the
  // disk.
  auto record = [&]() -> CubboResult<void> {
    HALVO_TRY_STATUS(write_receipt(gateway.receipts_root, receipt));
    request.send(ExtractionProgress{receipt, result_lines(receipt)});
    return {};
  };

  // A resumed receipt may still carry the mark of an earlier stop; waiting starts again now.
  receipt.waiting_stopped = false;
  // This write must come before the first POST: if the process dies after submitting, the request
  // id is already on disk.
  if (auto written = record(); !written) return finish(written.error());
  // The steady clock keeps changes of the wall clock from shortening or stretching the wait. Time
  // spent on the binding and the lock is not counted.
  auto deadline = std::chrono::steady_clock::now() + request.deadline;

  std::optional<CubboError> error;
  bool succeeded = false;
  // Without the runtime no request is sent, but the closing steps below still run and mark the
  // receipt as no longer waited for.
  if (!settings_account::account_worker_runtime()) {
    error = CubboError::unavailable();
  } else {
    for (;;) {
      if (stop.is_cancelled()) {
        error = CubboError::stopped();
        break;
      }
      // Only a placeholder; both branches below overwrite it.
      CubboResult<Operation> reply = std::unexpected(CubboError::unavailable());
      // No operation yet means submit under the request id. Once a reply has been stored, later
      // turns ask for that operation by its id, so a run that starts fresh does one POST and then
      // only GETs.
      if (!receipt.operation) {
        json::Writer writer;
        writer.begin_object();
        writer.key("url");
        writer.string(receipt.url);
        writer.key("mainOnly");
        writer.boolean(true);
        writer.key("javascript");
        writer.boolean(receipt.javascript);
        writer.end_object();
        auto body = std::move(writer).finish();
        if (!body) {
          error = CubboError::invalid_address();
          break;
        }
        reply = settings_account_cubbo::send(gateway, *binding, "POST", settings_account_cubbo::kOperationsPath,
                                             {receipt.request_id, std::move(*body)}, stop);
      } else {
        reply = settings_account_cubbo::send(
            gateway, *binding, "GET",
            std::string(settings_account_cubbo::kOperationsPath) + "/" + receipt.operation->id.to_string(),
            {receipt.operation->id, std::nullopt}, stop);
      }
      if (!reply) {
        error = reply.error();
        break;
      }
      // A poll must answer for the operation it asked about; another id would replace the
      // receipt's operation with a foreign one.
      if (receipt.operation && reply->id != receipt.operation->id) {
        error = CubboError::invalid_operation();
        break;
      }
      // Checked before the reply is copied into the receipt, so an unacceptable page is never
      // written and the previous operation state stays.
      if (reply->state == OperationState::completed && !accept_completed(*reply, receipt)) {
        error = CubboError::invalid_operation();
        break;
      }
      // Stored before the state is looked at, so failed and cancelled outcomes are on disk too.
      receipt.operation = *reply;
      if (auto written = record(); !written) {
        error = written.error();
        break;
      }
      if (reply->state == OperationState::completed) {
        succeeded = true;
        break;
      }
      if (reply->state == OperationState::failed) {
        error = CubboError::worker_failed(reply->error.value_or(""));
        break;
      }
      if (reply->state == OperationState::cancelled) {
        error = CubboError::worker_failed("cancelled");
        break;
      }
      // Looked at only after a reply has been handled, so even a deadline of zero allows one
      // request, and a reply that arrives late still counts.
      if (std::chrono::steady_clock::now() >= deadline) {
        error = CubboError::deadline_reached();
        break;
      }
      // A stop during the pause is picked up by the check at the top of the loop.
      pause_or_cancel(stop);
    }
  }

  // A receipt write that failed stops the run; nothing more is written after it.
  bool storage_failed = error && *error == receipt_storage_error();
  // Only a new submission that never got an operation can be recorded as rejected. A resumed one
  // keeps its open state even after the same error.
  if (!storage_failed && fresh && !receipt.operation && error && definite_refusal(*error)) {
    receipt.rejection = error->message();
    if (auto written = record(); !written) error = written.error();
  }
  // Worked out again because the rejection write just above may itself have failed.
  storage_failed = error && *error == receipt_storage_error();
  // Covers every run that ends without an outcome, such as a stop, a deadline or a failed request.
  // With an operation still running at the deadline, the receipt gets waiting_stopped and the
  // caller gets the deadline error.
  if (!storage_failed && !succeeded && !receipt.rejection &&
      (!receipt.operation || !is_final(receipt.operation->state))) {
    receipt.waiting_stopped = true;
    if (auto written = record(); !written) error = written.error();
  }
  // Released before the finished message, so a run started in response to it does not collide with
  // this one's lock.
  lock.reset();
  finish(succeeded ? std::nullopt : error);
}

CubboResult<std::optional<Receipt>> load_latest_receipt(const CubboGateway& gateway, const CancelSignal& stop) {
  auto binding = HALVO_TRY(settings_account_cubbo::resolve_binding(gateway, stop));
  auto directory = HALVO_TRY(open_private_directory(receipt_directory(gateway, binding), true, true));

  std::vector<std::string> candidates;
  {
    // fdopendir takes over the descriptor it is given and closedir closes it, so the listing works
    // on a duplicate; the original is still needed to open the files. The duplicate shares its
    // read position, hence the rewind.
    int listing = ::dup(directory.get());
    if (listing < 0) return std::unexpected(receipt_storage_error());
    DIR* dir = ::fdopendir(listing);
    if (dir == nullptr) {
      ::close(listing);
      return std::unexpected(receipt_storage_error());
    }
    ::rewinddir(dir);
    // readdir returns null both at the end and on an error; only errno, cleared beforehand, tells
    // them apart.
    errno = 0;
    while (dirent* entry = ::readdir(dir)) {
      std::string_view name = entry->d_name;
      if (!name.ends_with(kReceiptSuffix)) continue;
      // Names that are not a UUID plus the suffix, such as the lock file, are passed over
      // silently.
      if (!Uuid::parse(name.substr(0, name.size() - kReceiptSuffix.size()))) continue;
      // Checked before adding: 1,000 receipts are accepted, the next one fails the whole call.
      if (candidates.size() == kMaxReceiptCandidates) {
        ::closedir(dir);
        return std::unexpected(receipt_storage_error());
      }
      candidates.emplace_back(name);
    }
    bool failed = errno != 0;
    ::closedir(dir);
    if (failed) return std::unexpected(receipt_storage_error());
  }

  std::optional<Receipt> best;
  struct timespec best_time {};
  for (const auto& name : candidates) {
    auto file = HALVO_TRY(open_private_file(directory.get(), name, O_RDONLY));
    struct stat status {};
    if (::fstat(file.get(), &status) != 0 || status.st_mtim.tv_nsec < 0 || status.st_mtim.tv_nsec >= 1'000'000'000)
      return std::unexpected(receipt_storage_error());
    // Files older than the best so far are skipped unread. On equal times the one listed later
    // replaces the earlier.
    if (best && (status.st_mtim.tv_sec < best_time.tv_sec ||
                 (status.st_mtim.tv_sec == best_time.tv_sec && status.st_mtim.tv_nsec < best_time.tv_nsec)))
      continue;
    if (static_cast<std::uint64_t>(status.st_size) > kMaxReceiptBytes) return std::unexpected(receipt_storage_error());
    // One byte more than the limit is requested, so a file that grew after fstat is noticed.
    auto bytes = read_at_most(file.get(), kMaxReceiptBytes + 1);
    if (!bytes || bytes->size() > kMaxReceiptBytes) return std::unexpected(receipt_storage_error());
    auto receipt = decode_receipt(*bytes);
    // The content must agree with where it was found: same account, and a file name that matches
    // the receipt's own.
    if (!receipt || receipt->owner.origin != binding.origin || receipt->owner.account_id != binding.account_id ||
        name != receipt->file_name())
      return std::unexpected(receipt_storage_error());
    best = std::move(*receipt);
    best_time = status.st_mtim;
  }
  return best;
}

// Splits at newlines, then cuts long lines by code points, never inside one. A line of 400
// characters gives pieces of 180, 180 and 40. Text ending in a newline yields a last empty line.
std::vector<std::string> result_lines(const Receipt& receipt) {
  std::vector<std::string> lines;
  const Page* page = receipt.completed_page();
  if (page == nullptr) return lines;
  std::string_view text = page->markdown;
  while (lines.size() < kMaxDisplayLines) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    std::string piece;
    std::size_t characters = 0;
    bool emitted = false;
    for_each_code_point(line, [&](utf8proc_int32_t, std::string_view bytes) {
      // The cut happens when the next character arrives, so a line of exactly 180 stays one piece
      // with no empty one after it.
      if (characters == kDisplayLineCharacters) {
        lines.push_back(std::move(piece));
        emitted = true;
        piece.clear();
        characters = 0;
        if (lines.size() == kMaxDisplayLines) return false;
      }
      piece.append(bytes);
      ++characters;
      return true;
    });
    if (lines.size() == kMaxDisplayLines) break;
    // The second condition keeps blank lines, which produce no characters at all.
    if (characters > 0 || !emitted) lines.push_back(std::move(piece));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::string suggested_markdown_name(const Page& page) {
  std::string source = page.title;
  if (source.empty()) {
    auto url = Url::parse(page.url);
    source = url && url->host && !url->host->empty() ? *url->host : "page";
  }
  // for_each_code_point expects valid UTF-8, and the title or host may not be.
  source = replace_invalid_utf8(source);
  std::string name;
  std::size_t characters = 0;
  for_each_code_point(source, [&](utf8proc_int32_t point, std::string_view) {
    if (characters >= kMaxSuggestedNameCharacters) return false;
    utf8proc_int32_t lower = utf8proc_tolower(point);
    auto category = utf8proc_category(lower);
    bool alphanumeric = (category >= UTF8PROC_CATEGORY_LU && category <= UTF8PROC_CATEGORY_LO) ||
                        (category >= UTF8PROC_CATEGORY_ND && category <= UTF8PROC_CATEGORY_NO);
    if (alphanumeric) {
      utf8proc_uint8_t encoded[4];
      auto length = utf8proc_encode_char(lower, encoded);
      name.append(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(length));
      // A run of other characters becomes one hyphen, and none is written at the start: "Hello,
      // World!" gives "hello-world-", which the trim below turns into "hello-world.md". Hyphens
      // count towards the 60.
      ++characters;
    } else if (!name.empty() && !name.ends_with('-')) {
      name.push_back('-');
      ++characters;
    }
    return true;
  });
  while (name.ends_with('-')) name.pop_back();
  while (name.starts_with('-')) name.erase(0, 1);
  if (name.empty()) name = "page";
  return name + ".md";
}

std::expected<SavedMarkdown, std::string> save_markdown(std::string_view path, std::string_view markdown) {
  auto failed = [] { return std::unexpected(std::string(kMarkdownSaveError)); };
  std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return failed();
  // For "/notes.md" the slash is at 0 and the parent is the root itself; "/a/b.md" splits into
  // "/a" and "b.md".
  std::string_view parent = slash == 0 ? std::string_view("/") : path.substr(0, slash);
  std::string_view name = path.substr(slash + 1);
  if (name.empty() || name == ".md" || !name.ends_with(".md")) return failed();
  auto directory = open_private_directory(parent, false, false);
  if (!directory) return failed();
  // O_EXCL makes creation fail when the name exists, which is what keeps existing files from being
  // overwritten.
  auto file = open_private_file(directory->get(), name, O_WRONLY | O_CREAT | O_EXCL);
  if (!file) return failed();
  // The file's fsync covers its content; the directory's fsync is needed for the new entry to
  // survive a crash.
  if (!write_all(file->get(), markdown) || ::fsync(file->get()) != 0 || ::fsync(directory->get()) != 0)
    return failed();
  file->reset();
  auto check = open_private_file(directory->get(), name, O_RDONLY);
  if (!check) return failed();
  // Asking for one byte more than was written makes a longer file compare as different.
  auto bytes = read_at_most(check->get(), markdown.size() + 1);
  if (!bytes || *bytes != markdown) return failed();
  auto digest = settings_account_cubbo::sha256(*bytes);
  std::string hex;
  for (auto byte : digest) hex += fmt::format("{:02x}", byte);
  return SavedMarkdown{bytes->size(), std::move(hex)};
}

}  // namespace halvo::cubbo
