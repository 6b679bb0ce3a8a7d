// The skill contract's C entry as the runtime library exports it. The contract lives in the
// workspace module, opened (after its digest check) at the first request; a module that cannot
// be used still gets a reply, the contract's own error form, never a null pointer.

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "foundation/json/writer.h"
#include "runtime/workspace_module.h"

namespace {

constexpr char kFallback[] = R"({"error":"The skill could not be prepared."})";

char* copy_out(std::string_view text) {
  char* out = static_cast<char*>(std::malloc(text.size() + 1));
  if (out) {
    std::memcpy(out, text.data(), text.size());
    out[text.size()] = '\0';
  }
  return out;
}

std::string error_reply(const std::string& message) {
  halvo::json::Writer w;
  w.begin_object();
  w.key("error");
  w.string(message);
  w.end_object();
  auto text = std::move(w).finish();
  return text ? std::move(*text) : std::string(kFallback);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) char* halvo_skill_contract(const char* request) {
  using Contract = char* (*)(const char*);
  auto contract = halvo::runtime::workspace_module_symbol("halvo_skill_contract");
  if (contract) return reinterpret_cast<Contract>(*contract)(request);
  char* out = nullptr;
  try {
    out = copy_out(error_reply(contract.error().message));
  } catch (...) {
    out = nullptr;
  }
  // Only an allocator that cannot give these few bytes leaves the caller without a text.
  return out ? out : copy_out(kFallback);
}
