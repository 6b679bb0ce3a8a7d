// The sections of the music panel that show lists and choices: the library sidebar, the search
// view with its query field, the track list and the appearance popover.

#include <fmt/format.h>

#include "glaze/elements/text_element.h"
#include "glaze/elements/uniform_list.h"
#include "ui/music/music_render.h"
#include "ui/music/presentable_message.h"
#include "ui/theme/theme.h"
#include "ui/workspace_view/music_rows.h"
#include "ui/workspace_view/refine.h"

namespace halvo::ui::music {

using glaze::AbsoluteLength;
using glaze::DefiniteLength;
using glaze::Length;

namespace {


// Without an id the text stays unnamed; the appearance status is the one caller here that passes
// an id.
glaze::AnyElement line(std::string text, float size, glaze::Hsla colour, std::string_view id = {}) {
  auto d = glaze::div().text_size(AbsoluteLength::px(size)).text_color(colour);
  if (!id.empty()) d = std::move(d).id(glaze::ElementId::name(glaze::SharedString(std::string(id))));
  return glaze::into_any_element(std::move(d).child(glaze::text(glaze::SharedString(std::move(text)))));
}

// Every shown failure is worded with the panel's one mutation flag.
std::string worded(const MusicPanel& panel, const MusicError& error) {
  return presentable_message(error.text, panel.mutation_flag());
}

// Scrolls vertically and leaves the other axis as it was. The style field is set through refine,
// which takes the div and hands it back, so callers must use the returned one.
glaze::Div scroll_y(glaze::Div d) {
  return workspace_view::refine(std::move(d), [](glaze::StyleRefinement& s) { s.overflow.y = glaze::Overflow::Scroll; });
}

// Tells track_rows whether the panel's list is a search result or a browsed list. In the window
// layout a query left behind after the search view closes does not count; without that layout the
// query alone is enough. The query is tested untrimmed.
bool search_mode(const MusicPanel& p) {
  const bool active = !p.panel_session.query.empty();
  return active && (p.search_open || !p.window_layout);
}

}  // namespace

// Adds the children from top to bottom, so the order of the calls is the order on screen. Calling
// child on std::move(column) changes the column in place, which is why the result is dropped and
// the variable used again; the final std::move is the one that gives it away. Controls carry their
// action as a string and change nothing themselves while being built.
glaze::AnyElement sidebar(MusicPanel& panel, Cx& cx) {
  const auto& s = panel.panel_session;
  const bool busy = panel.is_action_in_flight();
  const bool standalone = panel.window_layout;
  const bool spotify = s.provider == hm::PlaybackProvider::spotify;
  auto column = glaze::div().id(glaze::ElementId::name("music.sidebar")).size_full().flex_col().gap(DefiniteLength::px(6));
  // connected is false both when no connection is saved and when the saved one could not be read.
  // In the second case build_adapters sets reconnect, and the button is worded for replacing a
  // connection instead of making a first one.
  if (standalone && spotify && !panel.connected)
    (void)std::move(column).child(control_element(
        panel, wide_control("music.connect.spotify", "connections", panel.reconnect ? "Reconnect Spotify" : "Connect Spotify"),
        cx));
  MusicControl recent = wide_control("music.recent", "recent", "Recently played");
  recent.height = 28;
  // Recently played is what the panel browses when no playlist is chosen, so this button and an
  // open playlist are not marked together.
  recent.selected = !s.selected_playlist;
  (void)std::move(column).child(control_element(panel, recent, cx));
  auto title = glaze::div().text_size(AbsoluteLength::px(11)).child(glaze::text("Playlists"));
  title.base_style().padding.left = title.base_style().padding.right = DefiniteLength::px(12);
  title.base_style().padding.top = DefiniteLength::px(10);
  title.base_style().text_style().font_weight = 600;
  (void)std::move(column).child(std::move(title));
  // A further page that failed keeps the playlists already shown; Load more asks again.
  const bool more = standalone && s.playlists_page.has_next;
  if (s.playlists_error) {
    auto error = glaze::div().text_size(AbsoluteLength::px(12)).text_color(white(0xEB));
    error.base_style().padding.left = error.base_style().padding.right = DefiniteLength::px(12);
    // Worded with the panel's mutation flag: a playlists read changes nothing, but a refused
    // action shown beside it may have.
    const std::string wording = presentable_message(s.playlists_error->text, panel.mutation_flag());
    (void)std::move(column).child(std::move(error).child(glaze::text(glaze::SharedString(wording))));
    // Load more already repeats a failed page, so Retry appears just where that button is absent.
    // Outside the window layout more is false even when a next page exists, so a failure there
    // offers Retry.
    if (!more)
      (void)std::move(column).child(control_element(panel, wide_control("music.playlists.retry", "retry.playlists", "Retry"), cx));
  }
  // The list takes the height left over and scrolls inside it, which keeps the controls added
  // below it in view however many playlists there are.
  auto lists = scroll_y(glaze::div().id(glaze::ElementId::name("music.playlists")).flex_grow(1).flex_col().gap(DefiniteLength::px(4)));
  lists.base_style().padding.left = lists.base_style().padding.right = DefiniteLength::px(8);
  if (s.playlists.empty()) {
    // An empty list means two things: the answer is still awaited, or it came without playlists.
    // The request in flight tells them apart.
    const bool loading = s.in_flight.contains(RequestKind::playlists);
    (void)std::move(lists).child(line(loading ? "Loading playlists…" : "No playlists", 11, white(0x9E)));
  }
  for (std::size_t i = 0; i < s.playlists.size(); ++i) {
    // The element id uses the position, but the command names the playlist by its own id and the
    // list generation: the third row in generation 7 is "music.playlist.2" with the command
    // "playlist:7:" followed by that id.
    MusicControl row = wide_control(fmt::format("music.playlist.{}", i),
                                    fmt::format("playlist:{}:{}", panel.list_generation, s.playlists[i].id),
                                    fmt::format("Open {}", s.playlists[i].title));
    // The label says what pressing does, "Open Jazz", while the text drawn on the row is the bare
    // title, "Jazz".
    row.text = s.playlists[i].title;
    row.height = 40;
    row.text_size = 12;
    // Compares an optional with an index: an empty one equals no index, so without a selection no
    // row is marked. This is the panel's moving selection, not the open playlist.
    row.selected = panel.panel_selection == i;
    row.busy = busy;
    (void)std::move(lists).child(control_element(panel, row, cx));
  }
  (void)std::move(column).child(std::move(lists));
  if (more) {
    MusicControl load = wide_control("music.playlists.more", "playlists.more", "Load more playlists");
    // Blocked while a playlists read is running, so the same page is not asked for twice, and
    // while an action is in flight.
    load.disabled = s.in_flight.contains(RequestKind::playlists) || busy;
    (void)std::move(column).child(control_element(panel, load, cx));
  }
  auto separator = glaze::div().h(Length::px(1)).bg(white(0x14));
  separator.base_style().margin.left = separator.base_style().margin.right = Length::px(12);
  (void)std::move(column).child(std::move(separator));
  (void)std::move(column).child(control_element(panel, wide_control("music.sidebar.search", "search", "Search"), cx));
  // In the window layout the choice of provider sits in appearance_popover instead, beside the
  // connection button.
  if (!standalone) {
    (void)std::move(column).child(control_element(panel, wide_control("music.sidebar.spotify", "provider.spotify", "Spotify"), cx));
    MusicControl apple = wide_control("music.sidebar.apple", "provider.apple", "Apple Music");
    apple.disabled = true;
    (void)std::move(column).child(control_element(panel, apple, cx));
  }
  (void)std::move(column).child(control_element(panel, wide_control("music.sidebar.appearance", "appearance", "Appearance"), cx));
  (void)std::move(column).child(control_element(panel, wide_control("music.sidebar.back", "home", "Back"), cx));
  return glaze::into_any_element(std::move(column));
}

// Puts the query field and its close button above the shared track list. The list is drawn by
// track_rows with quick_pick false, so it reads the panel's session and not the launcher's.
glaze::AnyElement search_view(MusicPanel& panel, Cx& cx) {
  auto bar = glaze::div()
                 .flex_row()
                 .items_center()
                 .gap(DefiniteLength::px(10))
                 .p(DefiniteLength::px(12))
                 .rounded(AbsoluteLength::px(theme::shape_pick(8, 2)))
                 .bg(white(0x09));
  // A zero basis with grow and shrink gives the field whatever width the close button leaves,
  // regardless of how long the typed text is.
  auto field_box = glaze::div().id(glaze::ElementId::name("music.query")).flex_grow(1).flex_shrink(1).flex_basis(Length::px(0));
  // Without a query field the empty box is still added, so the close button keeps its place at the
  // end of the bar.
  if (panel.query_field) (void)std::move(field_box).child(glaze::into_any_element(*panel.query_field));
  (void)std::move(bar).child(std::move(field_box)).child(
      control_element(panel, control("music.search.close", "search.close", "Close music search", "×"), cx));
  return glaze::into_any_element(glaze::div()
                                     .size_full()
                                     .flex_col()
                                     .p(DefiniteLength::px(16))
                                     .gap(DefiniteLength::px(12))
                                     .child(std::move(bar))
                                     .child(track_rows(panel, false, cx)));
}

// Serves both the panel's search view and the launcher's quick pick. quick_pick decides the
// session, the rows, the selection, the element ids and the retry actions, so a change to one of
// these has to be made for both sides. Below the rows come a status when there are none, then
// either Retry after a failure or Load more for a playlist with further pages.
glaze::AnyElement track_rows(MusicPanel& panel, bool quick_pick, Cx& cx) {
  // Compares addresses, not contents: the launcher is searching when launcher_rows hands back
  // search_rows itself. This holds only while launcher_rows returns a reference; a copy would
  // never match, and recent wording and retries would be used for a search.
  const bool searching = quick_pick ? &panel.launcher_rows() == &panel.launcher_session.search_rows
                                    : search_mode(panel);
  const auto& source = quick_pick ? panel.launcher_rows() : panel.visible_rows();
  const MusicSession& s = quick_pick ? panel.launcher_session : panel.panel_session;
  // A copy the list's closure can own, since rows are built after this function has returned. It
  // is moved away below, so later checks for an empty list must ask source, not tracks.
  std::vector<workspace_view::MusicTrack> tracks;
  tracks.reserve(source.size());
  for (const auto& t : source) tracks.push_back({t.uri, t.title, t.artist});
  auto container = scroll_y(glaze::div()
                                .id(glaze::ElementId::name(quick_pick ? "music.quickpick.rows" : "music.search.rows"))
                                .flex_grow(1)
                                .flex_basis(Length::px(0))
                                .flex_col()
                                .gap(DefiniteLength::px(4)));
  container.base_style().padding.left = container.base_style().padding.right = DefiniteLength::px(12);
  container.base_style().padding.bottom = DefiniteLength::px(8);
  const bool busy = panel.is_action_in_flight();
  const bool spotify = s.provider == hm::PlaybackProvider::spotify;
  const bool standalone = panel.window_layout;
  // When reconnect is set this button stays away and the sidebar offers the wording for replacing
  // the connection.
  if (!quick_pick && standalone && spotify && !panel.connected && !panel.reconnect)
    (void)std::move(container).child(
        control_element(panel, wide_control("music.connect.spotify", "connections", "Connect Spotify"), cx));
  // The count is taken before the call because function arguments have no fixed order: read inside
  // it, the size could come after tracks was moved into the closure.
  if (!tracks.empty()) {
    // Only the rows in sight are built, each frame, from what this render saw.
    const std::size_t count = tracks.size();
    // Generation and selection are copied along with the tracks so that a row's command matches
    // the list it was drawn from. If the panel has reached generation 8 by the time rows of
    // generation 7 are built, they still carry 7.
    const std::uint64_t generation = panel.list_generation;
    const std::optional<std::size_t> selected = quick_pick ? panel.launcher_selection : panel.panel_selection;
    auto list = glaze::uniform_list(
        glaze::ElementId::name(quick_pick ? "music.quickpick.list" : "music.search.list"), count,
        [weak = cx.weak_entity(), tracks = std::move(tracks), generation, quick_pick, selected, spotify, busy](
            glaze::RowRange range, glaze::Window&, glaze::App& app) {
          // Filled inside the weak update; if the panel is gone the update does not run its body
          // and the list gets no rows.
          std::vector<glaze::AnyElement> rows;
          (void)weak.update(app, [&](MusicPanel& p, Cx& pcx) {
            // The end is cut to the tracks held: asked for rows 24 to 34 of 30, it builds 24 to
            // 29.
            rows = workspace_view::music_track_rows(
                range.start, std::min(range.end, tracks.size()), tracks, generation, quick_pick, selected, p.row_build, 1,
                [&](const workspace_view::TrackRowValues& values, std::size_t) {
                  // music_track_rows supplies the values and this callback turns them into a
                  // control, so track rows behave like the panel's other buttons. The artwork size
                  // doubles as the row's height.
                  MusicControl row = wide_control(values.element_id, values.command, values.label);
                  row.text = values.text;
                  row.height = values.artwork_size;
                  row.corner_radius = values.artwork_radius;
                  row.selected = values.selected;
                  row.disabled = !spotify;
                  row.busy = busy;
                  // Uses the panel and context handed to this update. The outer panel and cx
                  // belong to a render that has ended, and the closure does not capture them.
                  return control_element(p, row, pcx);
                });
          });
          return rows;
        });
    (void)std::move(list).track_scroll(panel.list_scroll);
    // With a minimum height of zero the list may become shorter than its rows, so it fits the
    // space left in the container and scrolls there.
    list.base_style().flex_grow = 1;
    list.base_style().flex_shrink = 1;
    list.base_style().min_size.height = Length::px(0);
    (void)std::move(container).child(std::move(list));
  }
  // A failed search is read from player_error, a failed browse from tracks_error; the reference
  // avoids a copy and is used by the status, Retry and Load more below.
  const std::optional<MusicError>& error = searching ? s.player_error : s.tracks_error;
  // Further tracks of the open playlist, page by page; a failed page keeps the rows shown.
  const bool more = !quick_pick && standalone && !searching && s.selected_playlist && s.playlist_has_more;
  if (source.empty()) {
    std::string status;
    // A search is also running while it waits for its debounce, or for the services to start.
    const bool due = quick_pick ? panel.launcher_search_deadline.has_value() : panel.search_deadline.has_value();
    // Browsing covers two reads, the recent tracks and a playlist's tracks, and either one counts
    // as loading. For a search the deadline counts too, so a query typed a moment ago reads
    // "Searching…" and not "No matching tracks".
    const bool loading = searching ? s.in_flight.contains(RequestKind::search) || due
                                   : s.in_flight.contains(RequestKind::tracks) || s.in_flight.contains(RequestKind::playlist_tracks);
    // The order is the priority: a failure outranks loading, and the sentences for an empty result
    // are reached when neither applies.
    if (error) status = worded(panel, *error);
    else if (loading) status = searching ? "Searching…" : "Loading music…";
    else if (searching) status = "No matching tracks";
    else status = s.selected_playlist ? "No tracks in this playlist" : "No recently played tracks";
    // The quick pick takes the theme's secondary text because it lies on the window's card; the
    // panel's own view keeps its fixed white on the dark ground.
    auto text = glaze::div().id(glaze::ElementId::name("music.search.status")).p(DefiniteLength::px(12)).text_size(AbsoluteLength::px(12))
                    .text_color(quick_pick ? theme::secondary_text(panel.dark, panel.palette) : white(0x9E))
                    .child(glaze::text(glaze::SharedString(status)));
    (void)std::move(container).child(std::move(text));
  }
  if (error && !more) {
    // Four cases from two flags: a failed search in the quick pick sends "launcher.retry.search",
    // a failed playlist in the panel sends "retry.browse". The prefix keeps the retry with the
    // session that failed.
    const char* action = quick_pick ? (searching ? "launcher.retry.search" : "launcher.retry.recent")
                                    : (searching ? "retry.search" : "retry.browse");
    (void)std::move(container).child(control_element(panel, wide_control("music.search.retry", action, "Retry"), cx));
  }
  if (more) {
    // With no rows the status above has already shown this error, so it is written here just when
    // rows are present. Load more then stands in for Retry.
    if (error && !source.empty()) (void)std::move(container).child(line(worded(panel, *error), 12, white(0x9E)));
    MusicControl load = wide_control("music.tracks.more", "tracks.more", "Load more tracks");
    load.disabled = s.in_flight.contains(RequestKind::playlist_tracks) || busy;
    (void)std::move(container).child(control_element(panel, load, cx));
  }
  return glaze::into_any_element(std::move(container));
}

// Shows the saved appearance and sends changes as actions; nothing is altered here. In the window
// layout the card also holds the provider and connection controls and is titled "Preferences".
// Without a store the appearance controls are disabled, matching change_appearance, which refuses
// in that case; during a save they are busy.
glaze::AnyElement appearance_popover(MusicPanel& panel, Cx& cx) {
  const auto& a = panel.appearance;
  const bool store = panel.appearance_store != nullptr;
  const bool saving = panel.appearance_saving;
  auto card = glaze::div()
                  .w(Length::px(252))
                  .max_w(Length::full())
                  .p(DefiniteLength::px(10))
                  .rounded(AbsoluteLength::px(theme::shape_pick(12, 2)))
                  .bg(glaze::to_hsla(glaze::rgba(0x14141AEC)))
                  .flex_col()
                  .gap(DefiniteLength::px(4));
  // Sends the same "appearance" action as the sidebar's button that leads here.
  MusicControl done = control("music.appearance.done", "appearance", "Done", "Done");
  done.width = 52;
  (void)std::move(card).child(glaze::div().flex_row().items_center().justify_between().child(
      glaze::text(panel.window_layout ? "Preferences" : "Background")).child(control_element(panel, done, cx)));
  const bool apple = panel.panel_session.provider == hm::PlaybackProvider::appleMusic;
  if (panel.window_layout) {
    const bool busy = panel.is_action_in_flight();
    auto providers = glaze::div().flex_row().gap(DefiniteLength::px(4));
    MusicControl spotify = wide_control("music.provider.spotify", "provider.spotify", "Spotify");
    spotify.width = 99;
    spotify.image = "provider-symbol/spotify/dark.png";
    spotify.selected = !apple;
    spotify.busy = busy;
    MusicControl apple_music = wide_control("music.provider.apple", "provider.apple", "Apple Music");
    apple_music.width = 124;
    apple_music.image = "provider-symbol/apple/dark.png";
    apple_music.selected = apple;
    // Disabled even when Apple Music is the current provider, in which case it is still drawn as
    // selected.
    apple_music.disabled = true;
    apple_music.busy = busy;
    (void)std::move(providers).child(control_element(panel, spotify, cx)).child(control_element(panel, apple_music, cx));
    (void)std::move(card).child(std::move(providers));
    // Both variants share one element id, so the button keeps its identity when the provider
    // changes. The Apple Music variant is disabled just below.
    MusicControl connection = apple ? wide_control("music.preferences.connections", "open", "Connect Apple Music")
                                    : wide_control("music.preferences.connections", "connections", "Spotify connection");
    connection.disabled = apple;
    connection.busy = busy;
    (void)std::move(card).child(control_element(panel, connection, cx));
    (void)std::move(card).child(line("Background", 12, white(0xEB)));
  }
  // Keeps a backdrop together with its action, label and width, so a further choice is one more
  // entry in the list below. The widths must fit the card: 61 + 96 + 61 and two gaps of 4 make
  // 226, within the 232 left of 252 after 10 of padding on each side.
  struct Choice {
    const char* action;
    const char* label;
    float width;
    hm::MusicBackdrop backdrop;
  };
  auto choices = glaze::div().flex_row().gap(DefiniteLength::px(4));
  for (const Choice& c : {Choice{"appearance.aurora", "Aurora", 61, hm::MusicBackdrop::aurora},
                          Choice{"appearance.artwork", "Album artwork", 96, hm::MusicBackdrop::artwork},
                          Choice{"appearance.solid", "Solid", 61, hm::MusicBackdrop::solid}}) {
    // The id is derived from the action: "appearance.solid" becomes "music.appearance.solid".
    MusicControl choice = wide_control(fmt::format("music.{}", c.action), c.action, c.label);
    choice.width = c.width;
    choice.text_size = 12;
    // change_appearance stores the new value once the save succeeds, so the old choice stays
    // marked while saving and after a failure.
    choice.selected = a.backdrop == c.backdrop;
    choice.disabled = !store;
    choice.busy = saving;
    (void)std::move(choices).child(control_element(panel, choice, cx));
  }
  (void)std::move(card).child(std::move(choices));
  // Darkness cannot be adjusted on a solid backdrop, so both steps are disabled there; otherwise
  // each stops at its own limit. The percentage stays visible in either case.
  const bool solid = a.backdrop == hm::MusicBackdrop::solid;
  const std::string darkness_text = fmt::format("Darkness {}%", a.darkness);
  // The plus sign raises the darkness, not the brightness, which is why it is the one tested
  // against kMaxDarkness.
  MusicControl darker = control("music.appearance.darker", "appearance.darker", "Darken background", "+");
  darker.disabled = !store || solid || a.darkness == hm::kMaxDarkness;
  darker.busy = saving;
  MusicControl lighter = control("music.appearance.lighter", "appearance.lighter", "Lighten background", "−");
  lighter.disabled = !store || solid || a.darkness == hm::kMinDarkness;
  lighter.busy = saving;
  (void)std::move(card).child(glaze::div()
                                   .flex_row()
                                   .items_center()
                                   .gap(DefiniteLength::px(6))
                                   .child(control_element(panel, darker, cx))
                                   .child(with_node(panel,
                                                    glaze::into_any_element(
                                                        glaze::div()
                                                            .id(glaze::ElementId::name("music.appearance.darkness"))
                                                            .min_w(Length::px(100))
                                                            .text_size(AbsoluteLength::px(12))
                                                            .child(glaze::text(glaze::SharedString(darkness_text)))),
                                                    music_node("music.appearance.darkness", semantic::Role::Label, darkness_text)))
                                   .child(control_element(panel, lighter, cx)));
  // The system preference outranks the saved setting: with a.motion true the button still reads as
  // off and is disabled, but the saved value is kept for when the preference is lifted.
  const bool reduced = panel.system_reduce_motion;
  MusicControl motion = wide_control("music.appearance.motion", "appearance.motion",
                                     reduced    ? "Motion off · system preference"
                                     : a.motion ? "Aurora motion on"
                                                : "Aurora motion off");
  motion.selected = a.motion && !reduced;
  // Motion belongs to the aurora, so the switch is disabled for the artwork and solid backdrops
  // even though its label still shows the saved setting.
  motion.disabled = reduced || a.backdrop != hm::MusicBackdrop::aurora || !store;
  motion.busy = saving;
  (void)std::move(card).child(control_element(panel, motion, cx));
  std::optional<std::string> status;
  // One line at most, the failure first. change_appearance clears the old error when a save
  // begins, so "Saving…" is not hidden by an earlier failure. The panel's notice is repeated here
  // just for Apple Music in the window layout.
  if (panel.appearance_error) status = panel.appearance_error;
  else if (saving) status = "Saving…";
  else if (panel.window_layout && apple && panel.notice) status = worded(panel, *panel.notice);
  if (status) (void)std::move(card).child(line(*status, 11, white(0xEB), "music.appearance.status"));
  return glaze::into_any_element(glaze::div()
                                     .id(glaze::ElementId::name("music.appearance.workspace"))
                                     .size_full()
                                     .flex_col()
                                     .items_center()
                                     .justify_center()
                                     .child(std::move(card)));
}

}  // namespace halvo::ui::music
