#pragma once
// The desktop's focused window and process checks through the compositor: what native insertion
// (a symbol, dictated text, a Visra result) asks before it types into another application.

#include <cstdint>
#include <optional>

#include "foundation/result.h"
#include "platform/native_insertion/native_insertion.h"

namespace halvo::workspace {

class CompositorDesktop final : public linux_voice::DesktopIdentity {
 public:
  Result<std::optional<std::uint32_t>> focused_external_pid() override;
  Result<std::uint64_t> check_process_identity(std::int64_t pid) override;
};

}  // namespace halvo::workspace
