#pragma once
// The workspace settings file halvo.yaml as the Settings panel writes it: the text a save
// renders, and the save job, which replaces the file only while it still holds the record the
// panel last read or wrote (a hand edit made since is never overwritten).

#include <expected>
#include <string>
#include <string_view>

#include "platform/settings/settings.h"

namespace halvo::ui::settings {

inline constexpr std::string_view kRecoverYaml = "Recover the document YAML before saving its settings.";
inline constexpr std::string_view kDocumentSettingsSaved = "Document settings saved. Existing files remain in place.";
inline constexpr std::string_view kYamlChangedOnDisk =
    "halvo.yaml changed on disk since it was loaded. Reload YAML before saving; your document settings are retained.";

std::string render_workspace_yaml(const ::halvo::settings::WorkspaceYamlSettings& settings);
// The reader's own check of the candidate's text: the first sentence that refuses it, if any.
std::expected<void, std::string> validate_document_settings(const ::halvo::settings::WorkspaceYamlSettings& settings);

std::expected<::halvo::settings::WorkspaceYamlSettings, std::string> run_document_save(
    const std::string& state_directory, const ::halvo::settings::WorkspaceYamlSettings& candidate,
    const ::halvo::settings::WorkspaceYamlSettings& baseline);
std::expected<::halvo::settings::WorkspaceYamlSettings, std::string> read_workspace_yaml_file(
    const std::string& state_directory);

}  // namespace halvo::ui::settings
