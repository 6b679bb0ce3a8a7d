#pragma once
// What each multi tool shows: its title in the chooser, the fields of its form in order, the
// placeholder and font of each field, and the note under the form. A saved API tool is the
// kind "api_request" with its own endpoint and method.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace halvo::multi_tool {

enum class FieldName : std::uint8_t { input, endpoint, key, source, target, record, name, filter };
inline constexpr std::size_t kFieldCount = 8;
inline constexpr std::array<FieldName, kFieldCount> kAllFields = {
    FieldName::input, FieldName::endpoint, FieldName::key,  FieldName::source,
    FieldName::target, FieldName::record,  FieldName::name, FieldName::filter};

std::string_view field_name(FieldName field);
// The placeholder a field is created with, before any tool is chosen.
std::string_view base_placeholder(FieldName field);
// The placeholder the form shows for `field` under the tool kind `kind`.
std::string_view placeholder(FieldName field, std::string_view kind);

struct BuiltInTool {
  std::string_view id;
  std::string title;
};
// In chooser order, each titled by the one tool-title lookup.
std::span<const BuiltInTool> built_in_tools();

// The fields of a kind's form, in order; "name" only for an API request that is not saved yet.
std::vector<FieldName> form_fields(std::string_view kind, bool post, bool saved_tool);
// Whether "input" is drawn in the monospace font for this kind.
bool monospace_input(std::string_view kind, bool post);
// Kinds whose "run" builds a request (the others open their own view).
bool runnable_kind(std::string_view kind);
// The one line under the form.
std::string_view tool_note(std::string_view kind, bool decode, bool fahrenheit, bool post);

inline constexpr std::string_view kUiFont = ".SystemUIFont";
inline constexpr std::string_view kMonospaceFont = ".HalvoSystemMono";
inline constexpr float kFieldFontSize = 13;
inline constexpr std::string_view kDeepLFree = "https://api-free.deepl.com/v2/translate";
inline constexpr std::string_view kDeepLPro = "https://api.deepl.com/v2/translate";

}  // namespace halvo::multi_tool
