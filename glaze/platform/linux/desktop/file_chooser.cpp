#include "glaze/platform/linux/desktop/file_chooser.h"
#include "glaze/platform/path_prompt_closure.h"

#include <systemd/sd-bus.h>

#include <chrono>
#include <cstring>

#include <fmt/format.h>

#include "glaze/app/executor.h"
#include "glaze/app/oneshot.h"
#include "glaze/platform/linux/desktop/bus.h"
#include "glaze/platform/linux/desktop/bus_message.h"

namespace glaze::desktop {

namespace {

constexpr const char* kFileChooserInterface = "org.freedesktop.portal.FileChooser";
// The user answers the dialog; a dialog left open longer than this ends the prompt.
constexpr auto kDialogAnswerDeadline = std::chrono::hours(6);

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Collects the "uris" entry of a results dictionary.
PortalResults collect_uris(std::vector<std::string>& uris) {
  return [&uris](sd_bus_message* m) -> halvo::Status {
    HALVO_TRY_STATUS(check(sd_bus_message_enter_container(m, 'a', "{sv}"), "Failed to decode the portal results"));
    for (;;) {
      int r = sd_bus_message_enter_container(m, 'e', "sv");
      HALVO_TRY_STATUS(check(r, "Failed to decode the portal results"));
      if (r == 0) break;
      const char* key = nullptr;
      HALVO_TRY_STATUS(check(sd_bus_message_read(m, "s", &key), "Failed to decode the portal results"));
      if (std::strcmp(key, "uris") == 0) {
        uris = HALVO_TRY(read_string_array_variant(m));
      } else {
        HALVO_TRY_STATUS(check(sd_bus_message_skip(m, "v"), "Failed to decode the portal results"));
      }
      HALVO_TRY_STATUS(check(sd_bus_message_exit_container(m), "Failed to decode the portal results"));
    }
    return check(sd_bus_message_exit_container(m), "Failed to decode the portal results");
  };
}

struct Answer {
  std::uint32_t code = 0;
  std::vector<std::string> uris;
};

Future<halvo::Result<Answer>> ask(const char* method, std::string parent, std::string title,
                                  std::function<int(sd_bus_message*)> options) {
  auto bus = Bus::open_session();
  if (!bus) co_return halvo::fail(std::move(bus).error());
  Answer answer;
  auto code = co_await portal_request(
      *bus, kFileChooserInterface, method,
      [&](sd_bus_message* m, const std::string& token) {
        int r = sd_bus_message_append(m, "ss", parent.c_str(), title.c_str());
        if (r >= 0) r = sd_bus_message_open_container(m, 'a', "{sv}");
        if (r >= 0) r = append_string_option(m, "handle_token", token);
        if (r >= 0) r = append_bool_option(m, "modal", true);
        if (r >= 0) r = options(m);
        if (r >= 0) r = sd_bus_message_close_container(m);
        return r;
      },
      collect_uris(answer.uris), Clock::now() + kDialogAnswerDeadline);
  if (!code) {
    if (code.error().missing_implementation) co_return halvo::fail(kMissingPortalMessage);
    co_return halvo::fail(std::move(code.error().error));
  }
  // 0 is a choice; any other answer (the user's cancel, or a dialog ended some other way) is
  // none, which the prompts answer as no choice.
  answer.code = *code;
  co_return answer;
}

// Runs `prompt` as a detached task on the foreground executor and answers a task that carries
// its reply: the dialog belongs to the user, so a caller that stops waiting leaves it open and
// its reply is dropped. The task first awaits the parent (a Wayland export answers later than
// the prompt starts) and keeps what holds it until the dialog has answered.
template <typename T, typename Prompt>
Task<halvo::Result<T>> on_foreground(const ForegroundExecutor& foreground, PendingParent parent, Prompt prompt) {
  auto [sender, receiver] = oneshot<halvo::Result<T>>();
  foreground
      .spawn([prompt = std::move(prompt), parent = std::move(parent),
              sender = std::move(sender)]() mutable -> Future<void> {
        auto awaited = co_await parent;
        PromptParent named = awaited ? std::move(*awaited) : PromptParent{};
        auto reply = co_await prompt(named.identifier);
        (void)std::move(sender).send(std::move(reply));
      })
      .detach();
  return foreground.spawn([receiver = std::move(receiver)]() mutable -> Future<halvo::Result<T>> {
    auto reply = co_await receiver;
    // The prompt went without replying (its task ended before the dialog answered): the dialog
    // was closed without an answer, which callers tell apart from a cancel and from a failure.
    if (!reply) co_return halvo::fail(std::string(kPathPromptClosed));
    co_return std::move(*reply);
  });
}

}  // namespace

std::string x11_parent_identifier(std::uint32_t window) { return fmt::format("x11:{:x}", window); }

std::optional<std::filesystem::path> local_path_of_uri(const std::string& uri) {
  constexpr std::string_view kPrefix = "file://";
  if (!uri.starts_with(kPrefix)) return std::nullopt;
  std::string_view rest = std::string_view(uri).substr(kPrefix.size());
  // "file:///p" and "file://localhost/p" are local; another host is not.
  auto slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view host = rest.substr(0, slash);
  if (!host.empty() && host != "localhost") return std::nullopt;
  std::string_view encoded = rest.substr(slash);
  if (auto end = encoded.find_first_of("?#"); end != std::string_view::npos) encoded = encoded.substr(0, end);
  std::string path;
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    if (encoded[i] == '%' && i + 2 < encoded.size()) {
      int high = hex_value(encoded[i + 1]);
      int low = hex_value(encoded[i + 2]);
      if (high >= 0 && low >= 0) {
        char decoded = static_cast<char>(high * 16 + low);
        if (decoded == '\0') return std::nullopt;
        path.push_back(decoded);
        i += 2;
        continue;
      }
    }
    path.push_back(encoded[i]);
  }
  return std::filesystem::path(path);
}

