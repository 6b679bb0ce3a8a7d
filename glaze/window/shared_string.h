#pragma once
// Immutable UTF-8 text: static text (not owned) or shared text in an atomically counted buffer.
// Equality compares the bytes whichever form each side has.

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

  std::string_view view() const { return view_; }
  operator std::string_view() const { return view_; }  // NOLINT
  const char* data() const { return view_.data(); }
  std::size_t size() const { return view_.size(); }
  bool empty() const { return view_.empty(); }
  bool is_static() const { return owned_ == nullptr; }
  std::string to_string() const { return std::string(view_); }

  friend bool operator==(const SharedString& a, const SharedString& b) { return a.view_ == b.view_; }
  friend bool operator==(const SharedString& a, std::string_view b) { return a.view_ == b; }

 private:
  std::shared_ptr<const std::string> owned_;
  std::string_view view_;
};

}  // namespace glaze

template <>
struct std::hash<glaze::SharedString> {
  std::size_t operator()(const glaze::SharedString& s) const noexcept { return std::hash<std::string_view>()(s.view()); }
};
