#pragma once
// Replies of libxcb are malloc'ed; this owns one.

#include <cstdlib>
#include <memory>

namespace glaze::x11 {

struct FreeReply {
  void operator()(void* reply) const { std::free(reply); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeReply>;
template <typename T>
Reply<T> own(T* reply) {
  return Reply<T>(reply);
}

}  // namespace glaze::x11
