#pragma once
// What opening a search result starts: an application result starts its program, a file opens
// in the desktop's default application, and a file that no application takes is said so.
//
//   if (auto id = catalogue::application_of(row)) launch(*id);
//   else if (auto failure = catalogue::open_in_default_application(path)) notice(*failure);

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "ui/catalogue/panel_search.h"

namespace halvo::catalogue {

// A default application that has not ended by then counts as started: xdg-open stays until
// the program it started ends on some desktops.
inline constexpr std::chrono::seconds kOpenerVerdictWait{5};
inline constexpr std::chrono::seconds kOpenerReapWait{60};

// The desktop id of an application result (its catalogue id, else the name of its .desktop
// file), none for every other row.
std::optional<std::string> application_of(const CatalogueRow& row);

// Opens `path` with the desktop's default application (xdg-open) and waits for its verdict;
// the sentence to show when nothing could open it. Blocks up to `wait` and, once the
// application is up, up to a minute more to reap xdg-open: run it off the main thread.
std::optional<std::string> open_in_default_application(const std::filesystem::path& path,
                                                        std::chrono::milliseconds wait = kOpenerVerdictWait);

}  // namespace halvo::catalogue
