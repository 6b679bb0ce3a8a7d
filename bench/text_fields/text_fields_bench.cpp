// What a large text costs a text view, each drawn in a window of the test platform with the real
// text system and a semantic scene (as the workspace draws its fields):
// - a 1 MB paste into an empty multi-line field (the notes bar) or single-line field (the chat
//   composer) until the frame that shows it is drawn, against Pango laying out the same text at
//   the same width (what a peer editor such as GtkTextView does with a paste before it can show it);
// - a key typed into a field holding 50,000 characters or 1 MB, and into a note of 11.7 MB (at
//   its end and halfway in),
//   until its frame is drawn (each key taken back untimed, so the text stays that long), against Pango laying out the line the key changed (a single-line
//   field's whole text); a key in a field or note of 1,000 characters shows what a frame costs
//   whatever the text's length.
// The same keys and pastes go to GtkTextView (where GTK 3 is built in): one character, or the
// whole 1 MB, inserted at the same place in a buffer of the same text, its lines validated and
// its view of the same size drawn.
// Prints the ratios.

#include <benchmark/benchmark.h>

#include <pango/pangoft2.h>

#include <algorithm>
#include <string>

#include "bench/support/ratio_reporter.h"
#ifdef TEXT_FIELDS_BENCH_GTK_PEER
#include "bench/text_fields/gtk_text_view_peer.h"
#endif
#include "glaze/elements/div.h"
#include "testing/glaze/memory_atlas.h"
#include "testing/glaze/window_fixture.h"
#include "ui/actions/default_keys.h"
#include "ui/input/text_input.h"
#include "ui/note_editor/editor.h"
#include "ui/semantic_scene/semantic_scene.h"
#include "ui/theme/resolved_fonts.h"

namespace {

using glaze::App;
using glaze::Context;
using glaze::Window;
using halvo::input::TextInput;

constexpr float kWidth = 600;
constexpr float kFontSize = 14;
constexpr const char* kFont = "DejaVu Sans";

// Prose in lines of about 70 bytes, `bytes` long.
std::string prose(std::size_t bytes) {
  const char* words[] = {"lorem", "ipsum", "dolor", "sit", "amet,", "consectetur", "adipiscing", "elit;", "sed",
                         "do", "eiusmod", "tempor", "incididunt", "ut", "labore", "et", "dolore", "magna", "aliqua."};
  std::string out;
  out.reserve(bytes + 16);
  unsigned seed = 7;
  std::size_t line = 0;
  while (out.size() < bytes) {
    seed = seed * 1103515245u + 12345u;
    out += words[(seed >> 16) % 19];
    if (out.size() - line > 70) {
      out += '\n';
      line = out.size();
    } else {
      out += ' ';
    }
  }
  out.resize(bytes);
  return out;
}

halvo::semantic::PaintedSemantics window_node() {
  halvo::semantic::PaintedSemantics node;
  node.author_key = "halvo.window";
  node.role = halvo::semantic::Role::Window;
  node.label = "Halvo";
  return node;
}

// A window holding one view inside the root semantic element, with its scene.
struct ViewWindow : glaze::test::WindowTest {
  halvo::semantic::SemanticSceneHandle scene;

  template <typename V>
  void open_with(glaze::Entity<V> view, float height) {
    platform->window_atlas = std::make_shared<glaze::testing::MemoryAtlas>();
    open([this, view, height](Window&, App&) {
      auto box = glaze::div().w(glaze::Length::px(kWidth)).h(glaze::Length::px(height));
      box.base_style().text_style().font_family = glaze::SharedString::from_static(kFont);
      auto root = glaze::into_any_element(std::move(box).child(view));
      if (!scene) return root;
      return glaze::into_any_element(
          halvo::semantic::SemanticElement("halvo.window", scene, std::move(root)).root().snapshot(window_node()));
    });
    update_window([&](Window& w, App&) {
      scene = std::make_shared<halvo::semantic::SemanticScene>(halvo::semantic::window_identity_of(w));
    });
  }
  void frame() {
    with([](App& app) { app.refresh_windows(); });
    native->simulate_frame_request();
  }
  void press(std::string key, glaze::Modifiers mods = {}) {
    native->simulate_input(glaze::KeyDownEvent{{mods, std::move(key), std::nullopt}});
  }
  void type(const std::string& text) { native->input_handler()->replace_range(std::nullopt, text); }
};

struct FieldWindow : ViewWindow {
  glaze::Entity<TextInput> field;

