#include "ui/input/field_directory.h"

#include <unordered_map>

namespace halvo::input {

namespace {

// Entries this many past the last sweep trigger a sweep of fields that are gone, so panels that
// make fields over and over keep the directory at the size of what is alive.
constexpr std::size_t kSweepEvery = 256;

}  // namespace

FieldDirectory& FieldDirectory::of(const void* scene) {
  static std::unordered_map<const void*, FieldDirectory> directories;
  return directories[scene];
}

void FieldDirectory::enter(const std::string& id, glaze::WeakEntity<TextInput> field) {
  if (fields_.size() % kSweepEvery == kSweepEvery - 1)
    std::erase_if(fields_, [](const auto& entry) { return !entry.second.upgrade(); });
  fields_.insert_or_assign(id, std::move(field));
}

std::optional<glaze::Entity<TextInput>> FieldDirectory::find(const std::string& id) {
  auto found = fields_.find(id);
  if (found == fields_.end()) return std::nullopt;
  auto live = found->second.upgrade();
  if (!live) fields_.erase(found);
  return live;
}

}  // namespace halvo::input
