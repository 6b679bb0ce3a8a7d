/*
 * Turns a project attempt into the JSON text of one gateway request, provided the signed-in
 * account is the project's own. Cheap checks on cancellation, the connection word and the job's
 * fields come first, then the session is read under the service lock, and only then are the
 * address, the body and the headers put together. The work runs on a detached thread, and either
 * the text or a refusal goes to the callback. Nothing is sent from here.
 */
#include "platform/projects/ascii.h"
#include "platform/projects/admission.h"
#include "platform/projects/secret_json.h"

#include <thread>

#include "domain/validators/validators.h"
#include "foundation/json/writer.h"
#include "foundation/thread_name.h"
#include "foundation/url/url.h"
#include "foundation/uuid/uuid.h"

namespace halvo::projects::admission {
namespace {

std::unexpected<Error> refuse(std::string_view text) { return fail(std::string(text)); }

}  // namespace

Result<SecretBytes> admit_project_request(const AccountService& service, const Job& job) {
  // The cancel flag may be absent, but connection_word is read without a test and must be set.
  if ((job.cancel && job.cancel->load()) || job.connection_word->load() != job.expected_word) return refuse(kRetired);
  HALVO_TRY_STATUS(halvo::gateway::check_account_binding({job.binding.origin, job.binding.account_id}));
  // Sizes are in bytes: a model name of 1 to 256 bytes passes, and so do 1 to 256 messages.
  bool sound = !job.model.empty() && job.model.size() <= kMaxModelBytes && !ascii::has_c0_or_c1(job.model) &&
               Uuid::parse(job.attempt_id).has_value() && job.messages.is_array() &&
               !job.messages.as_array().empty() && job.messages.as_array().size() <= kMaxMessages;
  if (!sound) return refuse(kModelOrAttempt);

  std::string token;
  {
    // The lock covers only the loading and comparing of the session; it is released before the
    // request is encoded.
    auto guard = service.lock();
    if (!guard) return fail(guard.error().message);
    auto session = service.load_session();
    if (!session) return fail(session.error().message);
    if (session->transport != std::optional<std::string>("native_bearer") || job.binding.origin != job.gateway_origin)
      return refuse(kOtherAccount);
    auto account = session->verified_account_id();
    if (!account) return fail(account.error().message);
    if (*account != job.binding.account_id) return refuse(kOtherAccount);
    // Copied last in the block, after every refusal, so no return lies between this copy and the
    // guard that wipes it.
    token = session->value;  // wiped below
  }
  struct Wiper {
    std::string& text;
    ~Wiper() { wipe(text); }
  } wipe_token{token};

  bool own = false;
  for (const auto& origin : job.service_origins) own = own || origin == job.binding.origin;
  // Trailing slashes go first, so that joining the path below does not double them.
  std::string endpoint = job.model_endpoint;
  while (endpoint.ends_with('/')) endpoint.pop_back();
  std::string url = endpoint + (own ? "/halvo/v1/chat/completions" : "/v1/chat/completions");
  if (!Url::parse(url)) return refuse("The account model endpoint is invalid.");

  json::Writer body_writer;
  body_writer.begin_object();
  body_writer.key("model");
  body_writer.string(job.model);
  body_writer.key("stream");
  body_writer.boolean(false);
  body_writer.key("messages");
  body_writer.value(job.messages);
  body_writer.end_object();
  auto body = std::move(body_writer).finish();
  if (!body) return refuse("The project request could not be encoded.");
  // The limit applies to the encoded body, before it is spelled out as an array of numbers.
  if (body->size() > kMaxBodyBytes) return refuse("The project request exceeds its size limit.");

  // Reserved once, so the token is never left behind in a buffer the writer outgrew.
  json::Writer request(body->size() * 4 + token.size() + url.size() + 1024);
  request.begin_object();
  request.key("origin");
  request.string(job.gateway_origin);
  request.key("url");
  request.string(url);
  request.key("method");
  request.string("POST");
  request.key("headers");
  request.begin_object();
  request.key("Origin");
  request.string(job.gateway_origin);
  request.key("Authorization");
  // This is a second copy of the token, so it needs its own wipe.
  std::string bearer = "Bearer " + token;
  WipeOnExit wipe_bearer{bearer};
  request.string(bearer);
  request.key("Content-Type");
  request.string("application/json");
  request.key("Accept");
  request.string("application/json; halvo-managed-plan=1");
  request.key("Idempotency-Key");
  // The attempt id is the key, so a retry, which gets a new id in retry_task, is sent under a new
  // key.
  request.string(job.attempt_id);
  request.end_object();
  request.key("body");
  request.begin_array();
  // Each byte takes at most three digits and a comma, as in "255,", which is why the writer
  // reserved four times the body's size.
  for (unsigned char byte : *body) request.unsigned_integer(byte);
  request.end_array();
  request.end_object();
  auto text = std::move(request).finish();
  if (!text) return refuse("The project request could not be encoded.");
  return SecretBytes(std::move(*text));
}

Status start_admission(std::shared_ptr<const AccountService> service, Job job,
                       std::function<void(Result<SecretBytes>)> deliver) {
  try {
    // The thread shares ownership of the service but holds connection_word as a plain pointer, so
    // the word must outlive the admission.
    std::thread([service = std::move(service), job = std::move(job), deliver = std::move(deliver)] {
      set_current_thread_name(kThreadName);
      // The callback runs on this thread, not on the caller's.
      deliver(admit_project_request(*service, job));
    }).detach();
  } catch (const std::system_error&) {
    return fail(std::string("The project account-admission worker could not start; no request was sent."));
  }
  // Success means only that the thread started; a refusal arrives through the callback.
  return {};
}

}  // namespace halvo::projects::admission
