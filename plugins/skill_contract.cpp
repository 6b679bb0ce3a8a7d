/*
 * Turns a skill contract and its inputs into a plan of concrete steps, then checks the host's
 * progress through that plan. Text enters through halvo_skill_contract or handle_request; both
 * reach handle_request_text, which parses it and picks one of four operations. validate_contract
 * establishes the facts that bind_plan relies on, and bind_plan produces the steps and the digest
 * that bind_reviewed compares. No state is kept between calls, so "run" and "advance" bind the
 * plan again from the request they are given. A JSON text that cannot be printed travels as an
 * empty string until a caller turns it into a message.
 */
#include "plugins/skill_contract.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>

#include <fmt/format.h>

#include "foundation/url/url.h"
#include "foundation/utf8.h"

namespace halvo::plugins {
namespace {

constexpr std::string_view kUnsupportedApplications =
    "Application effects are unsupported on this platform; note, web and text skills remain available.";
constexpr std::string_view kBadApplicationTarget =
    "Application resources must name an absolute application path without traversal or control characters.";
constexpr std::string_view kPreviewFirst = "Preview the current inputs and permissions before running this skill.";

// The scope that a note.create permission must name. The dot is not allowed in contract
// identifiers, so no resource or action id can equal it.
constexpr std::string_view kNotesResource = "workspace.notes";

struct CatalogueRow {
  std::string_view capability;
  CapabilityRow row;
};
// Each row gives a capability, the source kind it accepts and the kind it yields.
// validate_contract, bind_plan and advance_reply also test some of these capability names
// directly, so a new row needs a look at those branches too.
constexpr CatalogueRow kCatalogue[] = {
    {"text.compose", {"text", "text"}},
    {"note.create", {"text", "note"}},
    {"web.open", {"web", "web"}},
    {"application.open", {"application", "application"}},
};

// One UTF-8 character: its code point and length (text known to be valid UTF-8).
std::pair<char32_t, std::size_t> decode_at(std::string_view text, std::size_t i) {
  const auto b = static_cast<unsigned char>(text[i]);
  if (b < 0x80) return {b, 1};
  std::size_t length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
  // A sequence cut off by the end of the text counts as one byte, so the loop below does not read
  // past the view.
  if (i + length > text.size()) return {b, 1};
  // The shift leaves only the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for lengths 2, 3
  // and 4. For E2 80 A8 the code goes 0x2, 0x80, 0x2028, the line separator.
  char32_t code = b & (0x3F >> (length - 1));
  for (std::size_t k = 1; k < length; ++k) code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
  return {code, length};
}

bool is_white_space(char32_t c) {
  // The zero width space, U+200B, lies just past the 0x2000 to 0x200A range and is not trimmed.
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// An empty result means that hashing failed; bind_plan tests for it before it hands out a digest.
std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1 || length != 32) return {};
  return lower_hex(digest, length);
}

// A JSON text has at least one character, so the empty string is free to stand for a writer that
// could not finish.
std::string encode_or_empty(auto&& writer_fill) {
  json::Writer w;
  writer_fill(w);
  auto text = std::move(w).finish();
  return text ? std::move(*text) : std::string();
}

// Template scan: the referenced names, or the first syntax failure.
Result<std::vector<std::string_view>> scan_template(std::string_view value) {
  // The names are views into the scanned text and must not outlive it.
  std::vector<std::string_view> names;
  std::string_view rest = value;
  for (;;) {
    std::size_t open = rest.find("${");
    if (open == std::string_view::npos) break;
    std::string_view after = rest.substr(open + 2);
    std::size_t close = after.find('}');
    if (close == std::string_view::npos) return fail("An input reference is missing its closing brace.");
    std::string_view name = after.substr(0, close);
    // This also stops nested references: in "${a${b}" the name found is "a${b", which contains
    // characters outside the identifier set.
    if (!is_contract_identifier(name)) return fail("Use ${input-id} to reference an input.");
    names.push_back(name);
    // The search resumes behind the closing brace. A "$" without "{" or a stray "}" is plain text.
    rest = after.substr(close + 1);
  }
  return names;
}

Status check_web_value(std::string_view value) {
  if (value.size() > kMaxWebBytes) return fail("Web resource is too large.");
  auto url = Url::parse(value);
  if (!url) return fail("Enter an HTTPS or numeric-loopback web resource.");
  const bool scheme_ok = url->scheme == "https" || (url->scheme == "http" && is_loopback_authority(value));
  if (!scheme_ok || !url->host || !url->username.empty() || !url->password.empty())
    return fail("Web resources require HTTPS, or HTTP on localhost, without credentials.");
  // bind_plan copies web values without substitution, so a reference would otherwise reach the
  // step as literal text.
  if (value.find("${") != std::string_view::npos) return fail("Web addresses are fixed resources, not input templates.");
  return {};
}

void write_skill(json::Writer& w, const Skill& skill) { json::TableKind<Skill>::write(w, skill); }

void write_step(json::Writer& w, const Step& step) { json::TableKind<Step>::write(w, step); }

void write_outcome(json::Writer& w, const Outcome& outcome) { json::TableKind<Outcome>::write(w, outcome); }

Result<json::Value> parse_reply(std::string text) {
  auto value = json::parse(text);
  // An empty reply, the failure mark of encode_or_empty, is not valid JSON and ends in this
  // message as well.
  if (!value) return fail("The skill could not be prepared.");
  return std::move(*value);
}

// "run" and "advance" accept only the plan the user reviewed.
Result<Plan> bind_reviewed(const Request& request) {
  // The plan is bound afresh and its digest compared with the one supplied. A change to the
  // contract, an input or the name since the preview gives another digest and is refused.
  Plan plan = HALVO_TRY(bind_plan(request));
  if (!request.reviewed_digest || *request.reviewed_digest != plan.digest) return fail(std::string(kPreviewFirst));
  return plan;
}

Result<std::string> advance_reply(const Request& request) {
  Plan plan = HALVO_TRY(bind_reviewed(request));
  const auto& steps = plan.steps;
  // A copy, because the text.compose outcomes produced below are added to those the host reported.
  std::vector<Outcome> outcomes = request.completed;
  // Must come before the loop, which uses the outcome's index to pick a step.
  if (outcomes.size() > steps.size()) return fail("The execution receipt contains unknown actions.");
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    const Outcome& o = outcomes[i];
    const Step& s = steps[i];
    // Outcomes answer steps by position: entry i must carry the id and output kind of step i, so a
    // receipt can neither skip nor reorder actions.
    if (o.id != s.id || o.kind != s.output_kind || !is_bounded_text(o.value, kMaxResourceBytes) ||
        (o.message && !is_bounded_text(*o.message, kMaxOutcomeMessageBytes)))
      return fail("The execution receipt does not match its reviewed plan.");
    // A failure ends the run, so it can only be the last entry, and it carries no value. The state
    // and value checks further down are skipped for it.
    if (o.state == "failed") {
      if (i + 1 != outcomes.size() || !o.value.empty())
        return fail("A failed action cannot have later actions or a successful output.");
      continue;
    }
    // The two opening capabilities report "requested"; text.compose and note.create report
    // "completed".
    const bool requested = s.capability == "web.open" || s.capability == "application.open";
    if (o.state != (requested ? "requested" : "completed")) return fail("The provider returned an unexpected execution state.");
    // A note's value is the path it was saved under, which the plan cannot know, so only its form
    // is checked. The other capabilities must hand back exactly the value in the plan.
    if (s.capability == "note.create") {
      if (o.value.empty() || o.value.front() != '/' || o.value.size() > kMaxNotePathBytes)
        return fail("The note provider must return its saved absolute path.");
    } else if (o.value != s.value) {
      return fail("The provider returned a result outside its reviewed resource.");
    }
  }
  auto last_failed = [&] { return !outcomes.empty() && outcomes.back().state == "failed"; };
  // Composing text needs no host, so consecutive text.compose steps are completed here, up to the
  // first step of another kind. With steps compose, note, compose and an empty receipt, the first
  // call completes step 1 and returns the note as "next"; when both outcomes come back, the second
  // call completes step 3 and reports done. The size test must stay first, as it guards the index.
  while (outcomes.size() < steps.size() && !last_failed() && steps[outcomes.size()].capability == "text.compose") {
    const Step& s = steps[outcomes.size()];
    outcomes.push_back(Outcome{s.id, "text", "completed", s.value, std::nullopt});
  }
  // A failed last action also counts as done; its remaining steps are not offered.
  const bool done = outcomes.size() == steps.size() || last_failed();
  return encode_or_empty([&](json::Writer& w) {
    w.begin_object();
    w.key("done");
    w.boolean(done);
    w.key("next");
    if (done)
      w.null();
    else
      write_step(w, steps[outcomes.size()]);
    // Includes the outcomes added above. The host must send this list back, with its own next
    // outcome appended, as "completed" in the following request.
    w.key("completed");
    w.begin_array();
    for (const auto& o : outcomes) write_outcome(w, o);
    w.end_array();
    w.key("outputs");
    w.begin_array();
    for (const auto& output : plan.outputs) {
      // Outputs whose action failed or has not run yet are left out, so the list can be shorter
      // than the plan's until the end.
      auto found = std::find_if(outcomes.begin(), outcomes.end(),
                                [&](const Outcome& o) { return o.id == output.action && o.state != "failed"; });
      if (found == outcomes.end()) continue;
      json::TableKind<OutputValue>::write(w, OutputValue{output.id, output.kind, found->state, found->value});
    }
    w.end_array();
    w.end_object();
  });
}

