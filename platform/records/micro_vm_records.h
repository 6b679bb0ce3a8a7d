/*
 * Defines the stored form of micro-VM entries and of page extraction operations. An Operation
 * carries its state along with an optional Page or error text, while BoxRecord and Owner stand on
 * their own. The tables decide which keys may be missing, so changing a required or defaulted
 * entry changes which saved texts can still be read.
 */
#pragma once
// The micro-VM registry entry and the gateway's extraction operation records.

#include <filesystem>
#include <optional>
#include <string>
#include <type_traits>

#include "foundation/json/record.h"

namespace halvo::records::micro_vm {

struct BoxRecord {
  std::string name;
  std::string box;
  // Eight bits wide, so 255 is the largest count it can hold.
  std::uint8_t cpus = 0;
  std::string memory;
  std::filesystem::path console;
  std::filesystem::path kernel;
  std::filesystem::path initramfs;
  friend bool operator==(const BoxRecord&, const BoxRecord&) = default;
};
// kernel and initramfs may be missing and are then empty paths, so check for that before using
// them. A path that is not UTF-8 cannot be encoded.
constexpr auto json_table(std::type_identity<BoxRecord>) {
  using namespace json;
  return record<BoxRecord>("BoxRecord", lenient, required("name", &BoxRecord::name), required("box", &BoxRecord::box),
                           required("cpus", &BoxRecord::cpus), required("memory", &BoxRecord::memory),
                           required("console", &BoxRecord::console), defaulted("kernel", &BoxRecord::kernel),
                           defaulted("initramfs", &BoxRecord::initramfs));
}

enum class OperationState { reserved, dispatched, uncertain, completed, failed, cancelled };
constexpr auto json_table(std::type_identity<OperationState>) {
  using enum OperationState;
  // The names are in lower case here and form part of the stored format; renaming an enumerator
  // must leave its string alone.
  return json::enumeration<OperationState>("OperationState", {{reserved, "reserved"},
                                                              {dispatched, "dispatched"},
                                                              {uncertain, "uncertain"},
                                                              {completed, "completed"},
                                                              {failed, "failed"},
                                                              {cancelled, "cancelled"}});
}

struct Page {
  std::string url;
  std::string title;
  std::string markdown;
  bool truncated = false;
  friend bool operator==(const Page&, const Page&) = default;
};
constexpr auto json_table(std::type_identity<Page>) {
  using namespace json;
  // markdown is the one required key. A page without a url or title decodes with empty strings,
  // and a missing truncated reads as false.
  return record<Page>("Page", lenient, defaulted("url", &Page::url), defaulted("title", &Page::title),
                      required("markdown", &Page::markdown), defaulted("truncated", &Page::truncated));
}

// Nothing here ties state to result and error: a completed operation without a result, or one
// holding both, still decodes. Code that reads it has to check the optionals as well as the state.
struct Operation {
  Uuid id;
  OperationState state = OperationState::reserved;
  std::string url;
  std::optional<Page> result;
  std::optional<std::string> error;
  friend bool operator==(const Operation&, const Operation&) = default;
};
constexpr auto json_table(std::type_identity<Operation>) {
  using namespace json;
  // id and state are required. A missing url becomes an empty string, whereas a missing result or
  // error stays unset.
  return record<Operation>("Operation", lenient, required("id", &Operation::id), required("state", &Operation::state),
                           defaulted("url", &Operation::url), optional("result", &Operation::result),
                           optional("error", &Operation::error));
}

// Names an account together with its origin; equality needs both, so the same account_id under two
// origins is two owners.
struct Owner {
  std::string origin;
  std::string account_id;
  friend bool operator==(const Owner&, const Owner&) = default;
};
constexpr auto json_table(std::type_identity<Owner>) {
  using namespace json;
  return record<Owner>("Owner", lenient, required("origin", &Owner::origin), required("account_id", &Owner::account_id));
}

// Where an Operation is expected, null means none: json::decode<std::optional<Operation>>(text).

}  // namespace halvo::records::micro_vm
