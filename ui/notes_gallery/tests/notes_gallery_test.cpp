// The gallery on the headless test platform over a real Notes folder: the first load, a
// search typed key by key (only the latest query is shown), a failed reload that keeps the
// library, and Enter on a note card asking the workspace to open it.

#include "ui/notes_gallery/notes_gallery.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <fmt/format.h>

#include "testing/glaze/memory_atlas.h"
#include "testing/glaze/window_fixture.h"
#include "ui/semantic_scene/semantic_scene.h"
#include "testing/temp_dir.h"
#include "testing/wait_for.h"

namespace halvo::ui::notes_gallery {
namespace {
namespace notes_gallery_test {

using glaze::App;
using glaze::Context;

class NotesGalleryTest : public ::testing::Test, public glaze::test::WindowTest {
 protected:
  NotesGalleryTest() {
    dir.write("Notes/Alpha.md", "# Alpha\nfirst\n");
    dir.write("Notes/Beta.md", "# Beta\nsecond\n");
    gallery = with([](App& app) { return app.new_entity<NotesGallery>([](Cx& cx) { return NotesGallery::create(cx); }); });
    listener = with([&](App& app) {
      return app.new_entity<glaze::test::RootView>([](Context<glaze::test::RootView>&) { return glaze::test::RootView{}; });
    });
    subscription = with([&](App& app) {
      return listener.update(app, [&](glaze::test::RootView&, Context<glaze::test::RootView>& cx) {
        return cx.template subscribe<NotesGalleryEvent>(
            gallery, [this](glaze::test::RootView&, const glaze::Entity<NotesGallery>&, const NotesGalleryEvent& e,
                            Context<glaze::test::RootView>&) { events.push_back(e); });
      });
    });
  }
  template <typename F>
  void act(F&& f) {
    with([&](App& app) { gallery.update(app, [&](NotesGallery& g, Cx& cx) { f(g, cx); }); });
    platform->dispatcher()->run_until_parked();
  }
  bool idle() {
    return testing::wait_for([&] {
      platform->dispatcher()->run_until_parked();
      return with([&](App& app) { return !gallery.read(app).in_flight(); });
    });
  }
  std::vector<std::string> titles() {
    return with([&](App& app) {
      std::vector<std::string> out;
      for (const auto* card : gallery.read(app).cards()) out.push_back(card->title);
      return out;
    });
  }
  testing::TempDir dir;
  glaze::Entity<NotesGallery> gallery;
  glaze::Entity<glaze::test::RootView> listener;
  glaze::Subscription subscription;
  std::vector<NotesGalleryEvent> events;
};

TEST_F(NotesGalleryTest, LoadsSearchesKeepsItsLibraryAndOpensNotes) {
  act([&](NotesGallery& g, Cx& cx) { g.set_roots({dir / "Notes"}, dir / "Notes", cx); });
  ASSERT_TRUE(idle());
  EXPECT_EQ(titles().size(), 3u);  // the root folder and the two notes

  // Three keys quickly: one computation runs at a time and only the latest query is shown.
  act([&](NotesGallery& g, Cx& cx) {
    g.set_query("b", cx);
    g.set_query("be", cx);
    g.set_query("bet", cx);
  });
  ASSERT_TRUE(idle());
  EXPECT_EQ(titles(), std::vector<std::string>{"Beta"});

  // A reload that cannot read the folder shows why and keeps the library and its cards.
  std::filesystem::rename(dir / "Notes", dir / "Gone");
  act([&](NotesGallery& g, Cx& cx) { g.refresh_library(cx); });
  ASSERT_TRUE(idle());
  EXPECT_EQ(with([&](App& app) { return gallery.read(app).refresh_status(); }),
            std::optional<std::string>("Halvo could not read the configured Notes folders."));
  EXPECT_EQ(titles(), std::vector<std::string>{"Beta"});
  std::filesystem::rename(dir / "Gone", dir / "Notes");

  act([&](NotesGallery& g, Cx& cx) { g.activate_selection(cx); });
  ASSERT_EQ(events.size(), 1u);
  const auto* open = std::get_if<OpenNote>(&events[0]);
  ASSERT_NE(open, nullptr);
  EXPECT_EQ(open->path, dir / "Notes/Beta.md");
  EXPECT_NE(open->owner, nullptr);

  act([&](NotesGallery& g, Cx& cx) {
    g.back(cx);  // clears the query
    g.back(cx);  // back to Notes
  });
  ASSERT_EQ(events.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<BackToNotes>(events[1]));
}

// Enter on a template card hands its text to the workspace, a template of the Templates folder
// as well as a built-in one; while a note move runs, neither a template nor a note is acted on.
TEST_F(NotesGalleryTest, EnterOnATemplateAppliesItButNothingIsChosenDuringAMove) {
  dir.write("Notes/Templates/Standup.md", "# Standup\n- yesterday\n");
  act([&](NotesGallery& g, Cx& cx) {
    g.set_roots({dir / "Notes"}, dir / "Notes", cx);
    g.show_templates(true, cx);
  });
  ASSERT_TRUE(idle());
  EXPECT_EQ(titles(), (std::vector<std::string>{"Blank", "Meeting", "Checklist", "Journal", "Standup"}));

  act([&](NotesGallery& g, Cx& cx) {
    g.move_selection(4, cx);
    g.begin_move(cx);
    g.activate_selection(cx);
  });
  EXPECT_TRUE(events.empty());

  act([&](NotesGallery& g, Cx& cx) {
    g.finish_move(dir / "Notes", NoteCard{}, dir / "Notes", false, std::unexpected(std::string("stopped")), cx);
    g.activate_selection(cx);
  });
  ASSERT_EQ(events.size(), 1u);
  const auto* chosen = std::get_if<ApplyTemplate>(&events[0]);
  ASSERT_NE(chosen, nullptr);
  ASSERT_NE(chosen->text, nullptr);
  EXPECT_EQ(*chosen->text, "# Standup\n- yesterday\n");

  act([&](NotesGallery& g, Cx& cx) {
    g.move_selection(-4, cx);
    g.activate_selection(cx);
  });
  ASSERT_EQ(events.size(), 2u);
  ASSERT_TRUE(std::holds_alternative<ApplyTemplate>(events[1]));
  EXPECT_EQ(*std::get<ApplyTemplate>(events[1]).text, "");
}

}  // namespace notes_gallery_test
}  // namespace
}  // namespace halvo::ui::notes_gallery