Future<halvo::Result<std::optional<std::vector<std::filesystem::path>>>> ask_for_paths(PathPromptOptions options,
                                                                                      std::string parent) {
  std::string title = options.directories ? "Open Folder" : "Open File";
  auto answer = co_await ask("OpenFile", std::move(parent), std::move(title), [&](sd_bus_message* m) {
    int r = append_bool_option(m, "multiple", options.multiple);
    if (r >= 0) r = append_bool_option(m, "directory", options.directories);
    if (r >= 0 && options.prompt) r = append_string_option(m, "accept_label", *options.prompt);
    return r;
  });
  if (!answer) co_return halvo::fail(std::move(answer).error());
  if (answer->code != 0) co_return std::optional<std::vector<std::filesystem::path>>();
  std::vector<std::filesystem::path> paths;
  for (const auto& uri : answer->uris)
    if (auto path = local_path_of_uri(uri)) paths.push_back(std::move(*path));
  co_return std::optional<std::vector<std::filesystem::path>>(std::move(paths));
}

Future<halvo::Result<std::optional<std::filesystem::path>>> ask_for_new_path(
    std::filesystem::path directory, std::optional<std::string> suggested_name, std::string parent) {
  auto answer = co_await ask("SaveFile", std::move(parent), "Save File", [&](sd_bus_message* m) {
    std::string folder = directory.string();
    folder.push_back('\0');
    int r = append_bytes_option(m, "current_folder", folder);
    if (r >= 0 && suggested_name) r = append_string_option(m, "current_name", *suggested_name);
    return r;
  });
  if (!answer) co_return halvo::fail(std::move(answer).error());
  if (answer->code != 0 || answer->uris.empty()) co_return std::optional<std::filesystem::path>();
  co_return local_path_of_uri(answer->uris.front());
}

Task<halvo::Result<std::optional<std::vector<std::filesystem::path>>>> prompt_for_paths(
    const ForegroundExecutor& foreground, PathPromptOptions options, PendingParent parent) {
  return on_foreground<std::optional<std::vector<std::filesystem::path>>>(
      foreground, std::move(parent),
      [options = std::move(options)](const std::string& named) { return ask_for_paths(options, named); });
}

Task<halvo::Result<std::optional<std::filesystem::path>>> prompt_for_new_path(
    const ForegroundExecutor& foreground, std::filesystem::path directory,
    std::optional<std::string> suggested_name, PendingParent parent) {
  return on_foreground<std::optional<std::filesystem::path>>(
      foreground, std::move(parent),
      [directory = std::move(directory), name = std::move(suggested_name)](const std::string& named) {
        return ask_for_new_path(directory, name, named);
      });
}

}  // namespace glaze::desktop