std::string plan_reply(const Plan& plan) {
  return encode_or_empty([&](json::Writer& w) {
    w.begin_object();
    w.key("plan");
    json::TableKind<Plan>::write(w, plan);
    w.end_object();
  });
}

std::string error_reply(std::string_view message) {
  return encode_or_empty([&](json::Writer& w) {
    w.begin_object();
    w.key("error");
    w.string(message);
    w.end_object();
  });
}

bool name_is_acceptable(std::string_view name) {
  // The name is optional in a request, and an empty one is bound without a name; one made only of
  // white space is refused.
  if (name.empty()) return true;
  return !trim_white_space(name).empty() && utf8_char_count(name) <= kMaxNameCharacters && !text_has_control_character(name);
}

}  // namespace

Result<CapabilityRow> capability_provider(std::string_view capability) {
  for (const auto& entry : kCatalogue)
    if (entry.capability == capability) return entry.row;
  return fail("This capability has no installed provider.");
}

bool is_contract_identifier(std::string_view text) {
  if (text.empty() || text.size() > 40) return false;
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-'; });
}

Status check_application_target(std::string_view target, bool application_effects_unsupported) {
  // Comes before any look at the target, so on such a platform even a well-formed path gets this
  // message.
  if (application_effects_unsupported) return fail(std::string(kUnsupportedApplications));
  auto refuse = [] { return fail(std::string(kBadApplicationTarget)); };
  if (target.empty() || target.front() != '/' || text_has_control_character(target)) return refuse();
  std::string_view last;
  // Walks the path by component from behind the leading slash. Empty and "." components are
  // skipped, so for "/Apps/Foo.app/" the last component is still "Foo.app".
  std::size_t i = 1;
  while (i <= target.size()) {
    std::size_t end = target.find('/', i);
    if (end == std::string_view::npos) end = target.size();
    std::string_view component = target.substr(i, end - i);
    i = end + 1;
    if (component.empty() || component == ".") continue;
    // Refused at any position, not resolved against the component before it.
    if (component == "..") return refuse();
    last = component;
  }
  std::size_t dot = last.rfind('.');
  // Covers the bare "/", where no component was found, and names such as ".app" that have nothing
  // in front of the extension.
  if (dot == std::string_view::npos || dot == 0) return refuse();
  std::string_view extension = last.substr(dot + 1);
  if (extension != "app" && extension != "desktop") return refuse();
  return {};
}

