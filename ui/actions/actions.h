#pragma once
// The program's commands: unit actions in seven namespaces, each named "<namespace>::<Word>".
// The text field's own actions live with the text field; all are registered together, in one
// fixed order, by this component.

#include <string_view>

#include "glaze/app/action.h"
#include "ui/input/text_input.h"

namespace halvo::actions {

namespace workspace {
struct AskAboutView final : glaze::UnitAction<AskAboutView, "halvo::AskAboutView"> {};
struct BackToSource final : glaze::UnitAction<BackToSource, "halvo::BackToSource"> {};
struct Browser final : glaze::UnitAction<Browser, "halvo::Browser"> {};
struct ChooseMode final : glaze::UnitAction<ChooseMode, "halvo::ChooseMode"> {};
struct Collapse final : glaze::UnitAction<Collapse, "halvo::Collapse"> {};
struct Conversations final : glaze::UnitAction<Conversations, "halvo::Conversations"> {};
struct ExportState final : glaze::UnitAction<ExportState, "halvo::ExportState"> {};
struct ImportBrowserCookies final : glaze::UnitAction<ImportBrowserCookies, "halvo::ImportBrowserCookies"> {};
struct MultiTool final : glaze::UnitAction<MultiTool, "halvo::MultiTool"> {};
struct Music final : glaze::UnitAction<Music, "halvo::Music"> {};
struct MusicTopLeft final : glaze::UnitAction<MusicTopLeft, "halvo::MusicTopLeft"> {};
struct MusicTopRight final : glaze::UnitAction<MusicTopRight, "halvo::MusicTopRight"> {};
struct Notes final : glaze::UnitAction<Notes, "halvo::Notes"> {};
struct OpenDevices final : glaze::UnitAction<OpenDevices, "halvo::OpenDevices"> {};
struct Paper final : glaze::UnitAction<Paper, "halvo::Paper"> {};
struct Projects final : glaze::UnitAction<Projects, "halvo::Projects"> {};
struct Quit final : glaze::UnitAction<Quit, "halvo::Quit"> {};
struct Save final : glaze::UnitAction<Save, "halvo::Save"> {};
struct Search final : glaze::UnitAction<Search, "halvo::Search"> {};
struct Settings final : glaze::UnitAction<Settings, "halvo::Settings"> {};
struct ShowBar final : glaze::UnitAction<ShowBar, "halvo::ShowBar"> {};
struct Sources final : glaze::UnitAction<Sources, "halvo::Sources"> {};
struct Symbols final : glaze::UnitAction<Symbols, "halvo::Symbols"> {};
struct System final : glaze::UnitAction<System, "halvo::System"> {};
struct SystemCommands final : glaze::UnitAction<SystemCommands, "halvo::SystemCommands"> {};
struct Terminal final : glaze::UnitAction<Terminal, "halvo::Terminal"> {};
struct ToggleBar final : glaze::UnitAction<ToggleBar, "halvo::ToggleBar"> {};
struct ToggleFocus final : glaze::UnitAction<ToggleFocus, "halvo::ToggleFocus"> {};
struct ToggleFooter final : glaze::UnitAction<ToggleFooter, "halvo::ToggleFooter"> {};
struct ToggleFullsize final : glaze::UnitAction<ToggleFullsize, "halvo::ToggleFullsize"> {};
struct ToggleSidebar final : glaze::UnitAction<ToggleSidebar, "halvo::ToggleSidebar"> {};
struct ToggleSize final : glaze::UnitAction<ToggleSize, "halvo::ToggleSize"> {};
struct Tools final : glaze::UnitAction<Tools, "halvo::Tools"> {};
struct Voice final : glaze::UnitAction<Voice, "halvo::Voice"> {};
struct WindowCommands final : glaze::UnitAction<WindowCommands, "halvo::WindowCommands"> {};
}  // namespace workspace

namespace note_editor {
struct Backspace final : glaze::UnitAction<Backspace, "note_editor::Backspace"> {};
struct Copy final : glaze::UnitAction<Copy, "note_editor::Copy"> {};
struct Cut final : glaze::UnitAction<Cut, "note_editor::Cut"> {};
struct Delete final : glaze::UnitAction<Delete, "note_editor::Delete"> {};
struct DocumentEnd final : glaze::UnitAction<DocumentEnd, "note_editor::DocumentEnd"> {};
struct DocumentStart final : glaze::UnitAction<DocumentStart, "note_editor::DocumentStart"> {};
struct Down final : glaze::UnitAction<Down, "note_editor::Down"> {};
struct End final : glaze::UnitAction<End, "note_editor::End"> {};
struct Home final : glaze::UnitAction<Home, "note_editor::Home"> {};
struct Left final : glaze::UnitAction<Left, "note_editor::Left"> {};
struct Newline final : glaze::UnitAction<Newline, "note_editor::Newline"> {};
struct Paste final : glaze::UnitAction<Paste, "note_editor::Paste"> {};
struct Redo final : glaze::UnitAction<Redo, "note_editor::Redo"> {};
struct Right final : glaze::UnitAction<Right, "note_editor::Right"> {};
struct SelectAll final : glaze::UnitAction<SelectAll, "note_editor::SelectAll"> {};
struct SelectDown final : glaze::UnitAction<SelectDown, "note_editor::SelectDown"> {};
struct SelectEnd final : glaze::UnitAction<SelectEnd, "note_editor::SelectEnd"> {};
struct SelectHome final : glaze::UnitAction<SelectHome, "note_editor::SelectHome"> {};
struct SelectLeft final : glaze::UnitAction<SelectLeft, "note_editor::SelectLeft"> {};
struct SelectRight final : glaze::UnitAction<SelectRight, "note_editor::SelectRight"> {};
struct SelectUp final : glaze::UnitAction<SelectUp, "note_editor::SelectUp"> {};
struct Tab final : glaze::UnitAction<Tab, "note_editor::Tab"> {};
struct Undo final : glaze::UnitAction<Undo, "note_editor::Undo"> {};
struct Up final : glaze::UnitAction<Up, "note_editor::Up"> {};
}  // namespace note_editor

namespace file_finder {
struct ClearFilter final : glaze::UnitAction<ClearFilter, "file_finder::ClearFilter"> {};
struct CopyPath final : glaze::UnitAction<CopyPath, "file_finder::CopyPath"> {};
struct CopySelected final : glaze::UnitAction<CopySelected, "file_finder::CopySelected"> {};
struct Down final : glaze::UnitAction<Down, "file_finder::Down"> {};
struct ExpandPreview final : glaze::UnitAction<ExpandPreview, "file_finder::ExpandPreview"> {};
struct Filter final : glaze::UnitAction<Filter, "file_finder::Filter"> {};
struct Left final : glaze::UnitAction<Left, "file_finder::Left"> {};
struct Open final : glaze::UnitAction<Open, "file_finder::Open"> {};
struct Refresh final : glaze::UnitAction<Refresh, "file_finder::Refresh"> {};
struct Right final : glaze::UnitAction<Right, "file_finder::Right"> {};
struct SortByModified final : glaze::UnitAction<SortByModified, "file_finder::SortByModified"> {};
struct SortByName final : glaze::UnitAction<SortByName, "file_finder::SortByName"> {};
struct SortBySize final : glaze::UnitAction<SortBySize, "file_finder::SortBySize"> {};
struct ToggleHidden final : glaze::UnitAction<ToggleHidden, "file_finder::ToggleHidden"> {};
struct ToggleMedia final : glaze::UnitAction<ToggleMedia, "file_finder::ToggleMedia"> {};
struct TogglePreview final : glaze::UnitAction<TogglePreview, "file_finder::TogglePreview"> {};
struct ToggleSort final : glaze::UnitAction<ToggleSort, "file_finder::ToggleSort"> {};
struct Up final : glaze::UnitAction<Up, "file_finder::Up"> {};
struct ViewAsColumns final : glaze::UnitAction<ViewAsColumns, "file_finder::ViewAsColumns"> {};
struct ViewAsGallery final : glaze::UnitAction<ViewAsGallery, "file_finder::ViewAsGallery"> {};
struct ViewAsList final : glaze::UnitAction<ViewAsList, "file_finder::ViewAsList"> {};
}  // namespace file_finder

namespace terminal {
struct BareEscape final : glaze::UnitAction<BareEscape, "terminal::BareEscape"> {};
struct CopyHistory final : glaze::UnitAction<CopyHistory, "terminal::CopyHistory"> {};
struct CopyTerminal final : glaze::UnitAction<CopyTerminal, "terminal::CopyTerminal"> {};
struct PasteTerminal final : glaze::UnitAction<PasteTerminal, "terminal::PasteTerminal"> {};
struct ScrollBottom final : glaze::UnitAction<ScrollBottom, "terminal::ScrollBottom"> {};
struct ScrollNewer final : glaze::UnitAction<ScrollNewer, "terminal::ScrollNewer"> {};
struct ScrollOlder final : glaze::UnitAction<ScrollOlder, "terminal::ScrollOlder"> {};
}  // namespace terminal

namespace sources {
struct Activate final : glaze::UnitAction<Activate, "sources::Activate"> {};
struct Cancel final : glaze::UnitAction<Cancel, "sources::Cancel"> {};
struct Next final : glaze::UnitAction<Next, "sources::Next"> {};
struct Open final : glaze::UnitAction<Open, "sources::Open"> {};
struct Previous final : glaze::UnitAction<Previous, "sources::Previous"> {};
struct Search final : glaze::UnitAction<Search, "sources::Search"> {};
}  // namespace sources

namespace catalogue {
struct Down final : glaze::UnitAction<Down, "catalogue::Down"> {};
struct FilterSymbols final : glaze::UnitAction<FilterSymbols, "catalogue::FilterSymbols"> {};
struct Open final : glaze::UnitAction<Open, "catalogue::Open"> {};
struct Reveal final : glaze::UnitAction<Reveal, "catalogue::Reveal"> {};
struct Up final : glaze::UnitAction<Up, "catalogue::Up"> {};
}  // namespace catalogue

inline constexpr std::size_t kProgramActionCount = 117;

}  // namespace halvo::actions
