#pragma once
// How the framework loads assets by path, and its HTTP client interface.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "foundation/result.h"
#include "glaze/app/future.h"

namespace glaze {

class AssetSource {
 public:
  virtual ~AssetSource() = default;
  virtual std::optional<std::vector<std::uint8_t>> load(const std::string& path) const = 0;
  virtual std::vector<std::string> list(const std::string& path) const = 0;
};

// The source installed at creation: no assets at all.
class EmptyAssetSource final : public AssetSource {
 public:
  std::optional<std::vector<std::uint8_t>> load(const std::string&) const override { return std::nullopt; }
  std::vector<std::string> list(const std::string&) const override { return {}; }
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::map<std::string, std::string> headers;
  std::string body;
};

struct HttpResponse {
  int status = 0;
  std::map<std::string, std::string> headers;
  std::string body;
};

inline constexpr const char* kNoHttpClient = "No HttpClient available";
inline constexpr const char* kNotImplemented = "not implemented";

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  virtual Future<halvo::Result<HttpResponse>> send(HttpRequest request) = 0;
  // Kept as the interface's own settings, asked of a client by whoever sends through it.
  virtual std::optional<std::string> proxy() const = 0;
  virtual std::optional<std::string> user_agent() const = 0;
  virtual Future<halvo::Result<std::string>> resolve(std::string host) = 0;

  Future<halvo::Result<HttpResponse>> get(std::string url) {
    HttpRequest request;
    request.url = std::move(url);
    return send(std::move(request));
  }
  // Kept with `get` as the client's request helpers; no part of the program makes requests
  // through the application's client.
  Future<halvo::Result<HttpResponse>> post_json(std::string url, std::string json) {
    HttpRequest request;
    request.method = "POST";
    request.url = std::move(url);
    request.headers.emplace("Content-Type", "application/json");
    request.body = std::move(json);
    return send(std::move(request));
  }
};

}  // namespace glaze

namespace glaze::app {

// Drops every request; its futures fail at their first poll.
class NullHttpClient final : public glaze::HttpClient {
 public:
  glaze::Future<halvo::Result<glaze::HttpResponse>> send(glaze::HttpRequest request) override;
  std::optional<std::string> proxy() const override { return std::nullopt; }
  std::optional<std::string> user_agent() const override { return std::nullopt; }
  glaze::Future<halvo::Result<std::string>> resolve(std::string host) override;
};

}  // namespace glaze::app
