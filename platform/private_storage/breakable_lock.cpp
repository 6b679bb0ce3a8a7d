/*
 * Breaks the lock when a guard is destroyed by an exception thrown after its acquisition; later
 * acquisitions then return none.
 */
#include "platform/private_storage/breakable_lock.h"

#include <exception>

namespace halvo {

LockGuard::~LockGuard() {
  if (lock_ == nullptr) return;
  // Comparing counts lets a guard taken during an earlier unwinding end normally.
  if (std::uncaught_exceptions() > exceptions_) lock_->broken_ = true;
  lock_->mutex_.unlock();
}

std::optional<LockGuard> BreakableLock::acquire() {
  mutex_.lock();
  if (broken_) {
    mutex_.unlock();
    return std::nullopt;
  }
  return LockGuard(this, std::uncaught_exceptions());
}

bool BreakableLock::broken() const {
  std::lock_guard guard(mutex_);
  return broken_;
}

}  // namespace halvo