namespace halvo::ui::notes_gallery {
namespace {
namespace notes_gallery_test {

// The drawn gallery in a headless window: every control of the frame is registered, a card's
// command runs when it is activated by id or by Enter or Space while focused, a control no
// longer drawn answers that it is not visible, and a 101st card only brings "Next".
class GalleryViewTest : public NotesGalleryTest {
 protected:
  // The text fields paint their lines into a sprite atlas.
  GalleryViewTest() { platform->window_atlas = std::make_shared<glaze::testing::MemoryAtlas>(); }
  void show() {
    open([this](glaze::Window& window, App& app) {
      return gallery.update(app, [&](NotesGallery& g, Cx& cx) { return g.render(window, false, 0, nullptr, cx); });
    }, 1, {900, 700});
    frame();
  }
  void frame() {
    platform->dispatcher()->run_until_parked();
    with([](App& app) { app.refresh_windows(); });
    native->simulate_frame_request();
    platform->dispatcher()->run_until_parked();
  }
  bool drawn(const std::string& id) {
    return with([&](App& app) { return gallery.read(app).controls().contains(id); });
  }
  std::optional<std::string> activate(const std::string& id) {
    std::optional<std::string> out;
    act([&](NotesGallery& g, Cx& cx) { out = g.activate(id, cx); });
    return out;
  }
};

TEST_F(GalleryViewTest, CardsAreControlsThatOpenTheirNoteAndStaleOnesSaySo) {
  dir.write("Notes/Work/Beta.md", "# Beta\nanother folder, the same title\n");
  act([&](NotesGallery& g, Cx& cx) { g.set_roots({dir / "Notes"}, dir / "Notes", cx); });
  ASSERT_TRUE(idle());
  show();
  GalleryCard beta{GalleryCard::Kind::note, dir / "Notes/Beta.md", {}, "Beta", ""};
  GalleryCard work_beta{GalleryCard::Kind::note, dir / "Notes/Work/Beta.md", {}, "Beta", ""};
  for (const char* id : {"notes-gallery.back", "notes-gallery.refresh", "notes-gallery.new-note"}) EXPECT_TRUE(drawn(id)) << id;
  ASSERT_TRUE(drawn(card_id(beta)));
  EXPECT_TRUE(drawn(card_id(work_beta)));
  EXPECT_TRUE(drawn(move_control_id(beta.path)));
  EXPECT_FALSE(drawn("notes-gallery.next"));

  EXPECT_EQ(activate(card_id(beta)), std::nullopt);
  ASSERT_FALSE(events.empty());
  ASSERT_TRUE(std::holds_alternative<OpenNote>(events.back()));
  EXPECT_EQ(std::get<OpenNote>(events.back()).path, beta.path);

  // Enter and Space on the focused card act as a click does.
  for (const char* key : {"enter", "space"}) {
    events.clear();
    update_window([&](glaze::Window& w, App& app) {
      w.focus(gallery.read(app).control_focus(card_id(work_beta))->id());
    });
    frame();
    native->simulate_input(glaze::KeyDownEvent{{{}, key, std::nullopt}});
    frame();
    ASSERT_EQ(events.size(), 1u) << key;
    ASSERT_TRUE(std::holds_alternative<OpenNote>(events.back())) << key;
    EXPECT_EQ(std::get<OpenNote>(events.back()).path, work_beta.path) << key;
  }

  // Into the root, then its Work folder: "Parent folder" is offered only below a root, and the
  // root's own notes, no longer drawn, have stale ids.
  const auto enter_folder = [&](const std::string& path, const std::string& name) {
    EXPECT_EQ(activate(card_id(GalleryCard{GalleryCard::Kind::folder, path, {}, name, ""})), std::nullopt) << path;
    ASSERT_TRUE(idle());
    frame();
  };
  enter_folder(dir / "Notes", "Notes");
  EXPECT_TRUE(drawn("notes-gallery.all-roots"));
  EXPECT_FALSE(drawn("notes-gallery.parent"));
  enter_folder(dir / "Notes/Work", "Work");
  EXPECT_TRUE(drawn("notes-gallery.parent"));
  EXPECT_EQ(activate(card_id(beta)), std::string(kStaleControl));
  EXPECT_EQ(activate("notes-gallery.no-such-control"), std::string(kStaleControl));
}

// A note card dragged onto a folder card asks for the move there; onto the folder it already
// lives in, nothing happens.
TEST_F(GalleryViewTest, ANoteDroppedOnAnotherFolderMovesThereAndOnItsOwnFolderIsIgnored) {
  dir.write("Notes/Work/Gamma.md", "# Gamma\n");
  act([&](NotesGallery& g, Cx& cx) { g.set_roots({dir / "Notes"}, dir / "Notes", cx); });
  ASSERT_TRUE(idle());
  semantic::SemanticSceneHandle scene;
  open([&](glaze::Window& window, App& app) {
    auto body = gallery.update(app, [&](NotesGallery& g, Cx& cx) {
      return g.render(window, false, 0, scene ? &scene : nullptr, cx);
    });
    if (!scene) return body;
    return glaze::into_any_element(semantic::SemanticElement("halvo.window", scene, std::move(body)).root());
  }, 1, {900, 700});
  update_window([&](glaze::Window& w, App&) { scene = std::make_shared<semantic::SemanticScene>(semantic::window_identity_of(w)); });
  frame();
  frame();
  const auto centre = [&](const std::string& id) -> std::optional<glaze::Point<float>> {
    for (const auto& e : scene->entries())
      if (e.author_key == id) return glaze::Point<float>{e.bounds.origin.x + 20, e.bounds.origin.y + 20};
    return std::nullopt;
  };
  const auto drag = [&](const std::string& from, const std::string& to) {
    const auto a = centre(from), b = centre(to);
    ASSERT_TRUE(a && b) << from << " " << to;
    native->simulate_input(glaze::MouseDownEvent{glaze::MouseButton::Left, *a, {}, 1, false});
    native->simulate_input(glaze::MouseMoveEvent{{a->x + 10, a->y + 10}, glaze::MouseButton::Left, {}});
    frame();
    native->simulate_input(glaze::MouseMoveEvent{*b, glaze::MouseButton::Left, {}});
    frame();
    native->simulate_input(glaze::MouseUpEvent{glaze::MouseButton::Left, *b, {}, 1});
    frame();
  };
  const GalleryCard notes{GalleryCard::Kind::folder, dir / "Notes", {}, "Notes", ""};
  const GalleryCard beta{GalleryCard::Kind::note, dir / "Notes/Beta.md", {}, "Beta", ""};
  const GalleryCard gamma{GalleryCard::Kind::note, dir / "Notes/Work/Gamma.md", {}, "Gamma", ""};

  events.clear();
  drag(card_id(beta), card_id(notes));
  EXPECT_TRUE(events.empty()) << "Beta already lives in Notes";
  drag(card_id(gamma), card_id(notes));
  ASSERT_EQ(events.size(), 1u);
  const auto* moved = std::get_if<MoveNote>(&events[0]);
  ASSERT_NE(moved, nullptr);
  EXPECT_EQ(moved->note.path, gamma.path);
  EXPECT_EQ(moved->destination, notes.path);
  EXPECT_FALSE(moved->restore);
}

// Drawn into a window's semantic capture, the two fields carry the identities and spoken
// labels that assistive technology and the workspace's field gates know them by.
TEST_F(GalleryViewTest, TheFieldsCarryTheirIdentitiesLabelsAndPlaceholders) {
  act([&](NotesGallery& g, Cx& cx) { g.set_roots({dir / "Notes"}, dir / "Notes", cx); });
  ASSERT_TRUE(idle());
  semantic::SemanticSceneHandle scene;
  open([&](glaze::Window& window, App& app) {
    auto body = gallery.update(app, [&](NotesGallery& g, Cx& cx) {
      return g.render(window, false, 0, scene ? &scene : nullptr, cx);
    });
    if (!scene) return body;
    return glaze::into_any_element(semantic::SemanticElement("halvo.window", scene, std::move(body)).root());
  }, 1, {900, 700});
  update_window([&](glaze::Window& w, App&) { scene = std::make_shared<semantic::SemanticScene>(semantic::window_identity_of(w)); });
  frame();
  frame();
  ASSERT_EQ(activate("notes-gallery.new-note"), std::nullopt);
  frame();
  with([&](App& app) {
    const auto& g = gallery.read(app);
    const auto& search = g.search_field().read(app);
    EXPECT_EQ(std::string_view(search.placeholder()), "Search full notes\u2026");
    ASSERT_TRUE(search.semantic_identity());
    EXPECT_EQ(search.semantic_identity()->id, "notes-gallery.search");
    EXPECT_EQ(search.semantic_identity()->label, "Search saved notes");
    ASSERT_TRUE(g.open_name_input());
    const auto& name = g.open_name_input()->read(app);
    ASSERT_TRUE(name.semantic_identity());
    EXPECT_EQ(name.semantic_identity()->id, "notes-gallery.new-note-name");
    EXPECT_EQ(name.semantic_identity()->label, "New note filename");
  });
}

TEST_F(GalleryViewTest, AHundredCardsFillAPageAndTheNextOneBringsNext) {
  // The root folder's card and 99 notes: exactly one page.
  for (int i = 0; i < 99; ++i) dir.write(fmt::format("Notes/Many/n{:03}.md", i), fmt::format("# n{:03}\n", i));
  act([&](NotesGallery& g, Cx& cx) { g.set_roots({dir / "Notes/Many"}, dir / "Notes/Many", cx); });
  ASSERT_TRUE(idle());
  show();
  ASSERT_EQ(with([&](App& app) { return gallery.read(app).cards().size(); }), 100u);
  EXPECT_FALSE(drawn("notes-gallery.next"));

  dir.write("Notes/Many/n099.md", "# n099\n");
  act([&](NotesGallery& g, Cx& cx) { g.refresh_library(cx); });
  ASSERT_TRUE(idle());
  frame();
  ASSERT_TRUE(drawn("notes-gallery.next"));
  EXPECT_EQ(activate("notes-gallery.next"), std::nullopt);
  frame();
  EXPECT_EQ(with([&](App& app) { return gallery.read(app).page_cards().size(); }), 1u);
  EXPECT_TRUE(drawn("notes-gallery.previous"));
  EXPECT_FALSE(drawn("notes-gallery.next"));
}

}  // namespace notes_gallery_test
}  // namespace
}  // namespace halvo::ui::notes_gallery

