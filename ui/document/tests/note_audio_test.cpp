// The note audio of the document panel over real files and real child processes: the attachment
// list read from a note's audio link lines (saved receipts read bounded and without following
// links, native WAV links hashed), the drafts recovery of an unfinished recording, and the stop
// of the note player by the latest settle.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/wait.h>

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "foundation/json/record.h"
#include "platform/voice_records/tests/fixtures.h"
#include "platform/voice_records/voice_files.h"
#include "testing/glaze/window_fixture.h"
#include "testing/temp_dir.h"
#include "testing/wait_for.h"
#include "ui/document/document_panel.h"

namespace halvo::ui::document {
namespace {

namespace fs = std::filesystem;
namespace dn = document_notes;
using glaze::App;
using glaze::Context;

// A note in a real folder, with saved attachments written as the files panel publishes them.
struct NoteFolder {
  testing::TempDir dir;
  fs::path folder = fs::canonical(dir.path()) / "notes";
  fs::path note = folder / "n.md";
  fs::path attachments = folder / ".halvo-attachments";
  NoteFolder() {
    fs::create_directories(attachments);
    std::ofstream(note) << "# Note\n";
  }
  static std::string link(const std::string& target) { return "[Audio recording](<" + target + ">)"; }
  // A WAV of `frames` mono frames at 8 kHz at `path`.
  static void write_wav(const fs::path& path, std::uint64_t frames) {
    auto segment = voice::testing::write_segment(path.parent_path() / ".src", *Uuid::random_v4(), frames, 0, {8000, 1}, false);
    fs::create_directories(path.parent_path());
    fs::rename(segment.path, path);
    fs::remove_all(path.parent_path() / ".src");
  }
  // A saved attachment with its receipt; its link line.
  records::NoteAudioReceipt save(const std::string& id, std::uint64_t frames = 80) {
    write_wav(attachments / (id + ".wav"), frames);
    records::NoteAudioReceipt r;
    r.version = 1;
    r.id = id;
    r.owner = *Uuid::random_v4();
    r.note = note;
    r.audio = attachments / (id + ".wav");
    r.metadata = attachments / (id + ".json");
    r.link = link(".halvo-attachments/" + id + ".wav");
    r.frames = frames;
    r.duration_millis = frames / 8;
    r.audio_sha256 = *voice::sha256_file(r.audio);
    std::ofstream(*r.metadata) << *json::encode(r);
    return r;
  }
};

// owner.json of a drafts folder, as the draft binding writes it.
std::string binding_json(const Uuid& owner, const fs::path& note) {
  return "{\"version\":1,\"owner\":\"" + owner.to_string() + "\",\"note\":\"" + note.string() + "\"}";
}

std::string failure_of(const std::variant<dn::AttachmentList, std::string>& loaded) {
  if (const auto* text = std::get_if<std::string>(&loaded)) return *text;
  return "";
}
std::size_t count_of(const std::variant<dn::AttachmentList, std::string>& loaded) {
  if (const auto* list = std::get_if<dn::AttachmentList>(&loaded)) return list->size();
  return 999;
}

TEST(NoteAudioLinks, OnlyExactLinkLinesBecomeAttachments) {
  NoteFolder f;
  const std::string id(64, 'c');
  const auto saved = f.save(id);
  NoteFolder::write_wav(f.folder / "sub" / "take.wav", 12'000);
  NoteFolder::write_wav(f.attachments / (id + ".WAV"), 8000);

  EXPECT_EQ(dn::audio_link_lines("a\n" + saved.link + "\r\n x" + saved.link + "\n" + saved.link),
            (std::vector<std::string>{saved.link, saved.link}));

  struct Case {
    std::string text;
    std::size_t entries;
    std::string failure;
  };
  const std::vector<Case> cases = {
      {"no audio at all", 0, ""},
      {saved.link, 1, ""},
      {saved.link + "\r\ntext\n" + saved.link, 2, ""},  // a repeated line is a repeated entry
      {" " + saved.link, 0, ""},                        // anything before the link: not a link line
      {saved.link + " ", 0, ""},
      {NoteFolder::link("http://host/a.wav"), 0, ""},
      {NoteFolder::link("/etc/a.wav"), 0, ""},
      {NoteFolder::link("sub/take.wav"), 1, ""},
      {NoteFolder::link(".halvo-attachments/" + id + ".WAV"), 1, ""},  // a native link, not a saved one
      {NoteFolder::link("sub/missing.wav"), 0, "No such file or directory"},
      {NoteFolder::link(".halvo-attachments/" + std::string(63, 'c') + ".wav"), 0, std::string(dn::kInvalidAttachmentIdentity)},
      {NoteFolder::link(".halvo-attachments/" + std::string(65, 'c') + ".wav"), 0, std::string(dn::kInvalidAttachmentIdentity)},
      {saved.link + "\n" + NoteFolder::link(".halvo-attachments/" + std::string(63, 'c') + "g.wav"), 0,
       std::string(dn::kInvalidAttachmentIdentity)},  // one bad line fails the whole list
  };
  for (const auto& c : cases) {
    auto loaded = dn::load_note_attachments(f.note, c.text);
    if (c.failure.empty()) {
      EXPECT_EQ(count_of(loaded), c.entries) << c.text << ": " << failure_of(loaded);
    } else {
      EXPECT_NE(failure_of(loaded).find(c.failure), std::string::npos) << c.text << ": " << failure_of(loaded);
    }
  }
  auto native = std::get<dn::AttachmentList>(dn::load_note_attachments(f.note, NoteFolder::link("sub/take.wav")));
  EXPECT_EQ(native[0].version, 0);
  EXPECT_EQ(native[0].frames, 12'000u);
  EXPECT_EQ(native[0].duration_millis, 1500u);
  EXPECT_EQ(native[0].audio, f.folder / "sub" / "take.wav");
  EXPECT_FALSE(native[0].owner.has_value());
  auto listed = std::get<dn::AttachmentList>(dn::load_note_attachments(f.note, saved.link));
  EXPECT_EQ(listed[0], saved);
}

TEST(NoteAudioLinks, SavedReceiptsAreReadBoundedWithoutFollowingLinksAndMustBelongToTheNote) {
  NoteFolder f;
  const std::string id(64, 'd');
  auto saved = f.save(id);
  const auto& receipt = *saved.metadata;

  // A receipt published for the note at another path (the note moved with its folder).
  auto moved = saved;
  moved.note = f.folder / "old.md";
  std::ofstream(receipt, std::ios::trunc) << *json::encode(moved);
  EXPECT_EQ(failure_of(dn::load_note_attachments(f.note, saved.link)), dn::kAttachmentOfAnotherNote);

  // Changed audio is refused by the verification.
  std::ofstream(receipt, std::ios::trunc) << *json::encode(saved);
  ASSERT_EQ(count_of(dn::load_note_attachments(f.note, saved.link)), 1u);
  std::ofstream(saved.audio, std::ios::app) << "x";
  EXPECT_EQ(failure_of(dn::load_note_attachments(f.note, saved.link)),
            "The saved attachment audio changed; playback was not started.");
  f.save(id);

  // A FIFO, a huge file and a symbolic link in place of the receipt: refused at once, never
  // read whole, never blocking the worker.
  const auto started = std::chrono::steady_clock::now();
  fs::remove(receipt);
  ASSERT_EQ(::mkfifo(receipt.c_str(), 0600), 0);
  EXPECT_EQ(failure_of(dn::load_note_attachments(f.note, saved.link)), "The voice recovery record is not a regular file.");
  fs::remove(receipt);
  {
    const int fd = ::open(receipt.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_EQ(::ftruncate(fd, 1ll << 30), 0);
    ::close(fd);
  }
  EXPECT_EQ(failure_of(dn::load_note_attachments(f.note, saved.link)),
            "The voice recovery record exceeds its bounded regular file size.");
  fs::remove(receipt);
  const auto elsewhere = f.folder / "elsewhere.json";
  std::ofstream(elsewhere) << *json::encode(saved);
  fs::create_symlink(elsewhere, receipt);
  EXPECT_EQ(failure_of(dn::load_note_attachments(f.note, saved.link)), "The voice recovery record is not a regular file.");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

TEST(NoteAudioDrafts, AnUnfinishedRecordingIsRecoveredOnlyWhenItHoldsAudio) {
  NoteFolder f;
  EXPECT_TRUE(std::holds_alternative<std::monostate>(dn::recover_audio_drafts(f.note)));
  EXPECT_FALSE(fs::exists(f.attachments / "drafts"));  // nothing bound without a binding

  auto bound = notes_audio::recover_attachment(f.note);
  ASSERT_TRUE(bound.has_value()) << bound.error().message;
  const auto pcm = bound->service->directory();
  const auto owner = bound->owner;
  bound = std::unexpected(Error("released"));
  EXPECT_TRUE(std::holds_alternative<std::monostate>(dn::recover_audio_drafts(f.note)));

  voice::testing::write_segment(pcm, owner, 400, 0, {8000, 1});
  auto recovered = dn::recover_audio_drafts(f.note);
  ASSERT_TRUE(std::holds_alternative<notes_audio::NoteAudioDraft>(recovered))
      << (std::holds_alternative<std::string>(recovered) ? std::get<std::string>(recovered) : "nothing");
  EXPECT_EQ(std::get<notes_audio::NoteAudioDraft>(recovered).owner, owner);
  EXPECT_EQ(std::get<notes_audio::NoteAudioDraft>(recovered).note, f.note);

  // A binding of another note is refused and every file kept.
  const auto binding = pcm.parent_path() / "owner.json";
  std::ofstream(binding, std::ios::trunc) << binding_json(owner, f.folder / "other.md");
  EXPECT_EQ(std::get<std::string>(dn::recover_audio_drafts(f.note)),
            "The recovered recording belongs to a different note; its files were retained.");
  EXPECT_FALSE(fs::is_empty(pcm));
}

// A player child in the owner's slot, as a playback job leaves it.
pid_t start_player(const audio::SharedPlayerOwner& owner, const std::string& script) {
  ChildSpec shell;
  shell.program = "/bin/sh";
  shell.args = {"-c", script};
  shell.search_path = false;
  auto child = spawn_child(shell);
  EXPECT_TRUE(child.has_value());
  auto guard = owner->lock.lock();
  owner->slot = audio::PlayerProcess{child->pid, "clip.wav", std::nullopt};
  return child->pid;
}

TEST(NotePlayerStop, TheLatestRequestWinsAndEveryExitIsTold) {
  auto owner = std::make_shared<audio::PlayerOwner>();
  auto none = dn::stop_note_player(owner, 0);
  EXPECT_FALSE(none.superseded || none.stopped || none.failure);

  const pid_t running = start_player(owner, "exec sleep 30");
  owner->generation = 2;
  auto superseded = dn::stop_note_player(owner, 1);
  EXPECT_TRUE(superseded.superseded);
  EXPECT_EQ(::kill(running, 0), 0);  // untouched
  auto killed = dn::stop_note_player(owner, 2);
  ASSERT_TRUE(killed.stopped.has_value()) << killed.failure.value_or("");
  EXPECT_TRUE(killed.stopped->killed);
  EXPECT_EQ(killed.stopped->exit.signal, SIGKILL);
  EXPECT_FALSE(owner->slot.has_value());

  struct Case {
    const char* script;
    std::optional<std::string> failure;
  };
  for (const auto& c : {Case{"exit 0", std::nullopt}, Case{"exit 3", "The audio player failed before Stop: 3"}}) {
    const pid_t pid = start_player(owner, c.script);
    // Exited but not reaped: the stop finds the exit, as after a clip that played to its end.
    ASSERT_TRUE(testing::wait_for([&] {
      siginfo_t info{};
      return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT | WNOHANG) == 0 && info.si_pid == pid;
    }));
    auto outcome = dn::stop_note_player(owner, 2);
    EXPECT_EQ(outcome.failure, c.failure) << c.script;
    EXPECT_EQ(outcome.stopped.has_value(), !c.failure) << c.script;
    if (outcome.stopped) {
      EXPECT_FALSE(outcome.stopped->killed);
    }
  }

  {
    auto guard = owner->lock.lock();
    guard.poison();
  }
  EXPECT_EQ(dn::stop_note_player(owner, 2).failure, audio::kPlayerOwnerUnavailable);
}

// ---- the panel ----

class NoteAudioPanelTest : public ::testing::Test, public glaze::test::WindowTest {
 protected:
  NoteAudioPanelTest() {
    panel = with([](App& app) { return app.new_entity<FileDocumentPanel>([](Cx& cx) { return FileDocumentPanel::create(cx); }); });
    listener = with([&](App& app) {
      return app.new_entity<glaze::test::RootView>([](Context<glaze::test::RootView>&) { return glaze::test::RootView{}; });
    });
    subscription = with([&](App& app) {
      return listener.update(app, [&](glaze::test::RootView&, Context<glaze::test::RootView>& cx) {
        return cx.template subscribe<NoteAudioStopped>(
            panel, [this](glaze::test::RootView&, const glaze::Entity<FileDocumentPanel>&, const NoteAudioStopped& e,
                          Context<glaze::test::RootView>&) { stops.push_back(e); });
      });
    });
  }
  void settle() { platform->dispatcher()->run_until_parked(); }
  template <typename F>
  auto act(F&& f) {
    if constexpr (std::is_void_v<std::invoke_result_t<F, FileDocumentPanel&, Cx&>>) {
      with([&](App& app) { panel.update(app, [&](FileDocumentPanel& p, Cx& cx) { f(p, cx); }); });
      settle();
    } else {
      auto out = with([&](App& app) { return panel.update(app, [&](FileDocumentPanel& p, Cx& cx) { return f(p, cx); }); });
      settle();
      return out;
    }
  }
  template <typename F>
  auto read(F&& f) {
    return with([&](App& app) { return f(panel.read(app)); });
  }
  bool until(const std::function<bool()>& condition) {
    return testing::wait_for([&] {
      settle();
      return condition();
    });
  }
  void open_note(const fs::path& path) {
    auto started = act([&](FileDocumentPanel& p, Cx& cx) {
      p.set_next_note_mode(true);
      return p.open_path(path, nullptr, cx);
    });
    ASSERT_EQ(started.index(), 1u);
    std::move(std::get<1>(started)).detach();
    ASSERT_TRUE(until([&] { return read([](const FileDocumentPanel& p) { return p.has_document(); }); }));
  }
  void type_at_end(std::string_view text) {
    with([&](App& app) {
      auto editor = *panel.read(app).editor();
      editor.update(app, [&](editor::Editor& e, Context<editor::Editor>& ecx) {
        const auto end = e.text().size();
        e.set_selection(end, end, ecx);
        e.replace_text_in_range(std::nullopt, text, ecx);
      });
    });
    settle();
  }
  std::size_t attachments() {
    return read([](const FileDocumentPanel& p) { return p.note_attachments().size(); });
  }
  std::optional<std::string> status() {
    return read([](const FileDocumentPanel& p) { return p.status(); });
  }

  glaze::Entity<FileDocumentPanel> panel;
  glaze::Entity<glaze::test::RootView> listener;
  glaze::Subscription subscription;
  std::vector<NoteAudioStopped> stops;
};

TEST_F(NoteAudioPanelTest, TheListFollowsTheLinkLinesOfTheTextAsTyped) {
  NoteFolder f;
  const auto first = f.save(std::string(64, 'e'));
  const auto second = f.save(std::string(64, 'f'));
  std::ofstream(f.note, std::ios::trunc) << "# Note\n" << first.link << "\n";
  open_note(f.note);
  ASSERT_TRUE(until([&] { return attachments() == 1; })) << status().value_or("");

  // Typing elsewhere keeps the list: the link lines did not change, so nothing is read again
  // (the now broken receipt is not noticed).
  std::ofstream(*first.metadata, std::ios::trunc) << "{}";
  type_at_end("more words\n");
  for (int i = 0; i < 20; ++i) settle();
  EXPECT_EQ(attachments(), 1u);
  EXPECT_EQ(status(), std::nullopt);

  // A new link line reloads the whole list, and the broken receipt fails it.
  type_at_end(second.link + "\n");
  ASSERT_TRUE(until([&] { return status().has_value(); }));
  EXPECT_EQ(attachments(), 0u);
  EXPECT_NE(status()->find("missing field"), std::string::npos) << *status();

  f.save(std::string(64, 'e'));
  type_at_end("\n");  // the same lines: no reload
  for (int i = 0; i < 20; ++i) settle();
  EXPECT_EQ(attachments(), 0u);

  // A plain document has no attachment list.
  testing::TempDir other;
  const auto plain = other.write("plain.txt", first.link + "\n");
  auto started = act([&](FileDocumentPanel& p, Cx& cx) {
    p.set_next_note_mode(false);
    return p.open_path(plain, nullptr, cx);
  });
  ASSERT_EQ(started.index(), 1u);
  std::move(std::get<1>(started)).detach();
  ASSERT_TRUE(until([&] { return !read([](const FileDocumentPanel& p) { return p.note_mode(); }); }));
  EXPECT_EQ(attachments(), 0u);
}

TEST_F(NoteAudioPanelTest, ARecoveredRecordingIsHeldOncePerSession) {
  NoteFolder f;
  {
    auto bound = notes_audio::recover_attachment(f.note);
    ASSERT_TRUE(bound.has_value());
    voice::testing::write_segment(bound->service->directory(), bound->owner, 400, 0, {8000, 1});
  }
  open_note(f.note);
  ASSERT_TRUE(until([&] { return read([](const FileDocumentPanel& p) { return p.note_recording().has_value(); }); }));
  EXPECT_FALSE(read([](const FileDocumentPanel& p) { return p.audio_recovery_running(); }));
  EXPECT_EQ(read([](const FileDocumentPanel& p) { return p.note_recording()->note; }), f.note);

  NoteFolder g;
  {
    auto bound = notes_audio::recover_attachment(g.note);
    ASSERT_TRUE(bound.has_value());
    std::ofstream(bound->service->directory().parent_path() / "owner.json", std::ios::trunc)
        << binding_json(bound->owner, g.folder / "x.md");
  }
  // The panel holds a recording already: the next note's recovery does not start at all.
  open_note(g.note);
  for (int i = 0; i < 20; ++i) settle();
  EXPECT_EQ(status(), std::nullopt);
}

TEST_F(NoteAudioPanelTest, ARecoveryFailureIsShownAndTheFilesStay) {
  NoteFolder g;
  fs::path pcm;
  {
    auto bound = notes_audio::recover_attachment(g.note);
    ASSERT_TRUE(bound.has_value());
    pcm = bound->service->directory();
    voice::testing::write_segment(pcm, bound->owner, 400, 0, {8000, 1});
    std::ofstream(pcm.parent_path() / "owner.json", std::ios::trunc)
        << binding_json(bound->owner, g.folder / "x.md");
  }
  open_note(g.note);
  ASSERT_TRUE(until([&] { return status().has_value(); }));
  EXPECT_EQ(*status(),
            "The original note audio could not be recovered; its files were retained. The recovered recording belongs to "
            "a different note; its files were retained.");
  EXPECT_FALSE(fs::is_empty(pcm));
}

TEST_F(NoteAudioPanelTest, SettlingStopsThePlayerAndAnEarlyExitIsToldOnce) {
  NoteFolder f;
  open_note(f.note);
  auto owner = read([](const FileDocumentPanel& p) { return p.player_owner(); });

  // A settle before a pending playback job ran supersedes it: the job finds a newer generation.
  const auto requested = act([](FileDocumentPanel& p, Cx& cx) { return p.request_note_playback(cx); });
  act([](FileDocumentPanel& p, Cx& cx) { p.settle_note_audio(cx); });
  EXPECT_NE(owner->generation.load(), requested);
  EXPECT_FALSE(owner->playback_wanted.load());
  EXPECT_FALSE(read([](const FileDocumentPanel& p) { return p.note_audio_playing(); }));

  // Two settles in a row over a running player: one stop, one event.
  act([](FileDocumentPanel& p, Cx& cx) { (void)p.request_note_playback(cx); });
  const pid_t pid = start_player(owner, "exec sleep 30");
  act([](FileDocumentPanel& p, Cx& cx) {
    p.settle_note_audio(cx);
    p.settle_note_audio(cx);
  });
  ASSERT_TRUE(until([&] { return !read([](const FileDocumentPanel& p) { return p.note_audio_settling(); }); }));
  ASSERT_EQ(stops.size(), 1u);
  ASSERT_TRUE(stops[0].player.has_value());
  EXPECT_EQ(stops[0].player->pid, pid);
  EXPECT_TRUE(stops[0].player->killed);

  // A player that exits with a failure while playing: the refresh tells it once and stops
  // reporting pending work.
  act([](FileDocumentPanel& p, Cx& cx) { (void)p.request_note_playback(cx); });
  start_player(owner, "exit 2");
  ASSERT_TRUE(until([&] {
    (void)act([](FileDocumentPanel& p, Cx& cx) { return p.refresh(cx); });
    return status().has_value();
  }));
  EXPECT_FALSE(read([](const FileDocumentPanel& p) { return p.note_audio_playing(); }));
  EXPECT_EQ(*status(), std::string(dn::kPlayerExitedEarly) + "exit code 2");
  EXPECT_EQ(stops.size(), 2u);
  EXPECT_FALSE(act([](FileDocumentPanel& p, Cx& cx) { return p.refresh(cx); }));
  EXPECT_EQ(stops.size(), 2u);
}

}  // namespace
}  // namespace halvo::ui::document
