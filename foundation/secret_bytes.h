#pragma once
// Bytes that held a secret: overwritten with zeros whenever the buffer is released.

#include <cstddef>
#include <string>
#include <string_view>

namespace halvo {

// Overwrites the whole buffer of `text` (its capacity, not only its size) and empties it.
void wipe(std::string& text);
// Overwrites `size` bytes at `data`; the compiler may not drop it as a dead store.
void wipe_memory(void* data, std::size_t size);

class SecretBytes {
 public:
  SecretBytes() = default;
  // Takes the buffer of `bytes`; the caller's string is left empty.
  explicit SecretBytes(std::string&& bytes);
  SecretBytes(const char* data, std::size_t size);
  explicit SecretBytes(std::string_view bytes) : SecretBytes(bytes.data(), bytes.size()) {}
  // An empty buffer that holds `capacity` bytes without moving.
  static SecretBytes with_capacity(std::size_t capacity);

  SecretBytes(SecretBytes&& other) noexcept;
  SecretBytes& operator=(SecretBytes&& other) noexcept;
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  ~SecretBytes() { wipe(bytes_); }

  std::string_view view() const { return bytes_; }
  const char* data() const { return bytes_.data(); }
  std::size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }
  std::size_t capacity() const { return bytes_.capacity(); }

  // Appends, moving to a larger buffer (and wiping the old one) only when it is full.
  void append(const char* data, std::size_t size);
  // Makes room for `room` more bytes up front, so later appends never move the buffer.
  void reserve_more(std::size_t room);
  void clear() { wipe(bytes_); }

  friend bool operator==(const SecretBytes& a, const SecretBytes& b) { return a.bytes_ == b.bytes_; }

 private:
  std::string bytes_;
};

}  // namespace halvo