std::string lower_hex(const unsigned char* bytes, std::size_t count) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(count * 2);
  for (std::size_t i = 0; i < count; ++i) out.push_back(kHex[bytes[i] >> 4]), out.push_back(kHex[bytes[i] & 15]);
  return out;
}

bool is_loopback_authority(std::string_view value) {
  std::size_t scheme_end = value.find("://");
  // Stays empty when there is no "://", and then matches none of the hosts.
  std::string_view authority;
  if (scheme_end != std::string_view::npos) {
    authority = value.substr(scheme_end + 3);
    authority = authority.substr(0, std::min(authority.size(), authority.find_first_of("/?#")));
  }
  for (std::string_view host : {std::string_view("localhost"), std::string_view("127.0.0.1"), std::string_view("[::1]")}) {
    if (authority == host) return true;
    // The character right after the host must be a colon with at least one digit behind it:
    // "localhost:80" matches, "localhost:" and "localhost.example" do not.
    if (authority.size() > host.size() + 1 && authority.starts_with(host) && authority[host.size()] == ':' &&
        std::all_of(authority.begin() + host.size() + 1, authority.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return true;
  }
  return false;
}

bool is_bounded_text(std::string_view text, std::size_t limit) {
  return text.size() <= limit && text.find('\0') == std::string_view::npos;
}

// The result is a view into the argument, so it lives only as long as that text does.
std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    auto [code, length] = decode_at(text, begin);
    if (!is_white_space(code)) break;
    begin += length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Steps back over continuation bytes (binary 10xxxxxx) to the lead byte, so that a multibyte
    // space is decoded whole.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    auto [code, length] = decode_at(text, start);
    if (!is_white_space(code)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

Result<Skill> parse_skill(std::string_view text) { return json::decode<Skill>(text); }

std::expected<Skill, json::DecodeError> parse_skill_record(std::string_view text) {
  return json::decode_record<Skill>(text);
}

Result<Skill> parse_skill_value(const json::Value& value) { return json::decode_value<Skill>(value); }

Result<Request> parse_request(std::string_view text) {
  // The size is checked before decoding, so an oversized request costs no parsing.
  if (text.size() > kMaxRequestBytes) return fail("Skill content is too large.");
  auto request = json::decode<Request>(text);
  // The decoder's own reason is replaced by one general message.
  if (!request) return fail("Invalid skill contract.");
  return std::move(*request);
}

std::string canonical_skill(const Skill& skill) {
  return encode_or_empty([&](json::Writer& w) { write_skill(w, skill); });
}

std::string canonical_step(const Step& step) {
  return encode_or_empty([&](json::Writer& w) { write_step(w, step); });
}

std::string encode_request(const Request& request) {
  auto text = json::encode(request);
  return text ? std::move(*text) : std::string();
}

Result<Plan> read_plan(const json::Value& reply) {
  const json::Value* plan = reply.find("plan");
  if (!plan) return fail("missing field `plan`");
  return json::decode_value<Plan>(*plan);
}

Result<Step> read_step(const json::Value& value) { return json::decode_value<Step>(value); }

Result<Outcome> read_outcome(const json::Value& value) { return json::decode_value<Outcome>(value); }

// The passes build on each other: identifiers are proved unique first, then resources supply the
// source kinds, actions use them and supply the result kinds, and permissions and outputs are
// compared with what the actions gave. The sets and maps hold views into the contract, which must
// stay unchanged meanwhile.
Status validate_contract(const Skill& contract, bool application_effects_unsupported) {
  auto in_range = [](std::size_t n, std::size_t least) { return n >= least && n <= kMaxListEntries; };
  if (contract.version != 1 || !in_range(contract.inputs.size(), 0) || !in_range(contract.resources.size(), 1) ||
      !in_range(contract.actions.size(), 1) || !in_range(contract.outputs.size(), 1) ||
      !in_range(contract.permissions.size(), 0))
    return fail("Use skill contract version 1 with 1–32 resources, actions and outputs.");

  {
    // Resources and actions share one set, because an action's source may name either and must be
    // unambiguous. Inputs and outputs have sets of their own, so an input and a resource may both
    // be called "title".
    std::set<std::string_view> inputs, sources, outputs;
    auto take = [](std::set<std::string_view>& seen, std::string_view id) {
      return is_contract_identifier(id) && seen.insert(id).second;
    };
    bool ok = true;
    for (const auto& i : contract.inputs) ok = ok && take(inputs, i.id);
    for (const auto& r : contract.resources) ok = ok && take(sources, r.id);
    for (const auto& a : contract.actions) ok = ok && take(sources, a.id);
    for (const auto& o : contract.outputs) ok = ok && take(outputs, o.id);
    if (!ok) return fail("Use unique lowercase identifiers (letters, digits, - or _).");
  }

  std::set<std::string_view> declared_inputs;
  for (const auto& input : contract.inputs) {
    if (trim_white_space(input.label).empty() || text_has_control_character(input.label) ||
        input.label.size() > kMaxLabelBytes ||
        (input.default_value && !is_bounded_text(*input.default_value, kMaxInputBytes)))
      return fail("Each input needs a label and a bounded text value.");
    declared_inputs.insert(input.id);
  }

  std::map<std::string_view, std::string_view> source_kinds;
  for (const auto& resource : contract.resources) {
    if (!is_bounded_text(resource.value, kMaxResourceBytes))
      return fail("Resource content is too large or contains a null character.");
    if (resource.kind == "text") {
      // Every reference must name a declared input; bind_plan relies on this when it looks the
      // names up.
      auto names = HALVO_TRY(scan_template(resource.value));
      for (auto name : names)
        if (!declared_inputs.contains(name))
          return fail(fmt::format("Resource {} references unknown input {}.", resource.id, name));
    } else if (resource.kind == "web") {
      HALVO_TRY_STATUS(check_web_value(resource.value));
    } else if (resource.kind == "application") {
      HALVO_TRY_STATUS(check_application_target(resource.value, application_effects_unsupported));
    } else {
      return fail("Choose a text, web or application resource provider.");
    }
    source_kinds.emplace(resource.id, resource.kind);
  }

  std::map<std::string_view, std::string_view> results;
  std::set<std::pair<std::string_view, std::string_view>> required;
  // Order matters: an action's result is registered only after its own source was looked up, so an
  // action cannot refer to itself or to a later one, and cycles cannot arise.
  for (const auto& action : contract.actions) {
    CapabilityRow row = HALVO_TRY(capability_provider(action.capability));
    auto source = source_kinds.find(action.source);
    if (source == source_kinds.end() || source->second != row.source_kind)
      return fail(fmt::format("Action {} needs an earlier {} resource or output.", action.id, row.source_kind));
    // The permissions needed are derived from the actions. Several note actions yield a single
    // entry, since the scope is the same; text.compose needs none.
    if (action.capability == "note.create") required.emplace("note.create", kNotesResource);
    if (action.capability == "web.open" || action.capability == "application.open")
      required.emplace(action.capability, action.source);
    // Only text can feed a later action; the result of a note or an opened resource cannot be a
    // source.
    if (row.output_kind == "text") source_kinds.emplace(action.id, "text");
    results.emplace(action.id, row.output_kind);
  }

  {
    std::set<std::pair<std::string_view, std::string_view>> declared;
    bool ok = true;
    for (const auto& p : contract.permissions) ok = ok && declared.emplace(p.capability, p.resource).second;
    // The sets must be equal, so a surplus permission is refused just like a missing one. For a
    // web.open on source "site", exactly the pair "web.open" and "site" has to be declared.
    if (!ok || declared != required) return fail("Permissions must match the actions and their exact resource scopes.");
  }

  for (const auto& output : contract.outputs) {
    auto result = results.find(output.action);
    if (result == results.end() || result->second != output.kind)
      return fail(fmt::format("Output {} must match an action's actual result type.", output.id));
  }
  return {};
}

Result<Plan> bind_plan(const Request& request) {
  const Skill& contract = request.contract;
  // Must run first, as the lookups below use at() and skip the syntax checks on templates. With
  // true passed here, a contract with an application resource does not get past this line.
  HALVO_TRY_STATUS(validate_contract(contract, true));
  std::set<std::string_view> declared;
  for (const auto& input : contract.inputs) declared.insert(input.id);
  for (const auto& [key, value] : request.inputs)
    if (!declared.contains(key)) return fail("An input was supplied that this skill does not declare.");

  std::map<std::string_view, std::string_view> bound;
  for (const auto& input : contract.inputs) {
    std::string_view value;
    // A supplied value wins over the default even when it is empty; an input with neither stops
    // the binding.
    if (auto supplied = request.inputs.find(input.id); supplied != request.inputs.end())
      value = supplied->second;
    else if (input.default_value)
      value = *input.default_value;
    else
      return fail(fmt::format("Provide {}.", input.label));
    if (!is_bounded_text(value, kMaxInputBytes))
      return fail("An input exceeds its 8 KiB limit or contains a null character.");
    bound.emplace(input.id, value);
  }

  std::map<std::string_view, std::string> resolved;
  for (const auto& resource : contract.resources) {
    if (resource.kind != "text") {
      resolved.emplace(resource.id, resource.value);
      continue;
    }
    std::string composed;
    std::string_view rest = resource.value;
    // For "Hi ${who}!" with who set to "Ann", this appends "Hi " and "Ann", and "!" follows after
    // the loop. Inserted values are not scanned again, so "${x}" inside an input stays literal
    // text.
    for (;;) {
      std::size_t open = rest.find("${");
      if (open == std::string_view::npos) break;
      composed.append(rest.substr(0, open));
      std::string_view after = rest.substr(open + 2);
      std::size_t close = after.find('}');
      composed.append(bound.at(after.substr(0, close)));
      rest = after.substr(close + 1);
      // Checked on each round to stop growth early: a 131,072-byte template made of "${a}" holds
      // 32,768 references, which at 8,192 bytes each would come to 256 MiB.
      if (composed.size() > kMaxResourceBytes) return fail("The composed output is too large.");
    }
    composed.append(rest);
    if (composed.size() > kMaxResourceBytes) return fail("The composed output is too large.");
    resolved.emplace(resource.id, std::move(composed));
  }

  Plan plan;
  for (const auto& action : contract.actions) {
    CapabilityRow row = HALVO_TRY(capability_provider(action.capability));
    std::string value = resolved.at(action.source);
    // Can only be judged after substitution, since a template that is a single reference is blank
    // when its input is.
    if (action.capability == "note.create" && trim_white_space(value).empty())
      return fail("A note action needs nonempty text.");
    // Stores a copy for later actions, and has to happen before the next line moves the value
    // away.
    if (row.output_kind == "text") resolved.insert_or_assign(action.id, value);
    plan.steps.push_back(Step{action.id, action.capability, action.source, std::move(value), std::string(row.output_kind)});
  }
  std::size_t total = 0;
  // Repeated text counts once per step. Two steps of 131,072 bytes reach the limit exactly and
  // pass; one byte more in a third step fails.
  for (const auto& step : plan.steps) total += step.value.size();
  if (total > kMaxCombinedOutputBytes) return fail("The combined execution output exceeds 256 KiB.");

  // The first digest covers the canonical texts themselves, joined as one array: the contract,
  // the supplied inputs and the bound steps.
  const std::string skill_text = canonical_skill(contract);
  // Only supplied inputs go in, not defaults. Supplying a value equal to the default therefore
  // gives a different digest from leaving it out, though the steps are the same.
  const std::string inputs_text = encode_or_empty([&](json::Writer& w) { json::Map<json::Text>::write(w, request.inputs); });
  bool printed = !skill_text.empty() && !inputs_text.empty();
  // The shape is [contract,inputs,[step,step]]. Any change to these bytes, even a space or the
  // member order, changes the digests, and plans reviewed before it no longer match.
  std::string fingerprint = "[" + skill_text + "," + inputs_text + ",[";
  for (std::size_t i = 0; i < plan.steps.size(); ++i) {
    const std::string step_text = canonical_step(plan.steps[i]);
    // Remembers a failed print, so that a fingerprint with a hole in it is not hashed.
    printed = printed && !step_text.empty();
    if (i > 0) fingerprint += ",";
    fingerprint += step_text;
  }
  fingerprint += "]]";
  std::string first = printed ? sha256_hex(fingerprint) : std::string();
  if (first.empty()) return fail("Cannot fingerprint this plan.");
  // Without a name the first digest is the plan's digest. With one, the array of first digest and
  // name is hashed again, so renaming a skill calls for a new preview.
  if (request.name.empty()) {
    plan.digest = std::move(first);
  } else {
    std::string named = encode_or_empty([&](json::Writer& w) {
      w.begin_array();
      w.string(first);
      w.string(request.name);
      w.end_array();
    });
    plan.digest = named.empty() ? std::string() : sha256_hex(named);
    if (plan.digest.empty()) return fail("Cannot bind the skill name.");
  }
  // Not hashed separately, because both are part of the contract text in the fingerprint.
  plan.permissions = contract.permissions;
  plan.outputs = contract.outputs;
  return plan;
}

Result<std::string> handle_request_text(std::string_view text) {
  Request request = HALVO_TRY(parse_request(text));
  if (!name_is_acceptable(request.name)) return fail("Use a skill name between 1 and 80 characters.");
  if (request.operation == "validate") {
    // Checks the contract alone: supplied inputs are not compared with the declared ones, and a
    // missing value goes unnoticed until a preview.
    HALVO_TRY_STATUS(validate_contract(request.contract, true));
    return std::string(R"({"valid":true})");
  }
  if (request.operation == "preview") return plan_reply(HALVO_TRY(bind_plan(request)));
  // Gives the same reply as a preview, but only if the request carries the matching digest.
  // Nothing is executed here; the host carries out the steps and reports through "advance".
  if (request.operation == "run") return plan_reply(HALVO_TRY(bind_reviewed(request)));
  if (request.operation == "advance") return advance_reply(request);
  return fail("Unknown skill lifecycle operation.");
}

Result<json::Value> handle_request(std::string_view text) {
  std::string reply = HALVO_TRY(handle_request_text(text));
  return parse_reply(std::move(reply));
}

std::string skill_contract_reply(const char* request) noexcept {
  try {
    if (!request) return error_reply("Enter a skill contract.");
    std::string_view text(request, std::strlen(request));
    // Comes before parsing because later steps, such as decode_at, assume valid UTF-8.
    if (!is_valid_utf8(text)) return error_reply("Invalid skill text.");
    auto reply = handle_request_text(text);
    if (!reply) return error_reply(reply.error().message);
    if (reply->empty()) return error_reply("The skill could not be prepared.");
    return std::move(*reply);
  } catch (...) {
    // Building this string may itself run out of memory, and an exception leaving a noexcept
    // function would end the program. The empty string is the last resort, and
    // halvo_skill_contract replaces it with its fallback.
    try {
      return R"({"error":"The skill could not be prepared."})";
    } catch (...) {
      return {};
    }
  }
}

}  // namespace halvo::plugins

// The returned text comes from malloc and belongs to the caller, who must release it with free.
// Exceptions are caught inside, so none crosses the C boundary. A null result is possible only
// when even the fallback cannot be allocated.
extern "C" __attribute__((visibility("default"))) char* halvo_skill_contract(const char* request) {
  static constexpr char kFallback[] = R"({"error":"The skill could not be prepared."})";
  char* out = nullptr;
  try {
    std::string reply = halvo::plugins::skill_contract_reply(request);
    if (!reply.empty()) {
      out = static_cast<char*>(std::malloc(reply.size() + 1));
      // The extra byte copies the terminating null that std::string keeps behind its data.
      if (out) std::memcpy(out, reply.data(), reply.size() + 1);
    }
  } catch (...) {
    std::free(out);
    out = nullptr;
  }
  if (!out) {
    // Only an allocator that cannot give these few bytes leaves the caller without a text.
    out = static_cast<char*>(std::malloc(sizeof kFallback));
    if (out) std::memcpy(out, kFallback, sizeof kFallback);
  }
  return out;
}
