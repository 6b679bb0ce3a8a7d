#pragma once
// The private directory and file openers of the micro-VM registry and the Cubbo receipts, and
// the receipt storage error every refusal of theirs gives.
//
//   UniqueFd dir = HALVO_TRY(cubbo::open_private_directory("/home/u/.local/share/halvo/cubbo", true, true));
//   UniqueFd file = HALVO_TRY(cubbo::open_private_file(dir.get(), "x.json", O_RDONLY));
//
// Every component is opened relative to the previous one without following a link, so a link
// placed anywhere on the path is refused rather than followed.

#include <optional>
#include <string>
#include <string_view>

#include "foundation/unique_fd.h"
#include "platform/settings_account_cubbo/records.h"

namespace halvo::cubbo {

inline constexpr std::string_view kReceiptStorageMessage =
    "Cubbo's private receipt could not be safely stored or read. Its remote outcome may remain uncertain.";

// The receipt variant of CubboError carrying kReceiptStorageMessage.
CubboError receipt_storage_error();

// Opens an absolute path component by component (no ".", "..", link or interior NUL). `create`
// makes missing components with mode 0700; `require_private` needs the final directory to be
// the effective user's with no group or other permission bits.
CubboResult<UniqueFd> open_private_directory(std::string_view path, bool create, bool require_private);

// Opens `name` (no "/" or NUL) relative to `directory` with `flags` plus no-follow,
// close-on-exec and non-blocking, mode 0600 when created; accepts only a regular file of the
// effective user with no group or other permission bits and exactly one link.
CubboResult<UniqueFd> open_private_file(int directory, std::string_view name, int flags);

// Reads at most `limit` bytes from the descriptor's current offset; none on a read error.
std::optional<std::string> read_at_most(int fd, std::size_t limit);

}  // namespace halvo::cubbo
