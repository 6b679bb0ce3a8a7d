#pragma once
// JSON that carried a credential (the admitted request and every gateway request built from
// it holds the account's bearer token in its headers): overwritten in place before it is
// released, like the wiping buffer the admitted text itself lives in.
//
//   json::Value request = ...;
//   WipeOnExit guard{request};            // wiped when the scope ends, on every path
//   auto text = json::write(request);
//   WipeOnExit text_guard{*text};

#include <map>
#include <string>

#include "foundation/json/value.h"
#include "foundation/secret_bytes.h"

namespace halvo::projects {

// Overwrites every string of the value with zeros; the keys, the shape and the lengths stay.
void wipe_json(json::Value& value);
void wipe_headers(std::map<std::string, std::string>& headers);

// Wipes what it names when it goes out of scope.
class WipeOnExit {
 public:
  explicit WipeOnExit(json::Value& value) : value_(&value) {}
  explicit WipeOnExit(std::string& text) : text_(&text) {}
  explicit WipeOnExit(std::map<std::string, std::string>& headers) : headers_(&headers) {}
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;
  ~WipeOnExit() {
    if (value_) wipe_json(*value_);
    if (text_) wipe(*text_);
    if (headers_) wipe_headers(*headers_);
  }

 private:
  json::Value* value_ = nullptr;
  std::string* text_ = nullptr;
  std::map<std::string, std::string>* headers_ = nullptr;
};

// A JSON value that is wiped when its last owner lets it go.
class WipedJson {
 public:
  explicit WipedJson(json::Value value) : value_(std::move(value)) {}
  WipedJson(const WipedJson&) = delete;
  WipedJson& operator=(const WipedJson&) = delete;
  ~WipedJson() { wipe_json(value_); }
  const json::Value& get() const { return value_; }

 private:
  json::Value value_;
};

}  // namespace halvo::projects