  // A multi-line field (the notes bar's kind) or a single-line one (the chat composer's).
  explicit FieldWindow(bool multiline = true) {
    field = with([](App& app) {
      app.bind_keys(halvo::input::text_input_key_bindings());
      return app.new_entity<TextInput>([](Context<TextInput>& cx) { return TextInput::create("Message", cx); });
    });
    open_with(field, 200);
    with([&](App& app) {
      field.update(app, [&](TextInput& f, Context<TextInput>& cx) {
        if (multiline) f.set_multiline_font(glaze::SharedString::from_static(kFont), kFontSize, cx);
        else f.set_single_line_font(glaze::SharedString::from_static(kFont), kFontSize, cx);
        (void)f.set_semantic_id(scene, "halvo.field.chat", cx);
      });
    });
    update_window([&](Window& w, App& app) { w.focus(field.read(app).focus_handle().id()); });
    frame();
  }
  void set_text(const std::string& text) {
    with([&](App& app) { field.update(app, [&](TextInput& f, Context<TextInput>& cx) { f.set_text(text, cx); }); });
    frame();
    frame();
  }
  std::size_t length() {
    return with([&](App& app) { return field.read(app).text().size(); });
  }
};

void BM_FieldPaste(benchmark::State& state) {
  const std::string text = prose(static_cast<std::size_t>(state.range(0)));
  FieldWindow window(state.range(1) != 0);
  for (auto _ : state) {
    state.PauseTiming();
    window.set_text("");
    window.platform->write_to_clipboard(glaze::ClipboardItem{{glaze::ClipboardString{text, std::nullopt}}});
    state.ResumeTiming();
    window.press("v", {.control = true});
    window.frame();
  }
  if (window.length() != text.size()) state.SkipWithError("the paste did not land whole");
}
BENCHMARK(BM_FieldPaste)->Args({1 << 20, 1})->Args({1 << 20, 0})->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FieldKey(benchmark::State& state) {
  const bool multiline = state.range(1) != 0;
  FieldWindow window(multiline);
  std::string text = prose(static_cast<std::size_t>(state.range(0)));
  // A single-line field holds one line, as its paste makes it.
  if (!multiline) std::replace(text.begin(), text.end(), '\n', ' ');
  window.set_text(text);
  for (auto _ : state) {
    window.type("k");
    window.frame();
    // The key is taken back untimed: every key lands in a field of the same text, not in a
    // line that grows with each run.
    state.PauseTiming();
    window.press("backspace");
    window.frame();
    state.ResumeTiming();
  }
  if (window.length() != text.size()) state.SkipWithError("the keys were not taken back");
}
// The same fields for our key and the peer's: three multi-line lengths, two single-line ones.
void field_cases(benchmark::internal::Benchmark* b) {
  b->Args({1'000, 1})
    ->Args({50'000, 1})
    ->Args({1 << 20, 1})
    ->Args({50'000, 0})
    ->Args({1 << 20, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
}
BENCHMARK(BM_FieldKey)->Apply(field_cases);

void BM_NoteKey(benchmark::State& state) {
  halvo::fonts::publish_resolved_fonts("DejaVu Sans Mono", "DejaVu Sans Mono");
  ViewWindow window;
  const std::string text = prose(static_cast<std::size_t>(state.range(0)));
  window.with([](App& app) { halvo::actions::bind_default_keys(app); });
  auto editor = window.with([&](App& app) {
    return app.new_entity<halvo::editor::Editor>(
        [&](Context<halvo::editor::Editor>& cx) { return halvo::editor::Editor::create(text, cx); });
  });
  window.open_with(editor, 600);
  window.with([&](App& app) {
    editor.update(app, [&](halvo::editor::Editor& e, Context<halvo::editor::Editor>& cx) {
      (void)e.set_semantic_identity("notes.editor", "Note", window.scene, cx);
      // The second argument puts the caret halfway into the note instead of at its end.
      if (state.range(1) != 0) e.set_selection(text.size() / 2, text.size() / 2, cx);
    });
  });
  window.update_window([&](Window& w, App& app) { w.focus(editor.read(app).focus_handle().id()); });
  window.frame();
  // A first key and its taking back scroll the caret into sight.
  window.type("k");
  window.frame();
  window.press("backspace");
  window.frame();
  for (auto _ : state) {
    window.type("k");
    window.frame();
    state.PauseTiming();
    window.press("backspace");
    window.frame();
    state.ResumeTiming();
  }
  const std::size_t length =
      window.with([&](App& app) { return editor.read(app).text().size(); });
  if (length != text.size()) state.SkipWithError("the keys were not taken back");
  halvo::fonts::publish_resolved_fonts(std::nullopt, std::nullopt);
}
BENCHMARK(BM_NoteKey)->Args({1'000, 0})->Args({11'700'000, 0})->Args({11'700'000, 1})->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef TEXT_FIELDS_BENCH_GTK_PEER
// The peer editor: each key inserted at the caret of a GtkTextView holding the same text in a
// view of the same size, validated and drawn; taken back untimed as ours are.
void run_gtk_keys(benchmark::State& state, const text_fields_bench::GtkViewShape& shape, const std::string& text,
                  std::size_t caret) {
  auto peer = text_fields_bench::GtkTextViewPeer::open(shape, text, caret);
  if (!peer) {
    state.SkipWithError("GTK could not be started");
    return;
  }
  for (auto _ : state) {
    peer->key("k");
    state.PauseTiming();
    peer->backspace();
    state.ResumeTiming();
  }
  if (peer->length() != text.size()) state.SkipWithError("the keys were not taken back");
}

// The peer's paste: the same 1 MB inserted at the caret of an empty GtkTextView (a single-line
// field's with its line breaks made spaces, as the keys case holds it), validated and drawn;
// emptied again untimed.
void BM_GtkFieldPaste(benchmark::State& state) {
  std::string text = prose(static_cast<std::size_t>(state.range(0)));
  if (state.range(1) == 0) std::replace(text.begin(), text.end(), '\n', ' ');
  auto peer = text_fields_bench::GtkTextViewPeer::open({kWidth, 200, kFont, kFontSize}, "", 0);
  if (!peer) {
    state.SkipWithError("GTK could not be started");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    peer->clear();
    state.ResumeTiming();
    peer->paste(text);
  }
  if (peer->length() != text.size()) state.SkipWithError("the paste did not land whole");
}
BENCHMARK(BM_GtkFieldPaste)->Args({1 << 20, 1})->Args({1 << 20, 0})->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GtkFieldKey(benchmark::State& state) {
  const bool multiline = state.range(1) != 0;
  std::string text = prose(static_cast<std::size_t>(state.range(0)));
  if (!multiline) std::replace(text.begin(), text.end(), '\n', ' ');
  run_gtk_keys(state, {kWidth, 200, kFont, kFontSize}, text, text.size());
}
BENCHMARK(BM_GtkFieldKey)->Apply(field_cases);

void BM_GtkNoteKey(benchmark::State& state) {
  const std::string text = prose(static_cast<std::size_t>(state.range(0)));
  run_gtk_keys(state, {kWidth, 600, "DejaVu Sans Mono", kFontSize}, text,
               state.range(1) != 0 ? text.size() / 2 : text.size());
}
BENCHMARK(BM_GtkNoteKey)
    ->Args({1'000, 0})
    ->Args({11'700'000, 0})
    ->Args({11'700'000, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
#endif

// The peer: Pango lays out each line of the text at the field's width.
struct Pango {
  PangoFontMap* map = pango_ft2_font_map_new();
  PangoContext* context = pango_font_map_create_context(map);
  PangoFontDescription* font = pango_font_description_from_string(kFont);
  Pango() { pango_font_description_set_absolute_size(font, kFontSize * PANGO_SCALE); }
  ~Pango() {
    pango_font_description_free(font);
    g_object_unref(context);
    g_object_unref(map);
  }
  int lay_out(std::string_view line) {
    PangoLayout* layout = pango_layout_new(context);
    pango_layout_set_font_description(layout, font);
    pango_layout_set_width(layout, static_cast<int>(kWidth * PANGO_SCALE));
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    pango_layout_set_text(layout, line.data(), static_cast<int>(line.size()));
    int width = 0, height = 0;
    pango_layout_get_size(layout, &width, &height);
    g_object_unref(layout);
    return height;
  }
};

void BM_PangoText(benchmark::State& state) {
  const std::string text = prose(static_cast<std::size_t>(state.range(0)));
  Pango pango;
  for (auto _ : state) {
    int total = 0;
    for (std::size_t start = 0; start <= text.size();) {
      const std::size_t end = std::min(text.find('\n', start), text.size());
      total += pango.lay_out(std::string_view(text).substr(start, end - start));
      start = end + 1;
    }
    benchmark::DoNotOptimize(total);
  }
}
BENCHMARK(BM_PangoText)->Arg(1 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PangoLine(benchmark::State& state) {
  const std::string line = prose(70);
  Pango pango;
  for (auto _ : state) benchmark::DoNotOptimize(pango.lay_out(line));
}
BENCHMARK(BM_PangoLine)->Unit(benchmark::kMillisecond)->UseRealTime();

// A single-line field's text is one line however long: the peer lays out that line.
void BM_PangoLongLine(benchmark::State& state) {
  std::string line = prose(static_cast<std::size_t>(state.range(0)));
  std::replace(line.begin(), line.end(), '\n', ' ');
  Pango pango;
  for (auto _ : state) benchmark::DoNotOptimize(pango.lay_out(line));
}
BENCHMARK(BM_PangoLongLine)->Arg(50'000)->Arg(1 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return halvo::bench::run_with_ratios(
      argc, argv,
      {{"1 MB paste into a multi-line field, drawn / Pango laying out the text", "BM_FieldPaste/1048576/1/real_time",
        "BM_PangoText/1048576/real_time"},
       {"1 MB paste into a single-line field, drawn / Pango laying out the text", "BM_FieldPaste/1048576/0/real_time",
        "BM_PangoText/1048576/real_time"},
       {"key in a 1,000-character multi-line field (the cost of a frame), drawn / Pango laying out its line",
        "BM_FieldKey/1000/1/real_time", "BM_PangoLine/real_time"},
       {"key in a 50,000-character multi-line field, drawn / Pango laying out its line",
        "BM_FieldKey/50000/1/real_time", "BM_PangoLine/real_time"},
       {"key in a 1 MB multi-line field, drawn / Pango laying out its line", "BM_FieldKey/1048576/1/real_time",
        "BM_PangoLine/real_time"},
       {"key in a 50,000-character single-line field, drawn / Pango laying out the line",
        "BM_FieldKey/50000/0/real_time", "BM_PangoLongLine/50000/real_time"},
       {"key in a 1 MB single-line field, drawn / Pango laying out the line", "BM_FieldKey/1048576/0/real_time",
        "BM_PangoLongLine/1048576/real_time"},
       {"key in a 1,000-byte note (the cost of a frame), drawn / Pango laying out its line",
        "BM_NoteKey/1000/0/real_time", "BM_PangoLine/real_time"},
       {"key at the end of an 11.7 MB note, drawn / Pango laying out its line", "BM_NoteKey/11700000/0/real_time",
        "BM_PangoLine/real_time"},
       {"key halfway into an 11.7 MB note, drawn / Pango laying out its line", "BM_NoteKey/11700000/1/real_time",
        "BM_PangoLine/real_time"},
       {"1 MB paste into a multi-line field, drawn / GtkTextView's paste, drawn", "BM_FieldPaste/1048576/1/real_time",
        "BM_GtkFieldPaste/1048576/1/real_time"},
       {"1 MB paste into a single-line field, drawn / GtkTextView's paste into one line, drawn",
        "BM_FieldPaste/1048576/0/real_time", "BM_GtkFieldPaste/1048576/0/real_time"},
       {"key in a 1,000-character multi-line field, drawn / GtkTextView's key, drawn", "BM_FieldKey/1000/1/real_time",
        "BM_GtkFieldKey/1000/1/real_time"},
       {"key in a 50,000-character multi-line field, drawn / GtkTextView's key, drawn",
        "BM_FieldKey/50000/1/real_time", "BM_GtkFieldKey/50000/1/real_time"},
       {"key in a 1 MB multi-line field, drawn / GtkTextView's key, drawn", "BM_FieldKey/1048576/1/real_time",
        "BM_GtkFieldKey/1048576/1/real_time"},
       {"key in a 50,000-character single-line field, drawn / GtkTextView's key in that line, drawn",
        "BM_FieldKey/50000/0/real_time", "BM_GtkFieldKey/50000/0/real_time"},
       {"key in a 1 MB single-line field, drawn / GtkTextView's key in that line, drawn",
        "BM_FieldKey/1048576/0/real_time", "BM_GtkFieldKey/1048576/0/real_time"},
       {"key in a 1,000-byte note, drawn / GtkTextView's key, drawn", "BM_NoteKey/1000/0/real_time",
        "BM_GtkNoteKey/1000/0/real_time"},
       {"key at the end of an 11.7 MB note, drawn / GtkTextView's key, drawn", "BM_NoteKey/11700000/0/real_time",
        "BM_GtkNoteKey/11700000/0/real_time"},
       {"key halfway into an 11.7 MB note, drawn / GtkTextView's key, drawn", "BM_NoteKey/11700000/1/real_time",
        "BM_GtkNoteKey/11700000/1/real_time"}},
      halvo::bench::Clock::Real);
}
