#include "ui/workspace/joins/catalogue_state.h"

#include <algorithm>
#include <condition_variable>
#include <limits>
#include <map>
#include <mutex>

#include "foundation/change_signal.h"
#include "ui/catalogue/catalogue_panel.h"

namespace halvo::workspace {
namespace {

namespace uc = user_catalogues;

// Holds the store's latest snapshot; every save or reload of the store publishes the next.
class UserCatalogueChannel final : public CatalogueStateChannel {
 public:
  explicit UserCatalogueChannel(std::shared_ptr<const uc::UserCatalogueSnapshot> first) : snapshot_(std::move(first)) {}

  CatalogueStateValue current() const override {
    std::lock_guard guard(lock_);
    return catalogue_state_value(snapshot_);
  }
  std::uint64_t version() const override {
    std::lock_guard guard(lock_);
    return version_;
  }
  bool closed() const override {
    std::lock_guard guard(lock_);
    return closed_;
  }
  bool wait_changed(std::uint64_t seen, std::chrono::milliseconds deadline) const override {
    std::unique_lock held(lock_);
    return changed_.wait_for(held, deadline, [&] { return closed_ || version_ != seen; });
  }
  bool add_waiter(const std::shared_ptr<ChangeWaiter>& waiter) const override { return signal_.add_waiter(waiter); }

  void publish(std::shared_ptr<const uc::UserCatalogueSnapshot> snapshot) {
    {
      std::lock_guard guard(lock_);
      if (closed_) return;
      snapshot_ = std::move(snapshot);
      // A version that cannot grow closes the channel rather than repeat a value's number.
      if (version_ == std::numeric_limits<std::uint64_t>::max()) closed_ = true;
      else ++version_;
    }
    changed_.notify_all();
    signal_.bump();
  }

 private:
  mutable std::mutex lock_;
  mutable std::condition_variable changed_;
  // Wakes the tasks that follow the channel.
  mutable ChangeSignal signal_;
  std::shared_ptr<const uc::UserCatalogueSnapshot> snapshot_;
  std::uint64_t version_ = 0;
  bool closed_ = false;
};

std::string lowercase(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

}  // namespace

CatalogueStateValue catalogue_state_value(std::shared_ptr<const uc::UserCatalogueSnapshot> snapshot) {
  CatalogueStateValue value;
  if (snapshot) {
    for (const auto& command : snapshot->commands) value.catalogues.push_back({command.name, command.command, true});
    for (const auto& link : snapshot->quicklinks)
      value.entries.push_back({link.name, link.link, link.shows_in_root_search});
  }
  value.snapshot = std::move(snapshot);
  return value;
}

std::shared_ptr<const CatalogueStateChannel> user_catalogue_channel(const std::shared_ptr<uc::UserCatalogueStore>& store) {
  if (!store) return nullptr;
  // One channel per live store. The store is held weakly beside its channel: a store made later
  // at the address of one that has gone is another store, and must not be given the old one's
  // channel, which its saves would never reach.
  struct Followed {
    std::weak_ptr<uc::UserCatalogueStore> store;
    std::weak_ptr<UserCatalogueChannel> channel;
  };
  static std::mutex lock;
  static std::map<const uc::UserCatalogueStore*, Followed> channels;
  std::lock_guard guard(lock);
  std::erase_if(channels, [](const auto& entry) { return entry.second.store.expired() || entry.second.channel.expired(); });
  if (auto found = channels.find(store.get()); found != channels.end())
    if (auto live = found->second.channel.lock(); live && found->second.store.lock() == store) return live;
  const auto first = store->current();
  auto channel = std::make_shared<UserCatalogueChannel>(first);
  // The store calls back on the thread that saved; the channel outlives no one who follows it.
  store->on_change([weak = std::weak_ptr<UserCatalogueChannel>(channel)](std::shared_ptr<const uc::UserCatalogueSnapshot> now) {
    if (auto live = weak.lock()) live->publish(std::move(now));
  });
  // A save that ended before the callback was in place published to no one.
  if (auto now = store->current(); now != first) channel->publish(std::move(now));
  channels.insert_or_assign(store.get(), Followed{store, channel});
  return channel;
}

std::string SearchCataloguePanel::query() const { return panel_.read(app_).query(); }

void SearchCataloguePanel::rebuild(CatalogueStateValue value, CatalogueRebuild model) {
  // The matcher searches the model's records: the commands in order, then the quicklinks
  // selected for display, by their lowercased names.
  auto shaped = std::make_shared<uc::UserCatalogueSnapshot>();
  if (value.snapshot) {
    shaped->commands = value.snapshot->commands;
    shaped->registries = value.snapshot->registries;
    shaped->revision = value.snapshot->revision;
    for (const auto& link : value.snapshot->quicklinks)
      if (link.shows_in_root_search) shaped->quicklinks.push_back(link);
    std::ranges::stable_sort(shaped->quicklinks, {}, [](const records::Quicklink& link) { return lowercase(link.name); });
  }
  shown_ = std::move(value);
  panel_.update(app_, [&](catalogue::CataloguePanel& panel, glaze::Context<catalogue::CataloguePanel>& cx) {
    panel.replace_model(std::move(shaped), model.searching, cx);
  });
}

}  // namespace halvo::workspace
