#pragma once
// Dictation into the composer of whichever mode is shown, started by the dictation key where
// the composer holds the keys (Chat's own control starts it in Chat too), and what the view and
// the bar's keys make of a running one.
//
//   if (composer_holds_keys(ws, app)) dictate(ws, cx);

#include <optional>
#include <string>

namespace glaze {
class App;
template <typename T>
class Context;
}  // namespace glaze

namespace halvo::workspace {

class Workspace;

// The keys are in the composer of the mode shown, in the active window, with nothing shown over
// the view: the dictation shortcut then dictates into that composer instead of opening the pane.
bool composer_holds_keys(const Workspace& ws, glaze::App& app);

// A dictation runs into the composer of the mode shown, other than Chat's (which has its own
// control): the view offers its Stop, and the bar's arrow keys leave the launcher menu alone.
bool field_dictation_here(const Workspace& ws, const glaze::App& app);

// The dictation's own status line (its last refusal or failure), for the view of the mode whose
// composer it dictates into; none in any other mode, where it would stand for a field not shown.
std::optional<std::string> dictation_message_here(const Workspace& ws, const glaze::App& app);

// The dictation key: into the open dictation pane, else into the focused composer of the mode
// shown (its refusal becomes the notice), else into the Notes or Voice draft shown in a panel
// presentation; nothing unless one of the window's elements holds the keys.
void dictate(Workspace& ws, glaze::Context<Workspace>& cx);

}  // namespace halvo::workspace
