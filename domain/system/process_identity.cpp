#include "domain/system/process_identity.h"

#include <string_view>

#include "foundation/utf8.h"

namespace halvo::system {
namespace {

std::optional<std::string> unix_key(std::uint32_t uid, const std::string& path) {
  if (!path.starts_with('/')) return std::nullopt;
  return std::to_string(uid) + ":" + path;
}

bool is_security_identifier(std::string_view sid) {
  if (!sid.starts_with("S-1-") || sid.size() > kMaxSecurityIdentifierBytes) return false;
  // Every part after the leading "S" is a non-empty run of ASCII digits.
  std::string_view rest = sid.substr(2);
  while (true) {
    std::size_t dash = rest.find('-');
    std::string_view part = rest.substr(0, dash);
    if (part.empty() || part.find_first_not_of("0123456789") != std::string_view::npos) return false;
    if (dash == std::string_view::npos) return true;
    rest.remove_prefix(dash + 1);
  }
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool is_windows_path(std::string_view path) {
  if (path.size() >= 3 && is_ascii_letter(path[0]) && path[1] == ':' && (path[2] == '/' || path[2] == '\\'))
    return true;
  return path.starts_with("\\\\");
}

}  // namespace

std::optional<std::string> process_identity_key(const ProcessSample& process) {
  const std::string& path = process.executable_path;
  if (!process.owner) {
    if (!process.second_uid) return std::nullopt;
    return unix_key(*process.second_uid, path);
  }
  if (const auto* uid = std::get_if<std::uint32_t>(&*process.owner)) return unix_key(*uid, path);
  const std::string& sid = std::get<std::string>(*process.owner);
  if (!is_security_identifier(sid) || text_has_control_character(path) || !is_windows_path(path)) return std::nullopt;
  return "windows:" + sid + ":" + path;
}

}  // namespace halvo::system
