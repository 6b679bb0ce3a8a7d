#pragma once
// One saved dictation's clean-up record: the digests of its journal and baselines (each as
// 32 numbers, not hexadecimal text). Lenient.

#include <type_traits>
#include <vector>

#include "foundation/json/record.h"

namespace halvo::records {

struct DictationCleanup {
  Uuid token;
  json::Digest journal_sha256{};
  json::Digest baseline_sha256{};
  std::vector<json::Digest> previous_baselines;
  friend bool operator==(const DictationCleanup&, const DictationCleanup&) = default;
};
constexpr auto json_table(std::type_identity<DictationCleanup>) {
  using namespace json;
  using D = DictationCleanup;
  return record<D>("DictationCleanup", lenient, required("token", &D::token),
                   required("journal_sha256", &D::journal_sha256), required("baseline_sha256", &D::baseline_sha256),
                   defaulted("previous_baselines", &D::previous_baselines));
}

}  // namespace halvo::records
