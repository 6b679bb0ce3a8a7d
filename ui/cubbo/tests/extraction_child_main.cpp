// Runs one fresh Cubbo extraction against a gateway and prints each message: the other process
// of the lock and kill -9 tests. Arguments: gateway origin, credential store, receipts root,
// page address.
#include <cstdio>
#include <memory>

#include "platform/accounts/account_service.h"
#include "platform/accounts/credential_store.h"
#include "ui/cubbo/extraction.h"

int main(int argc, char** argv) {
  using namespace halvo;
  if (argc != 5) return 2;
  auto store = PrivateCredentialStore::open(argv[2]);
  if (!store) return 3;
  auto service = settings_account::build_account_transport(argv[1], *store, settings_account::kSettingsSessionKey);
  if (!service) return 4;
  auto gateway = std::make_shared<settings_account_cubbo::CubboGateway>();
  gateway->origin = *Url::parse(argv[1]);
  gateway->accounts = std::make_shared<AccountService>(std::move(*service));
  gateway->receipts_root = argv[3];
  cubbo::ExtractionRequest request;
  request.address = argv[4];
  request.gateway = gateway;
  request.stop = CancelSignal::make();
  request.send = [](cubbo::ExtractionMessage message) {
    if (auto* progress = std::get_if<cubbo::ExtractionProgress>(&message))
      std::printf("progress %s\n", progress->receipt.request_id.to_string().c_str());
    else
      std::printf("finished %s\n", std::get<cubbo::ExtractionFinished>(message).error ? "error" : "ok");
    std::fflush(stdout);
  };
  cubbo::run_extraction(std::move(request));
  return 0;
}
