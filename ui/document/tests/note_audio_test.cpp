// The note audio of the document panel over real files and real child processes: the attachment
// list read from a note's audio link lines (saved receipts read bounded and without following
// links, native WAV links hashed), the drafts recovery of an unfinished recording, and the stop
// of the note player by the latest settle.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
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
namespace note_audio_test {

namespace fs = std::filesystem;
namespace dn = document_notes;
using glaze::App;
using glaze::Context;

// A note in a real folder, with saved attachments written as the files panel publishes them.
struct NoteFolder {
  testing::TempDir dir;
  // Canonical, so that a symbolic link in the temporary path cannot make equal files compare as
  // different paths. Each path here is built from the member above it, so the declaration order
  // matters.
  fs::path folder = fs::canonical(dir.path()) / "notes";
  fs::path note = folder / "n.md";
  fs::path attachments = folder / ".halvo-attachments";
  NoteFolder() {
    // Creates the note's folder as well, as the parent of the attachments folder; the stream on
    // the next line cannot create a missing folder and would fail without a word.
    fs::create_directories(attachments);
    std::ofstream(note) << "# Note\n";
  }
  static std::string link(const std::string& target) { return "[Audio recording](<" + target + ">)"; }
  // A WAV of `frames` mono frames at 8 kHz at `path`.
  static void write_wav(const fs::path& path, std::uint64_t frames) {
    // The segment writer picks its own file name, so the WAV is made in a scratch folder beside
    // the target and then renamed. Staying under the same parent keeps the rename on one file
    // system, and the rename replaces a file already at the path.
    auto segment = voice::testing::write_segment(path.parent_path() / ".src", *Uuid::random_v4(), frames, 0, {8000, 1}, false);
    fs::create_directories(path.parent_path());
    fs::rename(segment.path, path);
    fs::remove_all(path.parent_path() / ".src");
  }
  // A saved attachment with its receipt; its link line.
  records::NoteAudioReceipt save(const std::string& id, std::uint64_t frames = 80) {
    // The audio has to be in place first, because its hash is taken from the finished file further
    // down.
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
    // At 8 kHz a millisecond is 8 frames: the default 80 frames give 10 ms. The division drops a
    // remainder, so tests that compare durations use multiples of 8.
    r.duration_millis = frames / 8;
    r.audio_sha256 = *voice::sha256_file(r.audio);
    // The stream is a temporary, so the receipt is flushed and closed at the end of this
    // statement, before a caller can load it. The other one-line writes in these tests rely on the
    // same thing.
    std::ofstream(*r.metadata) << *json::encode(r);
    return r;
  }
};

// owner.json of a drafts folder, as the draft binding writes it.
std::string binding_json(const Uuid& owner, const fs::path& note) {
  // The path goes in without JSON escaping, so it must hold no quote or backslash.
  return "{\"version\":1,\"owner\":\"" + owner.to_string() + "\",\"note\":\"" + note.string() + "\"}";
}

// Empty text stands for a loaded list, which lets a test print it beside a count without first
// asking which alternative is held.
std::string failure_of(const std::variant<dn::AttachmentList, std::string>& loaded) {
  if (const auto* text = std::get_if<std::string>(&loaded)) return *text;
  return "";
}
std::size_t count_of(const std::variant<dn::AttachmentList, std::string>& loaded) {
  if (const auto* list = std::get_if<dn::AttachmentList>(&loaded)) return list->size();
  // A number that no case expects, so a failed load cannot pass for an empty list.
  return 999;
}

TEST(NoteAudioLinks, OnlyExactLinkLinesBecomeAttachments) {
  NoteFolder f;
  const std::string id(64, 'c');
  const auto saved = f.save(id);
  NoteFolder::write_wav(f.folder / "sub" / "take.wav", 12'000);
  // The same 64-character name with an upper-case extension, in the attachments folder but with no
  // receipt under a name of its own. It loads only if the link is treated as native.
  NoteFolder::write_wav(f.attachments / (id + ".WAV"), 8000);

  // The CRLF ending is stripped from the first line, the second line is rejected for the text
  // before its link, and the last line counts although no newline ends it.
  EXPECT_EQ(dn::audio_link_lines("a\n" + saved.link + "\r\n x" + saved.link + "\n" + saved.link),
            (std::vector<std::string>{saved.link, saved.link}));

  struct Case {
    std::string text;
    std::size_t entries;
    std::string failure;
  };
  // An empty failure means that the load succeeds with the given number of entries, zero included.
  // Links that are not local relative ones are passed over, while a local link that cannot be
  // loaded is an error.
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
      // Searched for as a part of the message, since the system's error text may come with more
      // words around it.
      EXPECT_NE(failure_of(loaded).find(c.failure), std::string::npos) << c.text << ": " << failure_of(loaded);
    }
  }
  auto native = std::get<dn::AttachmentList>(dn::load_note_attachments(f.note, NoteFolder::link("sub/take.wav")));
  // Version 0 and the missing owner are how a native entry differs from one read from a receipt.
  // Its numbers come from the WAV itself: 12,000 frames at 8 kHz are 1500 ms.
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
  // Only the note path changes. The audio, its hash and the id still agree, so the refusal can
  // come from nothing but the ownership check.
  moved.note = f.folder / "old.md";
  std::ofstream(receipt, std::ios::trunc) << *json::encode(moved);
  EXPECT_EQ(failure_of(dn::load_note_attachments(f.note, saved.link)), dn::kAttachmentOfAnotherNote);