namespace halvo::ui::notes_gallery {
namespace {
namespace notes_gallery_test {

// The search and name rows are text fields: typed text, a selection typed over and an input
// method's composition edit them as in any field; the search follows every edit, trimmed, and
// nothing is opened or created while a composition is in progress.
class GalleryFieldsTest : public GalleryViewTest {
 protected:
  void SetUp() override {
    with([](App& app) { app.bind_keys(input::text_input_key_bindings()); });
    act([&](NotesGallery& g, Cx& cx) { g.set_roots({dir / "Notes"}, dir / "Notes", cx); });
    ASSERT_TRUE(idle());
    show();
  }
  const input::TextInput& field(bool name) {
    return with([&](App& app) -> const input::TextInput& {
      const auto& g = gallery.read(app);
      return name ? g.open_name_input()->read(app) : g.search_field().read(app);
    });
  }
  bool focused(bool name) {
    const auto id = field(name).focus_handle().id();
    return update_window([&](glaze::Window& w, App&) { return w.focus_id() == id; });
  }
  void press(std::string key, glaze::Modifiers mods = {}, std::optional<std::string> typed = std::nullopt) {
    native->simulate_input(glaze::KeyDownEvent{{mods, std::move(key), std::move(typed)}});
    frame();
  }
  void type(const std::string& text) {
    native->input_handler()->replace_range(std::nullopt, text);
    frame();
  }
  void compose(const std::string& text) {
    native->input_handler()->replace_and_mark_range(std::nullopt, text, std::nullopt);
    frame();
  }
  std::string query() { return with([&](App& app) { return gallery.read(app).query(); }); }
  std::uint64_t generation() { return with([&](App& app) { return gallery.read(app).generation(); }); }
};

TEST_F(GalleryFieldsTest, TheSearchFieldTakesTypingSelectionAndComposition) {
  // A key typed on the gallery itself starts the search in its field, which takes the focus.
  update_window([&](glaze::Window& w, App& app) { w.focus(gallery.read(app).focus_handle().id()); });
  frame();
  press("b", {}, "b");
  ASSERT_TRUE(focused(false));
  type("e");
  EXPECT_EQ(field(false).text(), "be");
  EXPECT_EQ(query(), "be");
  ASSERT_TRUE(idle());
  EXPECT_EQ(titles(), std::vector<std::string>{"Beta"});

  // A space searches again with the same trimmed text.
  const auto before = generation();
  type(" ");
  EXPECT_EQ(query(), "be");
  EXPECT_GT(generation(), before);

  // Shift+Left selects back over "e "; what is typed replaces the selection.
  glaze::Modifiers shift;
  shift.shift = true;
  press("left", shift);
  press("left", shift);
  EXPECT_EQ(field(false).selection(), (input::ByteRange{1, 3}));
  type("et");
  EXPECT_EQ(field(false).text(), "bet");
  EXPECT_EQ(query(), "bet");
  ASSERT_TRUE(idle());

  // While composing, Enter and Down neither open nor move; the committed text is searched.
  compose("\xe3\x81\x8b");
  EXPECT_TRUE(field(false).is_composing());
  const auto selection = with([&](App& app) { return gallery.read(app).selection(); });
  press("down");
  press("enter");
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(with([&](App& app) { return gallery.read(app).selection(); }), selection);
  type("\xe3\x81\x82");
  EXPECT_FALSE(field(false).is_composing());
  EXPECT_EQ(query(), "bet\xe3\x81\x82");

  // Escape clears the search, field and all; Enter in the field opens the selected card.
  press("escape");
  EXPECT_EQ(field(false).text(), "");
  EXPECT_EQ(query(), "");
  ASSERT_TRUE(idle());
  type("beta");
  ASSERT_TRUE(idle());
  frame();
  press("enter");
  ASSERT_EQ(events.size(), 1u);
  ASSERT_TRUE(std::holds_alternative<OpenNote>(events[0]));
  EXPECT_EQ(std::get<OpenNote>(events[0]).path, dir / "Notes/Beta.md");
}

TEST_F(GalleryFieldsTest, NewNoteFocusesItsNameFieldWhichCreatesOnlyOnceComposed) {
  EXPECT_EQ(with([&](App& app) { return gallery.read(app).open_name_input().has_value(); }), false);
  EXPECT_EQ(activate("notes-gallery.new-note"), std::nullopt);
  frame();
  ASSERT_TRUE(with([&](App& app) { return gallery.read(app).open_name_input().has_value(); }));
  ASSERT_TRUE(focused(true));
  EXPECT_EQ(field(true).placeholder(), "Note filename");
  type("Gamma ");
  compose("\xe3\x81\x8b");
  press("enter");
  EXPECT_TRUE(events.empty()) << "a note was asked for mid-composition";
  type("\xe3\x81\x82");
  EXPECT_EQ(query(), "") << "the name field fed the search";
  press("enter");
  ASSERT_EQ(events.size(), 1u);
  const auto* create = std::get_if<CreateNote>(&events[0]);
  ASSERT_NE(create, nullptr);
  EXPECT_EQ(create->name, "Gamma \xe3\x81\x82");
  // While the note is being created the field is not offered.
  EXPECT_FALSE(with([&](App& app) { return gallery.read(app).open_name_input().has_value(); }));
}

// "Connected folders" asks the workspace for its folder chooser and leaves the listing as it is;
// cancelling a new note's name moves the gallery on, so that a creation handed on before is told
// as late rather than opened.
TEST_F(GalleryFieldsTest, ConnectedFoldersIsTheWorkspacesAndCancellingANameMovesOn) {
  act([&](NotesGallery& g, Cx& cx) { g.show_templates(true, cx); });
  ASSERT_TRUE(idle());
  frame();
  ASSERT_TRUE(drawn("notes-gallery.roots"));
  const auto listed = generation();
  EXPECT_EQ(activate("notes-gallery.roots"), std::nullopt);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<ConnectedFolders>(events[0]));
  EXPECT_TRUE(with([&](App& app) { return gallery.read(app).showing_templates(); }));
  EXPECT_EQ(generation(), listed);

  act([&](NotesGallery& g, Cx& cx) { g.show_templates(false, cx); });
  ASSERT_TRUE(idle());
  frame();
  EXPECT_EQ(activate("notes-gallery.new-note"), std::nullopt);
  frame();
  const auto location = with([&](App& app) { return gallery.read(app).location_generation(); });
  ASSERT_TRUE(drawn("notes-gallery.cancel-new-note"));
  EXPECT_EQ(activate("notes-gallery.cancel-new-note"), std::nullopt);
  EXPECT_EQ(with([&](App& app) { return gallery.read(app).location_generation(); }), location + 1);
  EXPECT_FALSE(with([&](App& app) { return gallery.read(app).name_field_open(); }));
}

}  // namespace notes_gallery_test
}  // namespace
}  // namespace halvo::ui::notes_gallery
