#pragma once
// The fourteen panel modes. A mode's key text is its only external form: the `--mode`
// option, shell actions, record fields and glyph asset folders all name a mode by its key.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace halvo {

class WorkspaceMode {
 public:
  enum Value : std::uint8_t {
    files = 0,
    terminal = 1,
    web = 2,
    chat = 3,
    music = 4,
    notes = 5,
    voice = 6,
    system = 7,
    symbols = 8,
    sources = 9,
    projects = 10,
    plugins = 11,
    paper = 12,
    settings = 13,
  };

  static constexpr std::size_t kCount = 14;
  // Where a mode and its absence share one byte, the absence is this value.
  static constexpr std::uint8_t kNoModeByte = 255;

  constexpr WorkspaceMode(Value value) : value_(value) {}  // NOLINT: implicit by design
  constexpr operator Value() const { return value_; }      // so `switch (mode)` works

  constexpr std::uint8_t id() const { return value_; }
  std::string_view key() const;

  // Byte-for-byte comparison in id order; no trimming, no case folding.
  static std::optional<WorkspaceMode> from_key(std::string_view text);
  static std::optional<WorkspaceMode> from_id(std::uint8_t id);

  static const std::array<WorkspaceMode, kCount>& all();

 private:
  Value value_;
};

static_assert(sizeof(WorkspaceMode) == 1, "a mode is stored in one byte");

}  // namespace halvo
