#include "glaze/keymap/key_context.h"

#include <string>
#include <unordered_map>

#include "glaze/keymap/identifier_chars.h"

namespace glaze {

namespace {

// The longest run of identifier characters from `offset`; returns its end.
std::size_t take_context_identifier(std::string_view text, std::size_t offset) {
  while (offset < text.size()) {
    const auto point = keymap_text::code_point_at(text, offset);
    if (!keymap_text::is_identifier_char(point.value)) break;
    offset += point.length;
  }
  return offset;
}

}  // namespace

namespace {

KeyContext parse_context(std::string_view text);

// Elements give the same few context texts frame after frame: a parsed copy shares its
// strings with the remembered one instead of building them again. Bounded: past the limit
// the memory starts over.
constexpr std::size_t kRememberedContexts = 256;

struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>()(text); }
};

}  // namespace

KeyContext KeyContext::parse(std::string_view text) {
  thread_local std::unordered_map<std::string, KeyContext, TextHash, std::equal_to<>> remembered;
  if (auto found = remembered.find(text); found != remembered.end()) return found->second;
  if (remembered.size() >= kRememberedContexts) remembered.clear();
  return remembered.emplace(std::string(text), parse_context(text)).first->second;
}

namespace {

KeyContext parse_context(std::string_view text) {
  using keymap_text::skip_white_space;
  KeyContext context;
  std::size_t at = skip_white_space(text, 0);
  while (at < text.size()) {
    const std::size_t key_end = take_context_identifier(text, at);
    if (key_end == at) {
      // Neither an identifier nor white space: step over the character so parsing always ends.
      if (text[at] != '=') {
        at = skip_white_space(text, at + keymap_text::code_point_at(text, at).length);
        continue;
      }
    }
    const std::string key(text.substr(at, key_end - at));
    at = skip_white_space(text, key_end);
    if (at < text.size() && text[at] == '=') {
      at = skip_white_space(text, at + 1);
      const std::size_t value_end = take_context_identifier(text, at);
      std::string value(text.substr(at, value_end - at));
      at = skip_white_space(text, value_end);
      if (!key.empty()) context.set(key, std::move(value));
    } else if (!key.empty()) {
      context.add(key);
    }
  }
  return context;
}

}  // namespace

const std::vector<ContextEntry>& KeyContext::no_entries() {
  static const std::vector<ContextEntry> none;
  return none;
}

const ContextEntry* KeyContext::find(std::string_view key) const {
  for (const auto& entry : entries())
    if (entry.key == key) return &entry;
  return nullptr;
}

void KeyContext::append(ContextEntry entry) {
  // Only this context holds the entries when the count is one, and no other can start to
  // share them while it changes them.
  if (!entries_) {
    entries_ = std::make_shared<std::vector<ContextEntry>>();
  } else if (entries_.use_count() > 1) {
    entries_ = std::make_shared<std::vector<ContextEntry>>(*entries_);
  }
  entries_->push_back(std::move(entry));
}

void KeyContext::add(SharedString identifier) {
  if (find(identifier.view())) return;
  append(ContextEntry{std::move(identifier), std::nullopt});
}

void KeyContext::set(SharedString key, SharedString value) {
  if (find(key.view())) return;
  append(ContextEntry{std::move(key), std::move(value)});
}

bool KeyContext::contains(std::string_view key) const { return find(key) != nullptr; }

std::optional<std::string_view> KeyContext::get(std::string_view key) const {
  const auto* entry = find(key);
  if (!entry || !entry->value) return std::nullopt;
  return entry->value->view();
}

}  // namespace glaze
