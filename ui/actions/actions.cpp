// Load-time registration of the program's actions. One translation unit registers them all so
// that the registry's walk order is fixed: the list is pushed at its head, so a walk meets the
// last registered first.

#include "ui/actions/actions.h"

namespace halvo::actions {
namespace {

// Each registration is its own static object; objects of one translation unit are initialized
// in the order they are defined.
[[maybe_unused]] const glaze::RegisterAction<::halvo::input::text_input::SelectAll> register_1{};
[[maybe_unused]] const glaze::RegisterAction<workspace::ShowBar> register_2{};
[[maybe_unused]] const glaze::RegisterAction<note_editor::SelectUp> register_3{};
[[maybe_unused]] const glaze::RegisterAction<::halvo::input::text_input::Home> register_4{};
[[maybe_unused]] const glaze::RegisterAction<workspace::Browser> register_5{};
[[maybe_unused]] const glaze::RegisterAction<file_finder::Open> register_6{};
[[maybe_unused]] const glaze::RegisterAction<note_editor::SelectEnd> register_7{};
[[maybe_unused]] const glaze::RegisterAction<::halvo::input::text_input::Copy> register_8{};
[[maybe_unused]] const glaze::RegisterAction<workspace::Conversations> register_9{};
[[maybe_unused]] const glaze::RegisterAction<file_finder::Refresh> register_10{};
[[maybe_unused]] const glaze::RegisterAction<note_editor::DocumentStart> register_11{};
[[maybe_unused]] const glaze::RegisterAction<::halvo::input::text_input::Submit> register_12{};
[[maybe_unused]] const glaze::RegisterAction<workspace::Notes> register_13{};
[[maybe_unused]] const glaze::RegisterAction<file_finder::Filter> register_14{};
[[maybe_unused]] const glaze::RegisterAction<note_editor::DocumentEnd> register_15{};
[[maybe_unused]] const glaze::RegisterAction<::halvo::input::text_input::InsertNewline> register_16{};
[[maybe_unused]] const glaze::RegisterAction<workspace::Music> register_17{};
[[maybe_unused]] const glaze::RegisterAction<file_finder::ClearFilter> register_18{};
[[maybe_unused]] const glaze::RegisterAction<workspace::ToggleBar> register_19{};
[[maybe_unused]] const glaze::RegisterAction<file_finder::Up> register_20{};
[[maybe_unused]] const glaze::RegisterAction<note_editor::SelectDown> register_21{};
[[maybe_unused]] const glaze::RegisterAction<::halvo::input::text_input::End> register_22{};
[[maybe_unused]] const glaze::RegisterAction<workspace::Settings> register_23{};
[[maybe_unused]] const glaze::RegisterAction<file_finder::Down> register_24{};
[[maybe_unused]] const glaze::RegisterAction<note_editor::Home> register_25{};
[[maybe_unused]] const glaze::RegisterAction<::halvo::input::text_input::ShowCharacterPalette> register_26{};
[[maybe_unused]] const glaze::RegisterAction<workspace::Search> register_27{};
[[maybe_unused]] const glaze::RegisterAction<file_finder::Left> register_28{};
[[maybe_unused]] const glaze::RegisterAction<note_editor::End> register_29{};
[[maybe_unused]] const glaze::RegisterAction<::halvo::input::text_input::Paste> register_30{};
[[maybe_unused]] const glaze::RegisterAction<workspace::Terminal> register_31{};
[[maybe_unused]] const glaze::RegisterAction<file_finder::Right> register_32{};
[[maybe_unused]] const glaze::RegisterAction<note_editor::SelectHome> register_33{};
[[maybe_unused]] const glaze::RegisterAction<::halvo::input::text_input::Cut> register_34{};
[[maybe_unused]] const glaze::RegisterAction<note_editor::SelectAll> register_35{};
[[maybe_unused]] const glaze::RegisterAction<::halvo::input::text_input::Up> register_36{};
[[maybe_unused]] const glaze::RegisterAction<workspace::MusicTopLeft> register_37{};
[[maybe_unused]] const glaze::RegisterAction<file_finder::ToggleHidden> register_38{};
[[maybe_unused]] const glaze::RegisterAction<note_editor::Newline> register_39{};
[[maybe_unused]] const glaze::RegisterAction<::halvo::input::text_input::Down> register_40{};
[[maybe_unused]] const glaze::RegisterAction<workspace::Sources> register_41{};
[[maybe_unused]] const glaze::RegisterAction<file_finder::SortByName> register_42{};
[[maybe_unused]] const glaze::RegisterAction<note_editor::Undo> register_43{};
[[maybe_unused]] const glaze::RegisterAction<workspace::Projects> register_44{};
[[maybe_unused]] const glaze::RegisterAction<file_finder::SortByModified> register_45{};
[[maybe_unused]] const glaze::RegisterAction<note_editor::Redo> register_46{};
[[maybe_unused]] const glaze::RegisterAction<workspace::Tools> register_47{};
[[maybe_unused]] const glaze::RegisterAction<file_finder::SortBySize> register_48{};
[[maybe_unused]] const glaze::RegisterAction<workspace::MultiTool> register_49{};
[[maybe_unused]] const glaze::RegisterAction<file_finder::CopySelected> register_50{};
[[maybe_unused]] const glaze::RegisterAction<workspace::MusicTopRight> register_51{};
[[maybe_unused]] const glaze::RegisterAction<file_finder::TogglePreview> register_52{};
[[maybe_unused]] const glaze::RegisterAction<note_editor::Tab> register_53{};
[[maybe_unused]] const glaze::RegisterAction<::halvo::input::text_input::SelectUp> register_54{};
[[maybe_unused]] const glaze::RegisterAction<workspace::Voice> register_55{};
[[maybe_unused]] const glaze::RegisterAction<file_finder::ExpandPreview> register_56{};
[[maybe_unused]] const glaze::RegisterAction<note_editor::Copy> register_57{};
[[maybe_unused]] const glaze::RegisterAction<::halvo::input::text_input::SelectDown> register_58{};
[[maybe_unused]] const glaze::RegisterAction<workspace::System> register_59{};
[[maybe_unused]] const glaze::RegisterAction<file_finder::ToggleMedia> register_60{};
[[maybe_unused]] const glaze::RegisterAction<note_editor::Cut> register_61{};
[[maybe_unused]] const glaze::RegisterAction<workspace::Symbols> register_62{};
[[maybe_unused]] const glaze::RegisterAction<file_finder::ToggleSort> register_63{};
[[maybe_unused]] const glaze::RegisterAction<note_editor::Paste> register_64{};
[[maybe_unused]] const glaze::RegisterAction<workspace::WindowCommands> register_65{};
[[maybe_unused]] const glaze::RegisterAction<file_finder::CopyPath> register_66{};
[[maybe_unused]] const glaze::RegisterAction<workspace::BackToSource> register_67{};
[[maybe_unused]] const glaze::RegisterAction<workspace::ImportBrowserCookies> register_68{};
[[maybe_unused]] const glaze::RegisterAction<workspace::Quit> register_69{};
[[maybe_unused]] const glaze::RegisterAction<workspace::ExportState> register_70{};
[[maybe_unused]] const glaze::RegisterAction<workspace::SystemCommands> register_71{};
[[maybe_unused]] const glaze::RegisterAction<file_finder::ViewAsColumns> register_72{};
[[maybe_unused]] const glaze::RegisterAction<workspace::Paper> register_73{};
[[maybe_unused]] const glaze::RegisterAction<file_finder::ViewAsList> register_74{};
[[maybe_unused]] const glaze::RegisterAction<workspace::Save> register_75{};
[[maybe_unused]] const glaze::RegisterAction<file_finder::ViewAsGallery> register_76{};
[[maybe_unused]] const glaze::RegisterAction<workspace::AskAboutView> register_77{};
[[maybe_unused]] const glaze::RegisterAction<catalogue::Up> register_78{};
[[maybe_unused]] const glaze::RegisterAction<workspace::ToggleSidebar> register_79{};
[[maybe_unused]] const glaze::RegisterAction<sources::Activate> register_80{};
[[maybe_unused]] const glaze::RegisterAction<catalogue::FilterSymbols> register_81{};
[[maybe_unused]] const glaze::RegisterAction<workspace::ToggleFocus> register_82{};
[[maybe_unused]] const glaze::RegisterAction<sources::Search> register_83{};
[[maybe_unused]] const glaze::RegisterAction<terminal::ScrollOlder> register_84{};
[[maybe_unused]] const glaze::RegisterAction<note_editor::Up> register_85{};
[[maybe_unused]] const glaze::RegisterAction<::halvo::input::text_input::Right> register_86{};
[[maybe_unused]] const glaze::RegisterAction<workspace::ChooseMode> register_87{};
[[maybe_unused]] const glaze::RegisterAction<sources::Cancel> register_88{};
[[maybe_unused]] const glaze::RegisterAction<terminal::ScrollNewer> register_89{};
[[maybe_unused]] const glaze::RegisterAction<note_editor::Down> register_90{};
[[maybe_unused]] const glaze::RegisterAction<::halvo::input::text_input::SelectLeft> register_91{};
[[maybe_unused]] const glaze::RegisterAction<workspace::Collapse> register_92{};
[[maybe_unused]] const glaze::RegisterAction<terminal::ScrollBottom> register_93{};
[[maybe_unused]] const glaze::RegisterAction<note_editor::SelectLeft> register_94{};
[[maybe_unused]] const glaze::RegisterAction<::halvo::input::text_input::SelectRight> register_95{};
[[maybe_unused]] const glaze::RegisterAction<workspace::OpenDevices> register_96{};
[[maybe_unused]] const glaze::RegisterAction<note_editor::SelectRight> register_97{};
[[maybe_unused]] const glaze::RegisterAction<terminal::BareEscape> register_98{};
[[maybe_unused]] const glaze::RegisterAction<note_editor::Backspace> register_99{};
[[maybe_unused]] const glaze::RegisterAction<catalogue::Down> register_100{};
[[maybe_unused]] const glaze::RegisterAction<workspace::ToggleFooter> register_101{};
[[maybe_unused]] const glaze::RegisterAction<sources::Previous> register_102{};
[[maybe_unused]] const glaze::RegisterAction<terminal::PasteTerminal> register_103{};
[[maybe_unused]] const glaze::RegisterAction<note_editor::Delete> register_104{};
[[maybe_unused]] const glaze::RegisterAction<::halvo::input::text_input::Backspace> register_105{};
[[maybe_unused]] const glaze::RegisterAction<catalogue::Open> register_106{};
[[maybe_unused]] const glaze::RegisterAction<workspace::ToggleSize> register_107{};
[[maybe_unused]] const glaze::RegisterAction<sources::Next> register_108{};
[[maybe_unused]] const glaze::RegisterAction<terminal::CopyTerminal> register_109{};
[[maybe_unused]] const glaze::RegisterAction<note_editor::Left> register_110{};
[[maybe_unused]] const glaze::RegisterAction<::halvo::input::text_input::Delete> register_111{};
[[maybe_unused]] const glaze::RegisterAction<catalogue::Reveal> register_112{};
[[maybe_unused]] const glaze::RegisterAction<workspace::ToggleFullsize> register_113{};
[[maybe_unused]] const glaze::RegisterAction<sources::Open> register_114{};
[[maybe_unused]] const glaze::RegisterAction<terminal::CopyHistory> register_115{};
[[maybe_unused]] const glaze::RegisterAction<note_editor::Right> register_116{};
[[maybe_unused]] const glaze::RegisterAction<::halvo::input::text_input::Left> register_117{};

}  // namespace

}  // namespace halvo::actions
