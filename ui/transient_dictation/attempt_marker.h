#pragma once
// The record that an insertion of a dictated text was asked for. It is durable before any
// native insertion starts, so a crash between the request and its outcome never lets the same
// text be typed twice: the next opening of the pane finds it and refuses to insert again until
// the user discards or starts over.
//
//   if (auto failed = write_attempt_marker(directory, cleaned)) message = *failed;  // before Insert
//   auto earlier = read_attempt_marker_entry(directory);  // the text that may already be typed

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace halvo::transient_dictation {

inline constexpr std::string_view kDeliveryStore = "Delivery";
inline constexpr std::string_view kMarkerKey = "attempt.json";
inline constexpr std::uint64_t kDeliveryLimitBytes = 33'554'432;
inline constexpr std::size_t kMaxMarkerTextBytes = 16'777'216;

inline constexpr std::string_view kMarkerTooLarge =
    "The complete transcript exceeds private recovery limits. It remains available to copy; no insertion was "
    "attempted.";
inline constexpr std::string_view kMarkerInvalid =
    "The dictation insertion marker is invalid. Audio and text remain retained.";

// The compact marker JSON: attempted with `text` and its digest, or not attempted.
std::expected<std::string, std::string> encode_attempt_marker(const std::optional<std::string_view>& text);
// The marker's text (none when not attempted), or the refusal of a marker that breaks its rules.
std::expected<std::optional<std::string>, std::string> parse_attempt_marker(std::string_view json);

// Writes the marker into the "Delivery" store of `directory`: nothing, or the error text.
std::optional<std::string> write_attempt_marker(const std::filesystem::path& directory,
                                                const std::optional<std::string_view>& text);
// The stored marker's text; none when there is no marker or it was not attempted.
std::expected<std::optional<std::string>, std::string> read_attempt_marker_entry(const std::filesystem::path& directory);

}  // namespace halvo::transient_dictation
