#pragma once
// A peer editor for the key and paste benchmarks: GtkTextView on a private Xvfb, in an offscreen
// window of the same size as our view, holding the same text. A key is one character inserted at
// the caret, the text view's validation of the lines it changed, and the view drawn into an
// image; a paste is the same with the whole pasted text.

#include <cstddef>
#include <memory>
#include <string>

namespace text_fields_bench {

struct GtkViewShape {
  float width = 0;
  float height = 0;
  const char* font = "";
  float font_size = 0;
};

class GtkTextViewPeer {
 public:
  // Null when GTK cannot be started (no Xvfb, no display).
  static std::unique_ptr<GtkTextViewPeer> open(const GtkViewShape& shape, const std::string& text, std::size_t caret);
  ~GtkTextViewPeer();
  GtkTextViewPeer(const GtkTextViewPeer&) = delete;
  GtkTextViewPeer& operator=(const GtkTextViewPeer&) = delete;

  // One character at the caret, then the view validated and drawn.
  void key(const char* character);
  // The character before the caret taken back, then the view validated and drawn.
  void backspace();
  // `text` inserted at the caret as GTK's paste inserts what the clipboard held, then the view
  // validated and drawn.
  void paste(const std::string& text);
  // The whole text taken away, then the view validated and drawn.
  void clear();
  std::size_t length() const;

 private:
  struct State;
  explicit GtkTextViewPeer(std::unique_ptr<State> state);
  void draw();
  std::unique_ptr<State> state_;
};

}  // namespace text_fields_bench
