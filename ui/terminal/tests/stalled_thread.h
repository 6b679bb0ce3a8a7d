#pragma once
// A stand-in for a pane's service thread in headless tests: it keeps the queue ends instead of
// starting a thread, so no reply arrives unless the test sends one.

#include <memory>
#include <optional>
#include <vector>

#include "platform/terminal/pane_client.h"

namespace halvo::terminal::workspace {

struct StalledThread {
  std::shared_ptr<std::optional<channel::Receiver<ClientRequest>>> requests =
      std::make_shared<std::optional<channel::Receiver<ClientRequest>>>();
  std::shared_ptr<std::optional<ReplySink>> sink = std::make_shared<std::optional<ReplySink>>();
  PaneClient::Spawner spawner() const {
    return [requests = requests, sink = sink](channel::Receiver<ClientRequest> rx, ReplySink s, SharedCounter,
                                              SharedFlag, SharedFlag) -> Status {
      requests->emplace(std::move(rx));
      sink->emplace(std::move(s));
      return {};
    };
  }
  // The kinds of the queued requests, in order (the variant's index).
  std::vector<std::size_t> taken() {
    std::vector<std::size_t> out;
    if (!*requests) return out;
    while (auto r = (*requests)->try_recv()) out.push_back(r->index());
    return out;
  }
};

}  // namespace halvo::terminal::workspace
