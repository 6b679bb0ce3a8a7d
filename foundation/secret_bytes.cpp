#include "foundation/secret_bytes.h"

#include <string.h>

#include <algorithm>
#include <utility>

namespace halvo {

void wipe_memory(void* data, std::size_t size) {
  if (data != nullptr && size > 0) ::explicit_bzero(data, size);
}

void wipe(std::string& text) {
  wipe_memory(text.data(), text.capacity());
  text.clear();
}

SecretBytes::SecretBytes(std::string&& bytes) {
  // Swapping keeps a heap buffer where it is; a short string's inline copy is wiped below.
  bytes_.swap(bytes);
  wipe(bytes);
}

SecretBytes::SecretBytes(const char* data, std::size_t size) {
  bytes_.reserve(size);
  bytes_.append(data, size);
}

SecretBytes SecretBytes::with_capacity(std::size_t capacity) {
  SecretBytes out;
  out.bytes_.reserve(capacity);
  return out;
}

SecretBytes::SecretBytes(SecretBytes&& other) noexcept {
  bytes_.swap(other.bytes_);
  wipe(other.bytes_);
}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
  if (this != &other) {
    wipe(bytes_);
    bytes_.swap(other.bytes_);
    wipe(other.bytes_);
  }
  return *this;
}

void SecretBytes::reserve_more(std::size_t room) {
  if (bytes_.capacity() - bytes_.size() >= room) return;
  std::string larger;
  larger.reserve(bytes_.size() + room);
  larger.append(bytes_);
  wipe(bytes_);
  bytes_.swap(larger);
}

void SecretBytes::append(const char* data, std::size_t size) {
  // Doubling keeps a run of appends linear; callers with a hard bound reserve up front.
  if (bytes_.capacity() - bytes_.size() < size) reserve_more(std::max(size, bytes_.capacity()));
  bytes_.append(data, size);
}

}  // namespace halvo
