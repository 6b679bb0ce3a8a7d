/*
 * Fetches account policy documents through the gateway, adds them to a model request, and keeps
 * marker files for paid requests. read_policy_document gives one entry with a status of loaded or
 * missing, and with_policy_messages turns loaded entries into messages. derived_key and
 * marker_name hash their inputs, so equal inputs give equal keys and file names. A marker is
 * created exclusively and removed later; while it is there, a second creation fails with
 * paid_outcome_uncertain.
 */
#include "platform/projects/ascii.h"
#include "platform/projects/secret_json.h"
#include "platform/projects/policy.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "foundation/url/url.h"
#include "platform/projects/install.h"
#include "platform/projects/store.h"

namespace halvo::projects::policy {
namespace {

std::unexpected<Error> code(std::string_view text) { return fail(std::string(text)); }

std::string escape_query(std::string_view name) {
  // The two document names are plain ASCII; nothing else is accepted.
  return std::string(name);
}

Status sync_directory(const std::string& directory) {
  // A file's own fsync does not cover its name in the directory, so created and removed markers
  // need this too. O_NOFOLLOW refuses a directory that is itself a symbolic link.
  UniqueFd fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd || ::fsync(fd.get()) != 0) return code("runtime_unavailable");
  return {};
}

}  // namespace

std::string git_blob_id(std::string_view content) {
  std::string header = "blob " + std::to_string(content.size());
  // Git hashes the type, the size in bytes and a zero byte ahead of the content: "hello" is hashed
  // as "blob 5", the zero byte, "hello".
  header.push_back('\0');
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  EVP_DigestInit_ex(context, EVP_sha1(), nullptr);
  EVP_DigestUpdate(context, header.data(), header.size());
  EVP_DigestUpdate(context, content.data(), content.size());
  EVP_DigestFinal_ex(context, digest, &length);
  EVP_MD_CTX_free(context);
  return ascii::hex(digest, length);
}

