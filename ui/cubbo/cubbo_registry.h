#pragma once
// The workspace's account-bound Cubbo service: the receipts directory ("Cubbo" under the
// private data directory) and the account binding it serves, with the signal that the work
// started for that binding waits on. Each new binding cancels the previous one's pending work.

#include <memory>
#include <optional>
#include <string>

#include "platform/accounts/managed_session.h"
#include "platform/cancel_signal/cancel_signal.h"

namespace halvo::ui::cubbo {

class CubboRegistry {
 public:
  ~CubboRegistry() { signal_->cancel(); }

  // Given on every change of the account binding (none: signed out).
  void bind(std::string directory, std::optional<settings_account::SessionBinding> binding) {
    signal_->cancel();
    signal_ = CancelSignal::make();
    directory_ = std::move(directory);
    binding_ = std::move(binding);
  }

  const std::string& directory() const { return directory_; }
  const std::optional<settings_account::SessionBinding>& binding() const { return binding_; }
  // The signal of the current binding's work.
  const std::shared_ptr<CancelSignal>& signal() const { return signal_; }

 private:
  std::string directory_;
  std::optional<settings_account::SessionBinding> binding_;
  std::shared_ptr<CancelSignal> signal_ = CancelSignal::make();
};

}  // namespace halvo::ui::cubbo