  // Changed audio is refused by the verification.
  std::ofstream(receipt, std::ios::trunc) << *json::encode(saved);
  // Shows that the restored receipt loads again; otherwise the refusal after the next write could
  // be left over from the moved one.
  ASSERT_EQ(count_of(dn::load_note_attachments(f.note, saved.link)), 1u);
  // One byte past the end is enough: the header and the samples are as before, but the file no
  // longer has the hash kept in the receipt.
  std::ofstream(saved.audio, std::ios::app) << "x";
  EXPECT_EQ(failure_of(dn::load_note_attachments(f.note, saved.link)),
            "The saved attachment audio changed; playback was not started.");
  // Writes audio and receipt afresh, so that the refusals below come from the kind or size of the
  // receipt file and not from the changed audio.
  f.save(id);

  // A FIFO, a huge file and a symbolic link in place of the receipt: refused at once, never
  // read whole, never blocking the worker.
  const auto started = std::chrono::steady_clock::now();
  fs::remove(receipt);
  // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here. A
  // loader that opened it plainly would hang instead of returning this error.
  ASSERT_EQ(::mkfifo(receipt.c_str(), 0600), 0);
  EXPECT_EQ(failure_of(dn::load_note_attachments(f.note, saved.link)), "The voice recovery record is not a regular file.");
  fs::remove(receipt);
  {
    const int fd = ::open(receipt.c_str(), O_CREAT | O_WRONLY, 0600);
    // Extends the empty file to 1 GiB without writing data, so the size limit is met at almost no
    // cost in disk space or time.
    ASSERT_EQ(::ftruncate(fd, 1ll << 30), 0);
    ::close(fd);
  }
  EXPECT_EQ(failure_of(dn::load_note_attachments(f.note, saved.link)),
            "The voice recovery record exceeds its bounded regular file size.");
  fs::remove(receipt);
  const auto elsewhere = f.folder / "elsewhere.json";
  // The link's target is a well-formed receipt, so it is the link itself that gets refused and not
  // what it leads to.
  std::ofstream(elsewhere) << *json::encode(saved);
  fs::create_symlink(elsewhere, receipt);
  EXPECT_EQ(failure_of(dn::load_note_attachments(f.note, saved.link)), "The voice recovery record is not a regular file.");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

TEST(NoteAudioDrafts, AnUnfinishedRecordingIsRecoveredOnlyWhenItHoldsAudio) {
  NoteFolder f;
  // Asking for drafts must leave no trace: a note that was never recorded gives the empty
  // alternative, and the next check sees that no drafts folder was made.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(dn::recover_audio_drafts(f.note)));
  EXPECT_FALSE(fs::exists(f.attachments / "drafts"));  // nothing bound without a binding

  // Unlike recover_audio_drafts, this call creates the binding when there is none. The tests use
  // it to set up a draft as a recording would have left it.
  auto bound = notes_audio::recover_attachment(f.note);
  ASSERT_TRUE(bound.has_value()) << bound.error().message;
  // The folder and the owner are copied out because the draft that holds them is destroyed two
  // lines below.
  const auto pcm = bound->service->directory();
  const auto owner = bound->owner;
  // Assigning an error destroys the draft held here. What remains is a binding on disk with no
  // segments, which the next line expects to count as nothing to recover.
  bound = std::unexpected(Error("released"));
  EXPECT_TRUE(std::holds_alternative<std::monostate>(dn::recover_audio_drafts(f.note)));

  voice::testing::write_segment(pcm, owner, 400, 0, {8000, 1});
  auto recovered = dn::recover_audio_drafts(f.note);
  ASSERT_TRUE(std::holds_alternative<notes_audio::NoteAudioDraft>(recovered))
      << (std::holds_alternative<std::string>(recovered) ? std::get<std::string>(recovered) : "nothing");
  // The owner has to be the one from the first binding; a new one would no longer match the
  // segment written under the old.
  EXPECT_EQ(std::get<notes_audio::NoteAudioDraft>(recovered).owner, owner);
  EXPECT_EQ(std::get<notes_audio::NoteAudioDraft>(recovered).note, f.note);

  // A binding of another note is refused and every file kept.
  const auto binding = pcm.parent_path() / "owner.json";
  // The owner stays right and only the note differs, so the refusal is about the note. The segment
  // is still in place, which gives the last check something to find.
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
  // The program is an absolute path, so no PATH lookup is needed.
  shell.search_path = false;
  auto child = spawn_child(shell);
  EXPECT_TRUE(child.has_value());
  // The slot is shared with the threads that stop the player, so it is filled under the owner's
  // lock, which is held until the return. Nothing here waits for the child; reaping it is left to
  // whoever empties the slot.
  auto guard = owner->lock.lock();
  owner->slot = audio::PlayerProcess{child->pid, "clip.wav", std::nullopt};
  return child->pid;
}

TEST(NotePlayerStop, TheLatestRequestWinsAndEveryExitIsTold) {
  auto owner = std::make_shared<audio::PlayerOwner>();
  // With an empty slot none of the three results is set: there is nothing to stop, and that is not
  // a failure.
  auto none = dn::stop_note_player(owner, 0);
  EXPECT_FALSE(none.superseded || none.stopped || none.failure);

  // With exec the shell becomes the sleep, so the process id in the slot is the sleep's own and
  // killing it leaves no grandchild behind.
  const pid_t running = start_player(owner, "exec sleep 30");
  // A stop acts only if its number is still the current generation. With 2 stored, request 1 is
  // superseded and must leave the player alone, while request 2 goes on to kill it.
  owner->generation = 2;
  auto superseded = dn::stop_note_player(owner, 1);
  EXPECT_TRUE(superseded.superseded);
  // Signal 0 delivers nothing; it only asks whether the process still exists.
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
  // A clean exit before the stop counts as stopped but not killed. A nonzero exit is reported as a
  // failure with its code, and then no stopped player is returned.
  for (const auto& c : {Case{"exit 0", std::nullopt}, Case{"exit 3", "The audio player failed before Stop: 3"}}) {
    const pid_t pid = start_player(owner, c.script);
    // Exited but not reaped: the stop finds the exit, as after a clip that played to its end.
    ASSERT_TRUE(testing::wait_for([&] {
      siginfo_t info{};
      // WNOWAIT leaves the exit status in place for stop_note_player to collect. With WNOHANG the
      // call also returns 0 when nothing has exited yet, so the process id in the zeroed info has
      // to be checked too.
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
    // The lock is poisoned while held and released at the end of this block. The stop below can
    // then take it and must report the owner as unavailable instead of using the slot.
    guard.poison();
  }
  EXPECT_EQ(dn::stop_note_player(owner, 2).failure, audio::kPlayerOwnerUnavailable);
}

// ---- the panel ----

class NoteAudioPanelTest : public ::testing::Test, public glaze::test::WindowTest {
 protected:
  // The panel comes first because the subscriptions name it. The listener is an empty view that
  // exists only to subscribe from; its handlers append each event to the vectors below, so a test
  // can check how often and in what order something was told. The subscription handles are kept in
  // members for as long as the fixture lives.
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
    told = with([&](App& app) {
      return listener.update(app, [&](glaze::test::RootView&, Context<glaze::test::RootView>& cx) {
        return std::pair{
            cx.template subscribe<NoteAudioSaved>(
                panel, [this](glaze::test::RootView&, const glaze::Entity<FileDocumentPanel>&, const NoteAudioSaved& e,
                              Context<glaze::test::RootView>&) { saves.push_back(e); }),
            cx.template subscribe<NoteAudioPlayback>(
                panel, [this](glaze::test::RootView&, const glaze::Entity<FileDocumentPanel>&, const NoteAudioPlayback& e,
                              Context<glaze::test::RootView>&) { playbacks.push_back(e); })};
      });
    });
  }
  // Runs the queued work until the dispatcher has nothing ready. Work that depends on a child
  // process or another thread may still be outstanding afterwards, which is why tests wait with
  // until.
  void settle() { platform->dispatcher()->run_until_parked(); }
  template <typename F>
  auto act(F&& f) {
    // A void result cannot be stored in a variable, so the two kinds of callback need separate
    // branches. Both run the callback inside one update of the panel and settle only afterwards.
    if constexpr (std::is_void_v<std::invoke_result_t<F, FileDocumentPanel&, Cx&>>) {
      with([&](App& app) { panel.update(app, [&](FileDocumentPanel& p, Cx& cx) { f(p, cx); }); });
      settle();
    } else {
      // The result is taken before the queued work runs, so it shows the panel's immediate answer;
      // state read after act already includes the effects of that work.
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
    // Settles before each look at the condition, so results that arrive from outside between two
    // polls are applied first.
    return testing::wait_for([&] {
      settle();
      return condition();
    });
  }
  void open_note(const fs::path& path) {
    auto started = act([&](FileDocumentPanel& p, Cx& cx) {
      // The mode applies to the next open, so it is set before open_path and in the same update.
      p.set_next_note_mode(true);
      return p.open_path(path, nullptr, cx);
    });
    // Alternative 1 is the started open. It is detached below so that it runs on without an owner,
    // and its progress is watched through the panel.
    ASSERT_EQ(started.index(), 1u);
    std::move(std::get<1>(started)).detach();
    ASSERT_TRUE(until([&] { return read([](const FileDocumentPanel& p) { return p.has_document(); }); }));
  }
  void type_at_end(std::string_view text) {
    with([&](App& app) {
      // The edit goes through the editor and not through the file, so the panel learns of it as it
      // would of typing. No range is passed, so the text goes in at the selection, which is first
      // collapsed to the end.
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
  std::pair<glaze::Subscription, glaze::Subscription> told;
  std::vector<NoteAudioStopped> stops;
  std::vector<NoteAudioSaved> saves;
  std::vector<NoteAudioPlayback> playbacks;
};

TEST_F(NoteAudioPanelTest, TheListFollowsTheLinkLinesOfTheTextAsTyped) {
  NoteFolder f;
  const auto first = f.save(std::string(64, 'e'));
  const auto second = f.save(std::string(64, 'f'));
  // Only the first attachment is linked at the start, although both are saved on disk. The list
  // must follow the text and not the folder.
  std::ofstream(f.note, std::ios::trunc) << "# Note\n" << first.link << "\n";
  open_note(f.note);
  ASSERT_TRUE(until([&] { return attachments() == 1; })) << status().value_or("");

  // Typing elsewhere keeps the list: the link lines did not change, so nothing is read again
  // (the now broken receipt is not noticed).
  std::ofstream(*first.metadata, std::ios::trunc) << "{}";
  type_at_end("more words\n");
  // That something does not happen cannot be waited for, so repeated settling gives an unwanted
  // reload the chance to show itself before the check.
  for (int i = 0; i < 20; ++i) settle();
  EXPECT_EQ(attachments(), 1u);
  EXPECT_EQ(status(), std::nullopt);

  // A new link line reloads the whole list, and the broken receipt fails it.
  type_at_end(second.link + "\n");
  // The second receipt is valid, yet the list ends up empty: one entry that fails takes the whole
  // load with it.
  ASSERT_TRUE(until([&] { return status().has_value(); }));
  EXPECT_EQ(attachments(), 0u);
  EXPECT_NE(status()->find("missing field"), std::string::npos) << *status();

  // The receipt is whole again on disk, but the list stays empty because only a change in the link
  // lines starts another read.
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
  // The panel has held a document all along, so has_document would prove nothing here. Note mode
  // turning off is the sign that the plain file has replaced the note.
  ASSERT_TRUE(until([&] { return !read([](const FileDocumentPanel& p) { return p.note_mode(); }); }));
  EXPECT_EQ(attachments(), 0u);
}

TEST_F(NoteAudioPanelTest, ARecoveredRecordingIsHeldOncePerSession) {
  NoteFolder f;
  {
    // The block destroys the draft before the panel opens the note, leaving only files behind as
    // an ended session would.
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
    // Recovering this note would fail and put a message in the status. The status staying empty is
    // therefore the proof that recovery was never tried.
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
    // Copied out so that the folder can still be checked after the block has destroyed the draft.
    pcm = bound->service->directory();
    voice::testing::write_segment(pcm, bound->owner, 400, 0, {8000, 1});
    // The segment is written first and the binding spoiled afterwards, so real audio is at stake
    // when the recovery is refused.
    std::ofstream(pcm.parent_path() / "owner.json", std::ios::trunc)
        << binding_json(bound->owner, g.folder / "x.md");
  }
  open_note(g.note);
  ASSERT_TRUE(until([&] { return status().has_value(); }));
  // The panel puts its own sentence in front of the message that recover_audio_drafts returned, so
  // both the result and its cause are shown.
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
  // Both calls share one update, so the second arrives before any work queued by the first has
  // run. They must merge into one stop and one event.
  act([](FileDocumentPanel& p, Cx& cx) {
    p.settle_note_audio(cx);
    p.settle_note_audio(cx);
  });
  // The stop is finished away from this thread, so the event count is read only after the panel
  // says that settling is over.
  ASSERT_TRUE(until([&] { return !read([](const FileDocumentPanel& p) { return p.note_audio_settling(); }); }));
  ASSERT_EQ(stops.size(), 1u);
  ASSERT_TRUE(stops[0].player.has_value());
  EXPECT_EQ(stops[0].player->pid, pid);
  EXPECT_TRUE(stops[0].player->killed);

  // A player that exits with a failure while playing: the refresh tells it once and stops
  // reporting pending work.
  act([](FileDocumentPanel& p, Cx& cx) { (void)p.request_note_playback(cx); });
  start_player(owner, "exit 2");
  // The child may not have exited at the first refresh, so refresh is repeated until it has
  // something to report.
  ASSERT_TRUE(until([&] {
    (void)act([](FileDocumentPanel& p, Cx& cx) { return p.refresh(cx); });
    return status().has_value();
  }));
  EXPECT_FALSE(read([](const FileDocumentPanel& p) { return p.note_audio_playing(); }));
  EXPECT_EQ(*status(), std::string(dn::kPlayerExitedEarly) + "exit status: 2");
  // One event from the settle above and one from this failed exit. The further refresh below
  // reports no pending work and must not add a third.
  EXPECT_EQ(stops.size(), 2u);
  EXPECT_FALSE(act([](FileDocumentPanel& p, Cx& cx) { return p.refresh(cx); }));
  EXPECT_EQ(stops.size(), 2u);
}

// ---- recording into the note, attaching, playing ----

std::string run_sox(const std::vector<std::string>& args) {
  std::string command = "sox";
  // Each argument is put in single quotes for the shell, so none may contain one. Success gives
  // empty text, and a failure gives the whole command for the assertion to print.
  for (const auto& a : args) command += " '" + a + "'";
  return std::system(command.c_str()) == 0 ? "" : "sox failed: " + command;
}

std::vector<std::uint8_t> bytes_of(const fs::path& path) {
  // Opened as binary so that the bytes come back unchanged; a file that cannot be opened gives an
  // empty vector.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A segment record over a WAV file made by another program, in `pcm` as the capture names it.
audio::AudioSegment foreign_segment(const fs::path& pcm, const Uuid& owner, const fs::path& source, std::uint32_t sequence) {
  audio::AudioSegment s;
  s.owner = owner;
  s.token = *Uuid::random_v4();
  // The file name is derived from the token, so the token has to be set first and the copy has to
  // land on exactly this path.
  s.path = audio::segment_wav_path(pcm, s.token);
  fs::create_directories(pcm);
  fs::copy_file(source, s.path);
  // Format and frame count are read from the copied file and not assumed, so the record agrees
  // with the WAV whatever program wrote it.
  auto info = audio::read_wav(s.path);
  EXPECT_TRUE(info.has_value()) << info.error().message;
  s.format = info->format;
  s.frames = info->frames;
  s.sequence = sequence;
  s.interrupted = false;
  return s;
}

TEST(NoteAttachPublish, IntegerAndFloatSegmentsBecomeOneFloatWavWithItsReceipt) {
  struct Case {
    const char* encoding;
    int bits;
    double divisor;
  };
  // The divisor maps full scale to 1.0: 2^15 = 32768 for 16 bits and 2^23 = 8388608 for 24 bits.
  // Float samples pass through unchanged.
  for (const Case c : {Case{"signed-integer", 16, 32768.0}, Case{"signed-integer", 24, 8388608.0},
                       Case{"floating-point", 32, 1.0}}) {
    SCOPED_TRACE(c.bits);
    NoteFolder f;
    testing::TempDir work;
    const fs::path source = fs::path(work.path()) / "speech.wav";
    // A quarter of a second at 48 kHz is 12,000 frames of two channels. The channels carry
    // different tones, so swapped or merged channels would show in the sample comparison.
    ASSERT_EQ(run_sox({"-n", "-r", "48000", "-c", "2", "-b", std::to_string(c.bits), "-e", c.encoding, source.string(),
                       "synth", "0.25", "sine", "440", "sine", "660", "vol", "0.6"}),
              "");
    auto draft = notes_audio::recover_attachment(f.note);
    ASSERT_TRUE(draft.has_value()) << draft.error().message;
    const auto pcm = draft->service->directory();
    // The same source is used twice with sequence numbers 0 and 1, so the published file should
    // hold 24,000 frames, or 500 ms, and its second half should repeat the first.
    std::vector<audio::AudioSegment> segments{foreign_segment(pcm, draft->owner, source, 0),
                                              foreign_segment(pcm, draft->owner, source, 1)};
    voice::testing::hand_over(*draft->service, draft->owner, segments);
    const auto drafts_before = bytes_of(segments[0].path);

    auto published = dn::publish_recording(*draft);
    ASSERT_TRUE(std::holds_alternative<records::NoteAudioReceipt>(published)) << std::get<std::string>(published);
    const auto& receipt = std::get<records::NoteAudioReceipt>(published);
    EXPECT_TRUE(notes_audio::open_attachment(receipt).has_value());
    EXPECT_EQ(receipt.audio.parent_path(), f.attachments);
    EXPECT_EQ(receipt.audio.filename().string().size(), 64u + 4u);
    EXPECT_EQ(receipt.frames, 2 * segments[0].frames);
    EXPECT_EQ(receipt.duration_millis, 500u);
    EXPECT_EQ(receipt.link, "[Audio recording](<.halvo-attachments/" + receipt.id + ".wav>)");
    // The compact receipt, its twelve keys in order.
    const auto text = bytes_of(*receipt.metadata);
    const std::string json(text.begin(), text.end());
    EXPECT_TRUE(json.starts_with("{\"version\":1,\"id\":\"" + receipt.id + "\",\"owner\":\"")) << json;
    // Each search starts at the previous match, so a key that is out of order is not found. The
    // closing quote in the pattern keeps "audio" from matching "audio_sha256".
    std::size_t at = 0;
    for (const char* key : {"version", "id", "owner", "note", "audio", "metadata", "link", "frames", "duration_millis",
                            "audio_sha256", "source_sha256", "segments"}) {
      const auto found = json.find(std::string("\"") + key + "\":", at);
      ASSERT_NE(found, std::string::npos) << key;
      at = found;
    }
    EXPECT_EQ(json.find(' ', 0) == std::string::npos || json.find(": ") == std::string::npos, true);

    // Read back by sox: 32-bit float, each sample the source's integer over 2^(bits - 1).
    const fs::path ints = fs::path(work.path()) / "ints.raw", floats = fs::path(work.path()) / "floats.raw";
    ASSERT_EQ(run_sox({source.string(), "-t", "raw", "-e", c.encoding, "-b", std::to_string(c.bits), ints.string()}), "");
    ASSERT_EQ(run_sox({receipt.audio.string(), "-t", "raw", "-e", "floating-point", "-b", "32", floats.string()}), "");
    const auto raw = bytes_of(ints);
    const auto out = bytes_of(floats);
    // The count is of single samples over both channels: 24,000 here. The output holds them twice
    // at four bytes each, 192,000 bytes in all.
    const std::size_t width = c.bits / 8, count = raw.size() / width;
    ASSERT_EQ(out.size(), 2 * count * 4);
    // The step is odd, so the checked samples alternate between the two channels while only about
    // one in a hundred is compared.
    for (std::size_t i = 0; i < count; i += 97) {
      double expected = 0;
      if (c.bits == 32) {
        float v;
        std::memcpy(&v, raw.data() + i * 4, 4);
        expected = v;
      } else {
        std::int32_t v = 0;
        // Puts the integer together with its lowest byte first; a 24-bit sample has no C++ type of
        // its own to copy into.
        for (std::size_t b = 0; b < width; ++b) v |= static_cast<std::int32_t>(raw[i * width + b]) << (8 * b);
        // Moves the sample's sign bit to the top and back so that it fills the upper bits. For 24
        // bits, 0xFF0000 becomes 0xFF000000 and then -65536, which is -0.0078125 after the
        // division.
        v = (v << (32 - c.bits)) >> (32 - c.bits);
        expected = v / c.divisor;
      }
      float got;
      std::memcpy(&got, out.data() + (count + i) * 4, 4);  // the second segment's copy
      // Exact equality is right here: a 24-bit integer fits the precision of a float, and dividing
      // by a power of two loses nothing.
      ASSERT_EQ(got, static_cast<float>(expected)) << i;
    }
    // The draft is untouched by the publish.
    EXPECT_EQ(bytes_of(segments[0].path), drafts_before);
    EXPECT_TRUE(fs::exists(segments[1].path));
  }
}

TEST(NoteAttachPublish, ARepeatReusesThePublishedFilesAndForeignOrOverlongAudioIsRefused) {
  NoteFolder f;
  auto draft = notes_audio::recover_attachment(f.note);
  ASSERT_TRUE(draft.has_value());
  const auto pcm = draft->service->directory();
  // Exactly ten minutes at 1 kHz mono attaches.
  auto whole = voice::testing::write_segment(pcm, draft->owner, 600'000, 0, {1000, 1});
  voice::testing::hand_over(*draft->service, draft->owner, {whole});
  auto first = dn::publish_recording(*draft);
  ASSERT_TRUE(std::holds_alternative<records::NoteAudioReceipt>(first)) << std::get<std::string>(first);
  const auto receipt = std::get<records::NoteAudioReceipt>(first);
  EXPECT_EQ(receipt.duration_millis, 600'000u);
  struct stat before{};
  ASSERT_EQ(::stat(receipt.audio.c_str(), &before), 0);

  auto again = dn::publish_recording(*draft);
  ASSERT_TRUE(std::holds_alternative<records::NoteAudioReceipt>(again)) << std::get<std::string>(again);
  EXPECT_EQ(std::get<records::NoteAudioReceipt>(again), receipt);
  struct stat after{};
  ASSERT_EQ(::stat(receipt.audio.c_str(), &after), 0);
  // The same inode means that the audio file was left in place; one written anew and renamed over
  // it would have a different number.
  EXPECT_EQ(after.st_ino, before.st_ino);
  std::size_t files = 0;
  // Only regular files are counted, which leaves out the drafts folder. The WAV and its receipt
  // make two.
  for (const auto& e : fs::directory_iterator(f.attachments))
    if (e.is_regular_file()) ++files;
  EXPECT_EQ(files, 2u);  // no temporary left

  // A receipt at this id naming another owner is never taken over or replaced.
  auto foreign = receipt;
  foreign.owner = *Uuid::random_v4();
  // The exact bytes are kept so that the receipt can be put back as it was once the refusal has
  // been seen.
  const auto original = bytes_of(*receipt.metadata);
  std::ofstream(*receipt.metadata, std::ios::trunc) << *json::encode(foreign);
  EXPECT_EQ(std::get<std::string>(dn::publish_recording(*draft)), dn::kDifferentOwner);
  std::ofstream(*receipt.metadata, std::ios::trunc | std::ios::binary)
      .write(reinterpret_cast<const char*>(original.data()), static_cast<std::streamsize>(original.size()));

  // One frame more than ten minutes, and segments out of order.
  auto extra = voice::testing::write_segment(pcm, draft->owner, 1, 1, {1000, 1});
  voice::testing::hand_over(*draft->service, draft->owner, {whole, extra});
  EXPECT_EQ(std::get<std::string>(dn::publish_recording(*draft)), dn::kOverTenMinutes);
  // Both segments now have sequence 0. Their total is still one frame over the limit, so this
  // result also shows that the order is checked before the length.
  extra.sequence = 0;
  voice::testing::hand_over(*draft->service, draft->owner, {whole, extra});
  EXPECT_EQ(std::get<std::string>(dn::publish_recording(*draft)), dn::kSegmentsNotOneRecording);
  // The segment files are still in the folder, but only what was handed over to the service counts
  // as recorded.
  voice::testing::hand_over(*draft->service, draft->owner, {});
  EXPECT_EQ(std::get<std::string>(dn::publish_recording(*draft)), dn::kNothingRecorded);
}

TEST(NoteAttachInsertion, TheBlockFollowsTheRightSeparatorAndALinkedNoteGetsNothing) {
  const std::string link = dn::attachment_link(std::string(64, 'a'));
  const std::string block = "Duration: 12.3 seconds\n\n" + link + "\n";
  struct Case {
    std::string text;
    std::string expected;
  };
  // The added newlines make up what is missing to one blank line: two after plain words, one after
  // a single newline, none after two or in an empty note. A line that is exactly the link, even
  // with a CRLF ending, means that nothing is inserted; the same link with text after it does not
  // count.
  for (const auto& c : std::vector<Case>{{"", block},
                                         {"words", "\n\n" + block},
                                         {"words\n", "\n" + block},
                                         {"words\n\n", block},
                                         {"a\n" + link + "\r\nb", ""},
                                         {"a\n" + link + " trailing", "\n\n" + block}}) {
    EXPECT_EQ(dn::attachment_insertion(c.text, 12'345, link), c.expected) << c.text;
  }
  EXPECT_EQ(dn::attachment_insertion("", 600'000, link), "Duration: 600.0 seconds\n\n" + link + "\n");
}

// A stand-in player first on PATH: it writes its argument count and arguments, then exits with
// the code in its folder's "code" file.
struct StandInPlayer {
  testing::TempDir dir;
  // Read by the member initializer, before the constructor body changes PATH. A missing variable
  // is taken as empty, because a string cannot be built from a null pointer.
  std::string saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  StandInPlayer() {
    // The arguments are written before the exit code is read, one per line after their count, so a
    // path that was split at a space would show as more than one argument. Without a code file the
    // exit is 0.
    const auto script = dir.write("pw-play", "#!/bin/sh\nd=$(dirname \"$0\")\nprintf '%s\\n' \"$#\" \"$@\" > \"$d/args\"\n"
                                             "exit $(cat \"$d/code\" 2>/dev/null || echo 0)\n");
    ::chmod(script.c_str(), 0755);
    ::setenv("PATH", (dir.path() + ":" + saved_path).c_str(), 1);
  }
  // Runs before the temporary folder is removed, so PATH never names a deleted folder.
  ~StandInPlayer() { ::setenv("PATH", saved_path.c_str(), 1); }
  std::string args() {
    std::ifstream in(fs::path(dir.path()) / "args");
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
};

TEST_F(NoteAudioPanelTest, ARecoveredRecordingIsAttachedSavedAndPlayed) {
  NoteFolder f;
  // The text ends without a newline, so attaching has to add two before its block. The saved text
  // further down shows them.
  std::ofstream(f.note, std::ios::trunc) << "# Note\nwords";
  {
    auto bound = notes_audio::recover_attachment(f.note);
    ASSERT_TRUE(bound.has_value());
    // 98,760 frames at 8 kHz are 12,345 ms, which the note shows as 12.3 seconds.
    voice::testing::write_segment(bound->service->directory(), bound->owner, 98'760, 0, {8000, 1});
  }
  open_note(f.note);
  ASSERT_TRUE(until([&] { return read([](const FileDocumentPanel& p) { return p.note_recording().has_value(); }); }));
  using Buttons = std::vector<std::pair<std::string, std::string>>;
  const auto buttons = [&] { return read([](const FileDocumentPanel& p) { return p.note_action_buttons(); }); };
  // While a recording is retained, the row offers to stop or attach it; no attachment exists yet,
  // so there is no play button.
  EXPECT_EQ(buttons(), (Buttons{{"document.notes.paste-back", "Paste back"},
                                {"document.notes.command", "Command"},
                                {"document.notes.record", "Record audio"},
                                {"document.notes.stop-recording", "Stop recording"},
                                {"document.notes.attach-recording", "Attach recording"}}));

  act([](FileDocumentPanel& p, Cx& cx) { p.run_note_action("document.notes.attach-recording", cx); });
  ASSERT_TRUE(until([&] { return !read([](const FileDocumentPanel& p) { return p.audio_busy(); }); }));
  EXPECT_EQ(status(), std::nullopt);
  // The list is loaded separately from the attach operation, so it gets a wait of its own after
  // the panel stops being busy.
  ASSERT_TRUE(until([&] { return attachments() == 1; })) << status().value_or("");
  const auto receipt = read([](const FileDocumentPanel& p) { return p.note_attachments().front(); });
  // Read from disk and not from the editor, since attaching must save the note as well as insert
  // the block.
  std::ifstream in(f.note);
  const std::string saved{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_EQ(saved, "# Note\nwords\n\nDuration: 12.3 seconds\n\n" + receipt.link + "\n");
  EXPECT_FALSE(read([](const FileDocumentPanel& p) { return p.note_recording().has_value(); }));
  // The workspace hears of the saved attachment once, by its file's name, with nothing more to say.
  ASSERT_EQ(saves.size(), 1u);
  EXPECT_EQ(saves[0].name, receipt.audio.filename().string());
  EXPECT_EQ(saves[0].first, std::nullopt);
  EXPECT_EQ(saves[0].second, std::nullopt);
  // With the recording attached, its two buttons are gone and a play button takes their place. The
  // action id counts attachments from 0 and the label from 1.
  EXPECT_EQ(buttons(), (Buttons{{"document.notes.paste-back", "Paste back"},
                                {"document.notes.command", "Command"},
                                {"document.notes.record", "Record audio"},
                                {"document.notes.audio.0", "Play audio 1"}}));
  act([](FileDocumentPanel& p, Cx& cx) { p.attach_note_recording(cx); });
  EXPECT_EQ(status(), "No recorded note attachment is retained.");

  // Play: the player gets the attachment's absolute path alone; a failed exit is told.
  StandInPlayer player;
  act([](FileDocumentPanel& p, Cx& cx) { p.run_note_action("document.notes.audio.0", cx); });
  ASSERT_TRUE(until([&] { return player.args() == "1\n" + receipt.audio.string() + "\n"; })) << player.args();
  player.dir.write("code", "1");
  act([](FileDocumentPanel& p, Cx& cx) { p.run_note_action("document.notes.audio.0", cx); });
  ASSERT_TRUE(until([&] {
    (void)act([](FileDocumentPanel& p, Cx& cx) { return p.refresh(cx); });
    return status().has_value();
  }));
  EXPECT_EQ(*status(), "The audio player exited without completing playback: exit status: 1");
  EXPECT_FALSE(read([](const FileDocumentPanel& p) { return p.note_audio_playing(); }));
  // Each playback was told as it went: the first started, and was either replaced by the second
  // (stopped) or had already played out (finished); the second started and failed with its
  // exit, as the status says.
  const auto kinds = [&] {
    std::vector<std::size_t> out;
    for (const auto& e : playbacks) out.push_back(e.what.index());
    return out;
  }();
  const std::string name = receipt.audio.filename().string();
  // Two starts and the closing failure are certain. How the first playback ended may add another
  // event between them, so the exact number is left open.
  ASSERT_GE(playbacks.size(), 3u);
  EXPECT_EQ(std::get<NoteAudioPlayback::Playing>(playbacks.front().what).name, name);
  const auto& failed = std::get_if<NoteAudioPlayback::Failed>(&playbacks.back().what);
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->message, *status());
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), 0u), 2) << "two playbacks started";
  for (const auto& e : playbacks) {
    if (const auto* stopped = std::get_if<NoteAudioPlayback::Stopped>(&e.what)) { EXPECT_EQ(stopped->name, name); }
    if (const auto* finished = std::get_if<NoteAudioPlayback::Finished>(&e.what)) { EXPECT_EQ(finished->name, name); }
  }

  // The link line removed from the note: no playback.
  with([&](App& app) {
    auto editor = *panel.read(app).editor();
    // Replacing the whole text with nothing removes the link line, while the published files stay
    // on disk. The refusal then rests on the note's text and not on a missing file.
    editor.update(app, [&](editor::Editor& e, Context<editor::Editor>& ecx) { e.replace_text_in_range(glaze::Utf16Range{0, e.text().size()}, "", ecx); });
  });
  settle();
  act([&](FileDocumentPanel& p, Cx& cx) { p.play_attachment(receipt.id, cx); });
  // Either refusal will do: which one appears depends on whether the attachment list has already
  // dropped the entry when playback is asked for.
  EXPECT_TRUE(status() == "The saved audio link was removed from this note; playback was not started." ||
              status() == "The attachment is not owned by the loaded note.")
      << status().value_or("");
}

// Recorded audio that is not attached holds the close; once attached, the close goes on.
TEST_F(NoteAudioPanelTest, AnUnattachedRecordingHoldsTheCloseUntilItIsAttached) {
  NoteFolder f;
  {
    auto bound = notes_audio::recover_attachment(f.note);
    ASSERT_TRUE(bound.has_value());
    voice::testing::write_segment(bound->service->directory(), bound->owner, 8'000, 0, {8000, 1});
  }
  open_note(f.note);
  ASSERT_TRUE(until([&] { return read([](const FileDocumentPanel& p) { return p.note_recording().has_value(); }); }));
  const auto close_refusal = [&] {
    // Gives the refusal text, or nothing when the close has started; the started close is detached
    // so that it runs on. The return type is spelled out because the two returns have different
    // types.
    return act([](FileDocumentPanel& p, Cx& cx) -> std::optional<std::string> {
      auto started = p.prepare_close(cx);
      if (auto* refused = std::get_if<std::string>(&started)) return *refused;
      std::move(std::get<1>(started)).detach();
      return std::nullopt;
    });
  };
  EXPECT_EQ(close_refusal(), std::string(kUnattachedRecordingAtQuit));
  // The application's quit hears it first, before even an open pending in the workspace, and
  // starts no save: the panel is not marked closing.
  const auto quit = act([](FileDocumentPanel& p, Cx& cx) { return p.start_application_quit(true, cx); });
  ASSERT_EQ(quit.index(), 0u);
  EXPECT_EQ(std::get<0>(quit), kUnattachedRecordingAtQuit);
  EXPECT_FALSE(read([](const FileDocumentPanel& p) { return p.closing(); }));
  act([](FileDocumentPanel& p, Cx& cx) { p.run_note_action("document.notes.attach-recording", cx); });
  ASSERT_TRUE(until([&] { return attachments() == 1; })) << status().value_or("");
  // This call really starts the close, so it has to stay the last step of the test.
  EXPECT_EQ(close_refusal(), std::nullopt);
}

TEST_F(NoteAudioPanelTest, RecordingRefusalsKeepTheRetainedAudio) {
  NoteFolder a;
  {
    auto bound = notes_audio::recover_attachment(a.note);
    ASSERT_TRUE(bound.has_value());
    voice::testing::write_segment(bound->service->directory(), bound->owner, 400, 0, {8000, 1});
  }
  open_note(a.note);
  ASSERT_TRUE(until([&] { return read([](const FileDocumentPanel& p) { return p.note_recording().has_value(); }); }));
  NoteFolder b;
  // The recording of the first note stays with the panel when another note is opened, so the
  // record request below meets audio that belongs elsewhere.
  open_note(b.note);
  act([](FileDocumentPanel& p, Cx& cx) { p.start_note_recording(cx); });
  EXPECT_EQ(status(),
            "A recording is retained for another note. Attach or stop that original recording first; it was not "
            "redirected or discarded.");
  EXPECT_EQ(read([](const FileDocumentPanel& p) { return p.note_recording()->note; }), a.note);
  EXPECT_FALSE(read([](const FileDocumentPanel& p) { return p.audio_busy(); }));

  // Record on a fresh panel's note, at once a second Record and a Stop before the draft is bound:
  // the second is refused, the microphone never starts, the prepared recording is kept.
  open_note(a.note);
  act([](FileDocumentPanel& p, Cx& cx) {
    p.start_note_recording(cx);
    p.start_note_recording(cx);
    // Checked inside the update, because the stop and the work that runs after it replace this
    // status with the cancellation text.
    EXPECT_EQ(p.status(), "Wait for the note or audio operation to settle before recording.");
    p.stop_note_recording(cx);
  });
  ASSERT_TRUE(until([&] { return !read([](const FileDocumentPanel& p) { return p.audio_busy(); }); }));
  EXPECT_EQ(status(),
            "The note recording start was cancelled before microphone input began. Retained audio was not discarded.");
  EXPECT_TRUE(read([](const FileDocumentPanel& p) { return p.note_recording().has_value(); }));
  act([](FileDocumentPanel& p, Cx& cx) { p.retry_audio_cleanup(cx); });
  EXPECT_EQ(status(), "There is no accepted note audio cleanup to retry.");
}

TEST_F(NoteAudioPanelTest, ReleasingThePanelStopsItsPlayerOffTheMainThread) {
  // A second panel, apart from the fixture's, because the fixture holds on to its own handle and
  // that panel would not be released here.
  auto released = with([](App& app) { return app.new_entity<FileDocumentPanel>([](Cx& cx) { return FileDocumentPanel::create(cx); }); });
  // The owner is shared, so this copy stays usable after the panel is gone and shows what the
  // release did to it.
  auto owner = with([&](App& app) { return released.read(app).player_owner(); });
  const pid_t pid = start_player(owner, "exec sleep 30");
  owner->playback_wanted.store(true);
  // The handle is moved into a local that ends with the callback, which drops the test's last hold
  // on the panel.
  with([&](App&) { auto gone = std::move(released); });
  act([](FileDocumentPanel&, Cx& cx) { cx.notify(); });  // an update's end releases dropped entities
  // Checked without waiting: the wanted flag must already be clear when the release returns,
  // whereas the kill happens on another thread and is waited for below.
  EXPECT_FALSE(owner->playback_wanted.load());
  // The closing thread killed and reaped the player: its process id no longer names a child.
  EXPECT_TRUE(testing::wait_for([&] { return ::kill(pid, 0) != 0; }));
  // The closing thread works on the same slot, so it is read under the lock.
  auto guard = owner->lock.lock();
  EXPECT_FALSE(owner->slot.has_value());
}

}  // namespace note_audio_test
}  // namespace
}  // namespace halvo::ui::document
