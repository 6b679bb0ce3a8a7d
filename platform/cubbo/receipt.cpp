/*
 * Encodes receipts, names their places on disk and stores them. write_receipt puts the bytes in a
 * temporary file inside the owner's directory, flushes it, renames it over the final name, flushes
 * the directory and reads the result back. The owner's directory is derived from origin and
 * account id, and the file name from the request id, so writing the same request again replaces
 * its earlier receipt.
 */
#include "platform/cubbo/receipt.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "foundation/private_file.h"
#include "platform/cubbo/private_files.h"
#include "platform/settings_account_cubbo/account_calls.h"

namespace halvo::cubbo {
namespace {

}  // namespace

// The pointer refers into this receipt, so it must not outlive the receipt or a change of its
// operation.
const Page* Receipt::completed_page() const {
  if (!operation || operation->state != OperationState::completed || !operation->result) return nullptr;
  return &*operation->result;
}

// A rejection settles the receipt by itself. Without one, a receipt that has no operation yet
// counts as unresolved.
bool Receipt::is_unresolved() const { return !rejection && (!operation || !is_final(operation->state)); }

std::string Receipt::file_name() const { return request_id.to_string() + std::string(kReceiptSuffix); }

Result<std::string> encode_receipt(const Receipt& receipt) {
  json::Writer writer(128);
  json::DefaultKind<Receipt>::write(writer, receipt);
  return std::move(writer).finish();
}

Result<Receipt> decode_receipt(std::string_view text) { return json::decode<Receipt>(text); }

std::string receipt_directory_name(std::string_view origin, std::string_view account_id) {
  std::string joined;
  joined.reserve(origin.size() + 1 + account_id.size());
  joined.append(origin);
  // The NUL keeps the two parts apart: without it "ab" with "c" and "a" with "bc" would share a
  // directory.
  joined.push_back('\0');
  joined.append(account_id);
  auto digest = settings_account_cubbo::sha256(joined);
  std::string hex;
  hex.reserve(64);
  // Two digits per byte, so 10 becomes "0a" and the name is 64 characters for a 32-byte digest.
  for (auto byte : digest) hex += fmt::format("{:02x}", byte);
  return hex;
}

std::string owner_receipt_directory(std::string_view root, const Receipt& receipt) {
  std::string path(root);
  if (!path.ends_with('/')) path.push_back('/');
  return path + receipt_directory_name(receipt.owner.origin, receipt.owner.account_id);
}

CubboResult<void> write_receipt(std::string_view root, const Receipt& receipt) {
  // Encoded first, so a receipt over its bound creates nothing at all.
  auto encoded = encode_receipt(receipt);
  if (!encoded || encoded->size() > kMaxReceiptBytes) return std::unexpected(receipt_storage_error());
  auto directory = HALVO_TRY(open_private_directory(owner_receipt_directory(root, receipt), true, true));
  auto temporary_id = Uuid::random_v4();
  if (!temporary_id) return std::unexpected(receipt_storage_error());
  std::string final_name = receipt.file_name();
  std::string temporary_name = "." + temporary_id->to_string() + ".tmp";

  auto remove_temporary = [&] { ::unlinkat(directory.get(), temporary_name.c_str(), 0); };
  errno = 0;  // a successful open leaves it alone: an earlier EEXIST must not be read as this one's
  auto file = open_private_file(directory.get(), temporary_name, O_WRONLY | O_CREAT | O_EXCL);
  if (!file) {
    // Created but refused by its checks: it must not stay behind. Unless the name was taken
    // already (O_EXCL), the file is ours.
    if (errno != EEXIST) remove_temporary();
    return std::unexpected(file.error());
  }
  // Once the rename has happened the temporary name is gone and the removal finds nothing. A later
  // failure therefore returns an error while the new receipt stays under its final name.
  auto failed = [&] {
    remove_temporary();
    return std::unexpected(receipt_storage_error());
  };
  // Flushed before the rename; otherwise a crash could leave the final name on incomplete
  // contents.
  if (!write_all(file->get(), *encoded) || ::fsync(file->get()) != 0) return failed();
  if (::renameat(directory.get(), temporary_name.c_str(), directory.get(), final_name.c_str()) != 0) return failed();
  // Makes the rename itself durable, which flushing the file does not do.
  if (::fsync(directory.get()) != 0) return failed();
  auto check = open_private_file(directory.get(), final_name, O_RDONLY);
  if (!check) return failed();
  // The extra byte makes a file longer than the encoded receipt compare unequal instead of
  // matching on its beginning.
  auto read_back = read_at_most(check->get(), encoded->size() + 1);
  if (!read_back || *read_back != *encoded) return failed();
  return {};
}

}  // namespace halvo::cubbo
