/*
 * Picks the user's locale from environment variables, builds the state shared by the Linux back
 * ends, and answers the platform operations that need only that state. Most operations forward to
 * the optional desktop services. Without them, those that return a task answer with a failure,
 * while opening a URL or path, revealing a path and restarting do nothing. `LinuxCommon::create`
 * has to run before any of these, since each reaches the state through `common()`.
 */
#include "glaze/platform/linux/linux_common.h"

#include <cerrno>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <fmt/format.h>

namespace glaze::linux_platform {

namespace {

std::string locale_piece(std::string_view value) {
  // Without a "." or "@" the search gives npos and substr keeps the whole value.
  // "de_AT.UTF-8@euro" is cut to "de_AT" here and leaves the loop below as "de-AT".
  std::string tag(value.substr(0, value.find_first_of(".@")));
  for (char& c : tag) {
    if (c == '_') c = '-';
  }
  return tag;
}

}  // namespace

// Candidates are gathered in order of precedence and the first wins: LANGUAGE "pt_BR:pt" with LANG
// "en_GB.UTF-8" gives "pt-BR", "pt", "en-GB", so the answer is "pt-BR". The lookup is a parameter,
// so the choice does not depend on the real process environment.
std::string user_locale(const std::function<std::optional<std::string>(const char*)>& environment) {
  std::vector<std::string> candidates;
  auto add = [&](std::string_view value) {
    std::string tag = locale_piece(value);
    // An empty piece ("LANGUAGE=:") names no language.
    if (tag.empty()) return;
    if (std::find(candidates.begin(), candidates.end(), tag) == candidates.end()) candidates.push_back(tag);
  };
  if (auto language = environment("LANGUAGE"); language && !language->empty()) {
    std::string_view rest = *language;
    for (;;) {
      auto colon = rest.find(':');
      // The piece is added before the test for a missing colon, so the last piece, or a value with
      // no colon at all, is counted too. `rest` only views the string held by `language`, which
      // lives until the end of this if block.
      add(rest.substr(0, colon));
      if (colon == std::string_view::npos) break;
      rest = rest.substr(colon + 1);
    }
  }
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (auto value = environment(name); value && !value->empty()) add(*value);
  }
  return candidates.empty() ? "en-US" : candidates.front();
}

std::string user_locale_from_environment() {
  return user_locale([](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    // getenv answers null for an unset variable, and a std::string must not be built from null.
    if (!value) return std::nullopt;
    return std::string(value);
  });
}

std::pair<std::unique_ptr<LinuxCommon>, MainReceiver> LinuxCommon::create(std::shared_ptr<StopSignal> stop,
                                                                          LinuxCommonOptions options) {
  // An empty factory must not be called, as an empty std::function throws. The text system is
  // built before the dispatcher starts its threads.
  auto text_system = options.text_system ? options.text_system() : nullptr;
  auto [dispatcher, receiver] = LinuxTaskDispatcher::create(options.workers);
  // The constructor is private, so std::make_unique could not reach it; this static member can.
  std::unique_ptr<LinuxCommon> common(new LinuxCommon(std::move(dispatcher)));
  common->text_system = std::move(text_system);
  common->stop = std::move(stop);
  common->desktop = std::move(options.desktop);
  return {std::move(common), std::move(receiver)};
}

void LinuxPlatform::restart(std::optional<std::filesystem::path> binary) {
  auto desktop = common().desktop;
  // The application quits only when the desktop services report that the restart was taken on;
  // otherwise it keeps running.
  if (desktop && desktop->restart(binary)) quit();
}

Task<halvo::Status> LinuxPlatform::screen_capture_sources() {
  return Task<halvo::Status>::ready(halvo::fail(kScreenCaptureUnsupported));
}

void LinuxPlatform::open_url(const std::string& url) {
  if (auto desktop = common().desktop) desktop->open_url(url, std::nullopt);
}

Task<halvo::Status> LinuxPlatform::register_url_scheme(const std::string&) {
  return Task<halvo::Status>::ready(halvo::fail(kRegisterUrlSchemeUnimplemented));
}

Task<halvo::Result<std::optional<std::vector<std::filesystem::path>>>> LinuxPlatform::prompt_for_paths(
    PathPromptOptions options) {
  if (auto desktop = common().desktop) return desktop->prompt_for_paths(std::move(options));
  return Task<halvo::Result<std::optional<std::vector<std::filesystem::path>>>>::ready(
      halvo::fail(kPromptsUnavailable));
}

Task<halvo::Result<std::optional<std::filesystem::path>>> LinuxPlatform::prompt_for_new_path(
    const std::filesystem::path& directory, const std::optional<std::string>& suggested_name) {
  if (auto desktop = common().desktop) return desktop->prompt_for_new_path(directory, suggested_name);
  return Task<halvo::Result<std::optional<std::filesystem::path>>>::ready(halvo::fail(kPromptsUnavailable));
}

void LinuxPlatform::reveal_path(const std::filesystem::path& path) {
  if (auto desktop = common().desktop) desktop->reveal_path(path, std::nullopt);
}

void LinuxPlatform::open_with_system(const std::filesystem::path& path) {
  if (auto desktop = common().desktop) desktop->open_with_system(path);
}

// Keeps a copy of the menus, which `get_menus` hands back; the keymap is not used.
void LinuxPlatform::set_menus(const std::vector<Menu>& menus, const Keymap*) { common().menus = menus; }

halvo::Result<std::filesystem::path> LinuxPlatform::app_path() {
  std::error_code error;
  // The link /proc/self/exe leads to the running executable. Passing `error` selects the overload
  // that reports a failed read through it instead of throwing.
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return halvo::fail(fmt::format("could not read the path of the running executable: {}", error.message()));
  return path;
}

Task<halvo::Status> LinuxPlatform::write_credentials(const std::string& url, const std::string& username,
                                                     std::vector<std::uint8_t> password) {
  if (auto desktop = common().desktop) return desktop->write_credentials(url, username, std::move(password));
  return Task<halvo::Status>::ready(halvo::fail(kCredentialsUnavailable));
}

Task<halvo::Result<std::optional<Credentials>>> LinuxPlatform::read_credentials(const std::string& url) {
  if (auto desktop = common().desktop) return desktop->read_credentials(url);
  return Task<halvo::Result<std::optional<Credentials>>>::ready(halvo::fail(kCredentialsUnavailable));
}

Task<halvo::Status> LinuxPlatform::delete_credentials(const std::string& url) {
  if (auto desktop = common().desktop) return desktop->delete_credentials(url);
  return Task<halvo::Status>::ready(halvo::fail(kCredentialsUnavailable));
}

void LinuxPlatform::call_quit_callback() {
  // Moved into a local first, so the callback can store a new quit callback without overwriting
  // the one being run.
  VoidCallback callback = std::move(common().quit);
  if (callback) callback();
}

}  // namespace glaze::linux_platform