Result<json::Value> read_policy_document(const PolicyRun& run, std::string_view name) {
  if (name != "AGENTS.md" && name != "HALVO.md") return code("policy_invalid");
  HALVO_TRY_STATUS(run.check_connection());
  auto origin = Url::parse(run.origin);
  if (!origin) return code("policy_invalid");
  // Trailing slashes go, so that the path added below does not start with two.
  std::string base = run.origin;
  while (base.ends_with('/')) base.pop_back();
  std::string url = base + "/api/portal-repository?collection=policies&action=read&path=" + escape_query(name);
  json::Value::Object headers;
  if (run.headers.is_object())
    for (const auto& header : run.headers.as_object())
      if (!ascii::equals_lower(header.key, "content-type") && !ascii::equals_lower(header.key, "idempotency-key") &&
          !ascii::equals_lower(header.key, "accept"))
        headers.push_back(header);
  headers.push_back({"Accept", "application/json"});
  json::Value request = json::Value::object({{"origin", run.origin},
                                             {"url", url},
                                             {"method", "GET"},
                                             {"body", json::Value(json::Value::Array{})},
                                             {"headers", json::Value::object(std::move(headers))}});
  json::Value async = json::Value::object(
      {{"request", request}, {"stream", false}, {"local_chat", true}, {"timeout_seconds", std::uint64_t{20}}});
  // request, its copy inside async and the written text each hold the run's headers, so each has
  // its own guard, which works on the early returns too.
  WipeOnExit request_guard{request};
  WipeOnExit async_guard{async};
  auto text = json::write(async);
  if (!text) return code("policy_invalid");
  WipeOnExit text_guard{*text};
  auto handle = gateway::submit(*text, run.connection, run.generation);
  if (!handle) return code("policy_unavailable");
  struct Release {
    std::uint64_t handle;
    ~Release() { gateway::release(handle); }
  } release{*handle};
  std::optional<json::Value> answer;
  // The loop sets no deadline of its own: it ends with an answer, which timeout_seconds is there
  // to bound, or with a cancellation seen between two polls.
  while (!(answer = gateway::poll(*handle))) {
    if (run.cancel && run.cancel->load()) return code("cancelled");
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::uint64_t loaded_at = now_millis().value_or(0);
  const json::Value* kind = answer->find("kind");
  if (kind && kind->is_string() && kind->as_string() == "error") return code("policy_unavailable");
  if (!kind || !kind->is_string() || kind->as_string() != "response") return code("policy_invalid");
  // Checked again because the connection may have been retired during the wait, and the answer
  // must then not be used.
  HALVO_TRY_STATUS(run.check_connection());
  const json::Value* body_member = answer->find("body");
  auto bytes = body_member ? gateway::body_bytes(*body_member) : std::nullopt;
  // The body is parsed before the status is looked at: a 502 with an HTML page gives
  // policy_invalid, and one with a JSON object policy_unavailable.
  auto body = bytes ? json::parse(*bytes) : std::unexpected(Error());
  if (!body) return code("policy_invalid");
  const json::Value* status = answer->find("status");
  if (!status || !status->is_number()) return code("policy_invalid");
  auto text_of = [&](std::string_view key) -> const std::string* {
    const json::Value* value = body->find(key);
    return value && value->is_string() ? &value->as_string() : nullptr;
  };
  // An absent or non-boolean flag stays distinct from false, so a 404 without ok does not count as
  // a missing document.
  auto flag_of = [&](std::string_view key) -> std::optional<bool> {
    const json::Value* value = body->find(key);
    if (!value || !value->is_bool()) return std::nullopt;
    return value->as_bool();
  };
  json::Value::Object entry;
  double code_number = status->as_double();
  if (code_number == 200) {
    const std::string* path = text_of("path");
    const std::string* content = text_of("content");
    const std::string* sha = text_of("sha");
    const std::string* commit = text_of("commit");
    if (flag_of("ok") != true || !path || *path != name || !content) return code("policy_invalid");
    if (content->size() > kMaxDocumentBytes) return code("policy_too_large");
    if (!sha || !commit || !ascii::is_lower_hex(*sha, 40) || !ascii::is_lower_hex(*commit, 40)) return code("policy_invalid");
    // The id is worked out from the received content, so a cut or changed text is refused. The
    // commit is checked for its form alone.
    if (git_blob_id(*content) != *sha) return code("policy_invalid");
    entry = {{"status", "loaded"}, {"content", *content}, {"sha", *sha}, {"commit", *commit}};
  } else if (code_number == 404 && flag_of("ok") == false && text_of("code") && *text_of("code") == "document_not_found") {
    entry = {{"status", "missing"}};
  } else {
    return code("policy_unavailable");
  }
  entry.push_back({"path", std::string(name)});
  entry.push_back({"source", url});
  entry.push_back({"loadedAt", loaded_at});
  entry.push_back({"conversationID", run.conversation_id});
  entry.push_back({"accountID", run.account_id});
  return json::Value::object(std::move(entry));
}

// Managed keys hash the key alone and show the ordinal after it, the others hash both: for key k
// and ordinal 3, the hash of "k" followed by "-3", or the hash of "k:3".
Result<std::string> derived_key(std::string_view key, std::uint64_t ordinal, bool managed) {
  if (managed) {
    if (ordinal >= kMaxManagedOrdinal) return code("invalid_request");
    return "halvo-managed-" + install::sha256_hex(key) + "-" + std::to_string(ordinal);
  }
  return "halvo-vey-" + install::sha256_hex(std::string(key) + ":" + std::to_string(ordinal));
}

Result<halvo::tools::Tree> with_policy_messages(const halvo::tools::Tree& body, const json::Value& account_policy) {
  if (!body.is_object() || body.has("project_scope")) return code("invalid_request");
  const halvo::tools::Tree* messages = body.find("messages");
  if (!messages || !messages->is_array()) return code("invalid_request");
  // These two names are kept for the messages added below; a request that brings one is refused,
  // and so is a second pass over a result that has one.
  for (const auto& message : messages->as_array()) {
    const halvo::tools::Tree* name = message.find("name");
    if (name && name->is_string() &&
        (name->as_string() == "halvo_account_agents" || name->as_string() == "halvo_account_governance"))
      return code("invalid_request");
  }
  halvo::tools::Tree::Array out = messages->as_array();
  std::size_t leading = 0;
  while (leading < out.size()) {
    const halvo::tools::Tree* role = out[leading].find("role");
    if (!role || !role->is_string() || (role->as_string() != "system" && role->as_string() != "developer")) break;
    ++leading;
  }
  // Adds nothing for an entry that is absent or not loaded; a loaded one without text is an error
  // and is not skipped.
  auto insert_loaded = [&](const json::Value* entry, std::string_view name) -> Status {
    if (!entry || !entry->is_object()) return {};
    const json::Value* status = entry->find("status");
    if (!status || !status->is_string() || status->as_string() != "loaded") return {};
    const json::Value* content = entry->find("content");
    if (!content || !content->is_string()) return code("policy_invalid");
    halvo::tools::Tree message = halvo::tools::Tree::object();
    message.set("role", "user");
    message.set("name", name);
    message.set("content", content->as_string());
    out.insert(out.begin() + static_cast<std::ptrdiff_t>(leading), std::move(message));
    return {};
  };
  const json::Value* governance = account_policy.find("governance");
  const json::Value* halvo =
      governance && governance->is_array() && !governance->as_array().empty() ? &governance->as_array()[0] : nullptr;
  // Both calls insert at the same index, behind the opening system and developer messages, so the
  // later one ends up in front: [system, user] becomes [system, agents, governance, user].
  HALVO_TRY_STATUS(insert_loaded(halvo, "halvo_account_governance"));
  HALVO_TRY_STATUS(insert_loaded(&account_policy, "halvo_account_agents"));
  halvo::tools::Tree result = body;
  result.set("messages", halvo::tools::Tree(std::move(out)));
  return result;
}

std::string marker_name(const std::optional<std::string>& origin, std::string_view conversation_id,
                        std::string_view idempotency_key) {
  // A JSON array keeps the parts apart: "ab" with "c" and "a" with "bc" would read alike if simply
  // joined. An absent origin is written as null, unlike any string.
  json::Value::Array parts;
  parts.push_back(origin ? json::Value(*origin) : json::Value(nullptr));
  parts.push_back(json::Value(std::string(conversation_id)));
  parts.push_back(json::Value(std::string(idempotency_key)));
  return install::sha256_hex(json::write(json::Value(std::move(parts))).value_or(""));
}

Status create_paid_marker(const std::string& directory, const std::string& name) {
  std::error_code ignored;
  // Parents as needed, each private; the marker directory itself is checked below.
  std::string path;
  // For /a/b this makes /a, then /a/b, where slash is npos and the loop ends. An entry that exists
  // passes here whatever it is; the last one is judged by lstat.
  for (std::size_t slash = directory.find('/', 1);; slash = directory.find('/', slash + 1)) {
    path = directory.substr(0, slash);
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return code("runtime_unavailable");
    if (slash == std::string::npos) break;
  }
  struct stat status{};
  // lstat shows a link itself, so a linked directory is refused. The mask refuses any right for
  // group or others: 0755 leaves 055, 0700 leaves 0.
  if (::lstat(directory.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != ::geteuid() ||
      (status.st_mode & 077) != 0)
    return code("runtime_unavailable");
  std::string marker = directory + "/" + name;
  UniqueFd fd(::open(marker.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return code(errno == EEXIST ? "paid_outcome_uncertain" : "runtime_unavailable");
  // The file is synced first and its directory entry after it, so a successful return means the
  // marker outlasts a crash.
  if (::fsync(fd.get()) != 0) return code("runtime_unavailable");
  return sync_directory(directory);
}

Status remove_paid_marker(const std::string& directory, const std::string& name) {
  std::string marker = directory + "/" + name;
  // A marker already gone counts as removed, so a repeated call succeeds as long as the directory
  // can still be opened and synced.
  if (::unlink(marker.c_str()) != 0 && errno != ENOENT) return code("runtime_unavailable");
  return sync_directory(directory);
}

}  // namespace halvo::projects::policy
