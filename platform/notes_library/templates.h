#pragma once
// Importing a note template: one chosen Markdown file copied byte for byte into the folder
// "Templates" of the Notes destination. The copy is written to a hidden temporary beside its
// final name, synced, and only then linked into place without replacing anything, so a failed
// write never leaves a partial template under a name the gallery would list.

#include <expected>
#include <string>
#include <string_view>

namespace halvo::notes_library {

inline constexpr std::string_view kChooseMarkdownFile = "Choose an absolute Markdown (.md) file.";
inline constexpr std::string_view kTemplateNoParent = "The template has no parent folder.";
inline constexpr std::string_view kTemplateNoName = "The template has no file name.";
inline constexpr std::string_view kTemplateNotRegular = "Choose a regular UTF-8 Markdown file no larger than 2 MiB.";
inline constexpr std::string_view kTemplateExists = "Could not import template without overwriting: {}";
inline constexpr std::string_view kTemplateIncomplete = "Template import did not complete at {}: {}";

// The new template's path, or the message that says why nothing was imported.
std::expected<std::string, std::string> import_template(const std::string& destination, const std::string& chosen);

// Kept for tests: replaces the write of the template's bytes (returns 0, or an error number), a
// failure a healthy disk does not give.
void set_template_write_for_testing(int (*write_all)(int fd, const std::string& bytes));

}  // namespace halvo::notes_library
