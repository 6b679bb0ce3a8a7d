#pragma once
// Finding the kernel's keyboards (and the pointing devices whose activity cancels a tap) from
// the capability bitmaps of the input class in sysfs.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvo::linux_voice {

inline constexpr std::string_view kInputClassDirectory = "/sys/class/input";
inline constexpr std::string_view kInputDeviceDirectory = "/dev/input";

bool capability_bit(std::string_view bitmap, unsigned bit);
std::optional<std::string> probe_input_device(const std::filesystem::path& entry, bool include_pointing);
// Sorted byte-wise; never fails.
std::vector<std::string> input_devices(bool include_pointing,
                                       const std::filesystem::path& class_root = std::string(kInputClassDirectory));

}  // namespace halvo::linux_voice
