#pragma once
// Immutable UTF-8 text: static text (not owned) or shared text in an atomically counted buffer.
// Equality compares the bytes whichever form each side has. Secret text (a password field's)
// is overwritten with zeros when its last copy goes, so it never lingers in freed memory.

#include <string.h>

#include <memory>
#include <string>
#include <string_view>

namespace glaze {

class SharedString {
 public:
  SharedString() = default;
  // Static text: the caller guarantees the bytes outlive every copy.
  static SharedString from_static(std::string_view text) {
    SharedString s;
    s.view_ = text;
    return s;
  }
  SharedString(const char* text) : SharedString(std::string(text)) {}  // NOLINT
  SharedString(std::string text)  // NOLINT: owned text moves into a shared buffer
      : owned_(std::make_shared<const std::string>(std::move(text))), view_(*owned_) {}
  // Takes the buffer of `text` (the caller's string is left empty and its inline bytes zeroed);
  // the buffer is zeroed over its whole capacity when the last copy is released.
  static SharedString secret(std::string&& text) {
    SharedString s;
    s.owned_ = std::shared_ptr<const std::string>(new std::string(std::move(text)), [](const std::string* held) {
      auto* bytes = const_cast<std::string*>(held);
      ::explicit_bzero(bytes->data(), bytes->capacity());
      delete bytes;
    });
    // A short string was copied out of the caller's inline buffer rather than moved.
    ::explicit_bzero(text.data(), text.capacity());
    s.view_ = *s.owned_;
    s.secret_ = true;
    return s;
  }

  std::string_view view() const { return view_; }
  operator std::string_view() const { return view_; }  // NOLINT
  const char* data() const { return view_.data(); }
  std::size_t size() const { return view_.size(); }
  bool empty() const { return view_.empty(); }
  bool is_secret() const { return secret_; }
  std::string to_string() const { return std::string(view_); }

  friend bool operator==(const SharedString& a, const SharedString& b) { return a.view_ == b.view_; }
  friend bool operator==(const SharedString& a, std::string_view b) { return a.view_ == b; }

 private:
  std::shared_ptr<const std::string> owned_;
  std::string_view view_;
  bool secret_ = false;
};

}  // namespace glaze

template <>
struct std::hash<glaze::SharedString> {
  std::size_t operator()(const glaze::SharedString& s) const noexcept { return std::hash<std::string_view>()(s.view()); }
};
