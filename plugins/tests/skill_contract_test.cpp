/*
 * Checks the path of a skill contract from request text to reply: decoding, validation, binding of
 * inputs into a plan, the digest of that plan, and the run and advance operations that accept a
 * receipt only for a plan with the reviewed digest. Most tests are tables in which each row has
 * one expected message, so they fix the order of the rules as well as the rules themselves. The
 * golden digests link the parts: a preview must produce them, and the lifecycle tests send one
 * back as the reviewed digest.
 */
#include "plugins/skill_contract.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace halvo::plugins {
namespace {
namespace skill_contract_test {

// A valid contract: one text resource composed into a note, then published.
Skill note_skill() {
  Skill s;
  s.version = 1;
  s.inputs = {{"topic", "Project", std::string("Project")}};
  s.resources = {{"template", "text", "# ${topic}\n\n- [ ] Next step"}, {"site", "web", "https://example.org/a"}};
  // An action may only read what stands before it, so compose has to come ahead of create. The web
  // action reads the site resource directly.
  s.actions = {{"compose", "text.compose", "template"}, {"create", "note.create", "compose"}, {"open", "web.open", "site"}};
  // Composing text needs no permission. A note is scoped to workspace.notes, a web action to the
  // id of the resource it opens.
  s.permissions = {{"note.create", "workspace.notes"}, {"web.open", "site"}};
  s.outputs = {{"document", "create", "note"}};
  return s;
}

// With the flag at its default of true, application resources are refused on any path.
std::string message_of(const Skill& s, bool unsupported = true) {
  auto r = validate_contract(s, unsupported);
  return r ? std::string("ok") : r.error().message;
}

// Each row makes one change to a valid contract. Rows that break two rules at once show which of
// them is checked first.
TEST(ValidateContractTest, FirstFailingRuleDecides) {
  struct Case {
    const char* what;
    std::function<void(Skill&)> change;
    const char* message;
  };
  // The rows keep only pointers into these strings, so they are named constants that outlive the
  // table and not temporaries.
  const std::string shape = "Use skill contract version 1 with 1–32 resources, actions and outputs.";
  // Resources and actions share one set of names, since an action's source may refer to either.
  // Inputs and outputs have sets of their own, so an output may be called create like its action.
  // The longest identifier is 40 bytes.
  const std::string ids = "Use unique lowercase identifiers (letters, digits, - or _).";
  // A label of nothing but white space counts as empty, U+3000 included, and control characters
  // such as a tab are refused. The bounds are in bytes: 160 for a label, 8192 for a default.
  const std::string label = "Each input needs a label and a bounded text value.";
  // Values that parse as an address but break the policy get this message; text that does not
  // parse gets another. The spelling counts: localhost passes with a port, but not in capitals or
  // with a colon and no digits, though a URL parser would accept both forms.
  const std::string https = "Web resources require HTTPS, or HTTP on localhost, without credentials.";
  // The permissions must be exactly those the actions need, each listed once. Their order is free,
  // but a missing, repeated or differently scoped one is refused.
  const std::string perms = "Permissions must match the actions and their exact resource scopes.";
  // Replaces the address of the site resource, the second in the list.
  auto web = [](std::string v) { return [v](Skill& s) { s.resources[1].value = v; }; };
  // Reference syntax is checked from left to right over the whole template before any name is
  // looked up. So an unknown name followed by an unclosed reference reports the missing brace,
  // while a malformed reference ahead of it is reported first. A dollar sign without a brace is
  // plain text. The row in which an input takes the name template also rewrites the reference, as
  // topic would otherwise be unknown. For notes, a web resource, a later compose and another note
  // are all refused as sources.
  const Case cases[] = {
      {"valid", [](Skill&) {}, "ok"},
      {"version 0 beats every later rule", [](Skill& s) { s.version = 0, s.inputs[0].id = "BAD"; }, shape.c_str()},
      {"version 2", [](Skill& s) { s.version = 2; }, shape.c_str()},
      {"33 inputs", [](Skill& s) { s.inputs.assign(33, s.inputs[0]); }, shape.c_str()},
      {"33 permissions", [](Skill& s) { s.permissions.assign(33, s.permissions[0]); }, shape.c_str()},
      {"no outputs", [](Skill& s) { s.outputs.clear(); }, shape.c_str()},
      {"input and resource share an id", [](Skill& s) { s.inputs[0].id = "template", s.resources[0].value = "${template}"; }, "ok"},
      {"resource and action share an id", [](Skill& s) { s.actions[0].id = "template"; }, ids.c_str()},
      {"41-byte id", [](Skill& s) { s.outputs[0].id = std::string(41, 'a'); }, ids.c_str()},
      {"capital in id", [](Skill& s) { s.outputs[0].id = "Doc"; }, ids.c_str()},
      {"output named after its action", [](Skill& s) { s.outputs[0].id = "create"; }, "ok"},
      {"label of spaces", [](Skill& s) { s.inputs[0].label = "  \u3000"; }, label.c_str()},
      {"label with a tab", [](Skill& s) { s.inputs[0].label = "a\tb"; }, label.c_str()},
      {"label of 161 bytes", [](Skill& s) { s.inputs[0].label = std::string(161, 'a'); }, label.c_str()},
      {"label of 160 bytes", [](Skill& s) { s.inputs[0].label = std::string(160, 'a'); }, "ok"},
      {"default of 8193 bytes", [](Skill& s) { s.inputs[0].default_value = std::string(8193, 'a'); }, label.c_str()},
      {"default of 8192 bytes", [](Skill& s) { s.inputs[0].default_value = std::string(8192, 'a'); }, "ok"},
      {"NUL in a resource", [](Skill& s) { s.resources[0].value = std::string("a\0b", 3); }, "Resource content is too large or contains a null character."},
      {"unclosed reference", [](Skill& s) { s.resources[0].value = "${topic"; }, "An input reference is missing its closing brace."},
      {"empty reference", [](Skill& s) { s.resources[0].value = "${}"; }, "Use ${input-id} to reference an input."},
      {"spaced reference", [](Skill& s) { s.resources[0].value = "${ topic }"; }, "Use ${input-id} to reference an input."},
      {"malformed before unclosed", [](Skill& s) { s.resources[0].value = "${Topic} ${topic"; }, "Use ${input-id} to reference an input."},
      {"unknown before unclosed: syntax first", [](Skill& s) { s.resources[0].value = "${nope} ${topic"; }, "An input reference is missing its closing brace."},
      {"unknown second reference", [](Skill& s) { s.resources[0].value = "${topic}${nope}"; }, "Resource template references unknown input nope."},
      {"literal dollar and braces", [](Skill& s) { s.resources[0].value = "$5 {word} }"; }, "ok"},
      {"4097-byte web value is too large before parsing", web(std::string(4097, ' ')), "Web resource is too large."},
      {"not a URL", web("not a url"), "Enter an HTTPS or numeric-loopback web resource."},
      {"http localhost with port", web("http://localhost:8080/x"), "ok"},
      {"http 127.0.0.1", web("http://127.0.0.1/"), "ok"},
      {"http [::1] with port", web("http://[::1]:3000"), "ok"},
      {"localhost colon without digits", web("http://localhost:/"), https.c_str()},
      {"LOCALHOST", web("http://LOCALHOST/"), https.c_str()},
      {"private address", web("http://192.168.1.2/"), https.c_str()},
      {"ftp", web("ftp://example.org/"), https.c_str()},
      {"user name", web("https://me@example.org/"), https.c_str()},
      {"password", web("https://:pw@example.org/"), https.c_str()},
      {"template in a web address", web("https://example.org/${topic}"), "Web addresses are fixed resources, not input templates."},
      {"kind Text", [](Skill& s) { s.resources[0].kind = "Text"; }, "Choose a text, web or application resource provider."},
      {"application with the flag set",
       [](Skill& s) { s.resources.push_back({"app", "application", "/usr/share/applications/a.desktop"}); },
       "Application effects are unsupported on this platform; note, web and text skills remain available."},
      {"unknown capability", [](Skill& s) { s.actions[0].capability = "Text.compose"; }, "This capability has no installed provider."},
      {"note from a web resource", [](Skill& s) { s.actions[1].source = "site"; }, "Action create needs an earlier text resource or output."},
      {"note from a later compose",
       [](Skill& s) { std::swap(s.actions[0], s.actions[1]); },
       "Action create needs an earlier text resource or output."},
      {"note from a note", [](Skill& s) { s.actions[2] = {"again", "note.create", "create"}; }, "Action again needs an earlier text resource or output."},
      {"missing permission", [](Skill& s) { s.permissions.pop_back(); }, perms.c_str()},
      {"repeated permission", [](Skill& s) { s.permissions.push_back(s.permissions[0]); }, perms.c_str()},
      {"web permission on another scope", [](Skill& s) { s.permissions[1].resource = "template"; }, perms.c_str()},
      {"reordered permissions", [](Skill& s) { std::swap(s.permissions[0], s.permissions[1]); }, "ok"},
      {"output of the wrong kind", [](Skill& s) { s.outputs[0].kind = "text"; }, "Output document must match an action's actual result type."},
      {"output of an unknown action", [](Skill& s) { s.outputs[0].action = "nope"; }, "Output document must match an action's actual result type."},
  };
  for (const auto& c : cases) {
    // A fresh contract for each row, so that changes do not add up.
    Skill s = note_skill();
    c.change(s);
    EXPECT_EQ(message_of(s), c.message) << c.what;
  }
}

// With the flag clear the path itself is judged. Doubled slashes, single dots and a trailing slash
// are tolerated, a double dot is not. The extension must be in lower case and follow a name, so a
// file called just .desktop fails.
TEST(HostActionsTest, ApplicationTargetsWithTheFlagClear) {
  const std::string bad =
      "Application resources must name an absolute application path without traversal or control characters.";
  struct Case {
    const char* target;
    bool ok;
  } cases[] = {
      {"/usr/share/applications/a.desktop", true}, {"/Applications/Mail.app/", true}, {"/a//./b.desktop", true},
      {"a.desktop", false}, {"/a/../b.desktop", false}, {"/a/b.DESKTOP", false}, {"/a/b.sh", false},
      {"/a/b", false}, {"/a/.desktop", false}, {"/a/b\t.desktop", false}, {"", false},
  };
  for (const auto& c : cases) {
    auto r = check_application_target(c.target, false);
    EXPECT_EQ(r.has_value(), c.ok) << c.target;
    if (!r) {
      EXPECT_EQ(r.error().message, bad);
    }
  }
  // Only length and character set matter: 40 dashes are a valid identifier, a name with an
  // accented letter is not.
  EXPECT_TRUE(is_contract_identifier(std::string(40, '-')));
  EXPECT_FALSE(is_contract_identifier("caf\u00e9"));
  // Capability names are compared exactly; a trailing space is enough to find no provider.
  EXPECT_FALSE(capability_provider("note.create "));
}

// Hand-made golden digests: printf '%s' '<canonical text>' | sha256sum
constexpr const char* kSimpleContract =
    R"({"version":1,"inputs":[],"resources":[{"id":"t","kind":"text","value":"hi"}],"actions":[{"id":"c","capability":"text.compose","source":"t"}],"permissions":[],"outputs":[{"id":"o","action":"c","kind":"text"}]})";
// If one of these digests changes, the canonical text has changed, and a digest reviewed before
// that no longer matches at run time.
constexpr const char* kSimpleDigest = "7502590fffb5282bf9037eb3567874d5b86c330b831939ebac8767f07915267a";
constexpr const char* kSimpleNamedDigest = "29315e81ca4f385d3c1e003343ea4e63c85f2e73949faa5a50759061aed891f1";
constexpr const char* kChecklistContract =
    R"({"version":1,"inputs":[{"id":"topic","label":"Project","defaultValue":"Project"}],"resources":[{"id":"template","kind":"text","value":"# ${topic}\n\n- [ ] Next step"}],"actions":[{"id":"create","capability":"note.create","source":"template"}],"permissions":[{"capability":"note.create","resource":"workspace.notes"}],"outputs":[{"id":"document","action":"create","kind":"note"}]})";
// Belongs to the topic Roof and a request without a name. The lifecycle tests send it as their
// reviewed digest, so they depend on both.
constexpr const char* kChecklistRoofDigest = "5be3b64dd25aa99f91413672330a43f2e00b63059e1126db6c54a73be46010ff";

// Failures come back as text in place of a digest. They never equal a golden value, but two equal
// failures would compare as equal.
std::string digest_of(const std::string& request) {
  auto reply = handle_request(request);
  if (!reply) return "error: " + reply.error().message;
  auto plan = read_plan(*reply);
  return plan ? plan->digest : "unreadable";
}

// Rest is pasted in after the contract, so it must be empty or start with a comma.
std::string preview(const std::string& contract, const std::string& rest = "") {
  return R"({"operation":"preview","contract":)" + contract + rest + "}";
}

TEST(PlanDigestTest, GoldenDigestsAndWhatChangesThem) {
  EXPECT_EQ(digest_of(preview(kSimpleContract)), kSimpleDigest);
  EXPECT_EQ(digest_of(preview(kSimpleContract, R"(,"name":"")")), kSimpleDigest);  // empty name: the first digest
  // A name that is not empty becomes part of the digest.
  EXPECT_EQ(digest_of(preview(kSimpleContract, R"(,"name":"Daily")")), kSimpleNamedDigest);
  EXPECT_EQ(digest_of(preview(kChecklistContract, R"(,"inputs":{"topic":"Roof"})")), kChecklistRoofDigest);

  // Member order and white space do not matter; the positional form is the same record.
  const std::string reordered =
      R"({ "outputs" : [ {"kind":"text","action":"c","id":"o"} ], "actions":[{"source":"t","id":"c","capability":"text.compose"}],
          "resources":[["t","text","hi"]], "version":1 })";
  // The reordered text also leaves out inputs and permissions, so a missing list and an empty one
  // give the same digest.
  EXPECT_EQ(digest_of(preview(reordered)), kSimpleDigest);

  // Supplying the default value by hand binds the same text as leaving the input out, yet the
  // digest differs: what was supplied counts, not only the result.
  const std::string with_default = digest_of(preview(kChecklistContract, R"(,"inputs":{"topic":"Project"})"));
  const std::string without = digest_of(preview(kChecklistContract));
  // An error text would also differ from the other digest, so the length shows that a real digest
  // is being compared.
  EXPECT_EQ(with_default.size(), 64u);
  EXPECT_NE(with_default, without);
  // A trailing space in the name must not give the digest of the name without it.
  EXPECT_NE(digest_of(preview(kSimpleContract, R"(,"name":"Daily ")")), kSimpleNamedDigest);

  auto parsed = parse_skill(kSimpleContract);
  ASSERT_TRUE(parsed);
  Skill two = *parsed;
  two.resources.push_back({"u", "text", "there"});
  // The new action reads its own resource and not the first action's result, so both orders are
  // valid contracts and only the order differs.
  two.actions.push_back({"d", "text.compose", "u"});
  Skill swapped = two;
  std::swap(swapped.actions[0], swapped.actions[1]);
  EXPECT_NE(digest_of(preview(canonical_skill(two))), digest_of(preview(canonical_skill(swapped))));
}

TEST(PlanBindingTest, BindingRulesInOrder) {
  struct Case {
    const char* what;
    std::string request;
    std::string expected;  // a message, or the value of the last step
  };
  // Looks at the last step because in these contracts it carries the text that reaches the note or
  // the final compose. A refused request returns its message instead, so one column can hold both.
  auto value_of = [](const std::string& request) -> std::string {
    auto reply = handle_request(request);
    if (!reply) return reply.error().message;
    auto plan = read_plan(*reply);
    return plan ? plan->steps.back().value : "unreadable";
  };
  const std::string checklist = kChecklistContract;
  auto with_template = [&](const std::string& value) {
    std::string c = checklist;
    // 29 is the length of the template as written in JSON, where each line break takes two
    // characters: 10 for the heading, 4 for the two breaks and 15 for the task. The new value must
    // be JSON-escaped as well.
    c.replace(c.find(R"(# ${topic}\n\n- [ ] Next step)"), 29, value);
    return c;
  };
  // The missing input is named by its label, not its id. References are replaced in a single pass,
  // so a value that itself reads ${topic} stays as it is. The blank row shows that emptiness is
  // judged after binding and that white space does not count as text. In the last row two values
  // of 8192 bytes and 114,689 letters make 131,073 bytes, one over the limit, although the
  // template alone is well below it.
  const Case cases[] = {
      {"default", preview(checklist), "# Project\n\n- [ ] Next step"},
      {"supplied", preview(checklist, R"(,"inputs":{"topic":"Roof"})"), "# Roof\n\n- [ ] Next step"},
      {"later duplicate key wins", preview(checklist, R"(,"inputs":{"topic":"1","topic":"2"})"), "# 2\n\n- [ ] Next step"},
      {"undeclared key", preview(checklist, R"(,"inputs":{"zzz":"1"})"), "An input was supplied that this skill does not declare."},
      {"missing input", preview(R"({"version":1,"inputs":[["topic","Project"]],"resources":[["template","text","${topic}"]],"actions":[["create","note.create","template"]],"permissions":[["note.create","workspace.notes"]],"outputs":[["document","create","note"]]})"),
       "Provide Project."},
      {"8193-byte input", preview(checklist, R"(,"inputs":{"topic":")" + std::string(8193, 'a') + "\"}"),
       "An input exceeds its 8 KiB limit or contains a null character."},
      {"NUL input", preview(checklist, R"(,"inputs":{"topic":"a\u0000"})"), "An input exceeds its 8 KiB limit or contains a null character."},
      {"value not substituted twice", preview(with_template("${topic}${topic}"), R"(,"inputs":{"topic":"${topic}"})"), "${topic}${topic}"},
      {"blank note", preview(with_template(R"( \n ${topic})"), R"(,"inputs":{"topic":""})"), "A note action needs nonempty text."},
      {"composed too large", preview(with_template("${topic}${topic}" + std::string(131072 - 16384 + 1, 'x')),
                                     R"(,"inputs":{"topic":")" + std::string(8192, 'a') + "\"}"),
       "The composed output is too large."},
  };
  for (const auto& c : cases) EXPECT_EQ(value_of(c.request), c.expected) << c.what;

  // 131,072 composed bytes pass; three steps carrying them exceed the combined bound.
  const std::string big(131072, 'x');
  const std::string two_steps = R"({"version":1,"resources":[["t","text",")" + big +
                                R"("]],"actions":[["c","text.compose","t"],["n","note.create","c"]],"permissions":[["note.create","workspace.notes"]],"outputs":[["o","n","note"]]})";
  // Two steps of 131,072 bytes add up to 262,144, exactly 256 KiB, so the combined limit itself is
  // still allowed.
  EXPECT_EQ(value_of(preview(two_steps)), big);
  std::string three_steps = two_steps;
  // The replaced action is 23 characters long. The extra compose step passes the same text on,
  // which makes three times 131,072 bytes and goes over the limit.
  three_steps.replace(three_steps.find(R"(["n","note.create","c"])"), 23, R"(["d","text.compose","c"],["n","note.create","d"])");
  EXPECT_EQ(value_of(preview(three_steps)), "The combined execution output exceeds 256 KiB.");
}

// Works on the reply as text, so member order and null members are compared too. The prefix keeps
// an error apart from a JSON reply.
std::string reply_of(const std::string& request) {
  auto reply = handle_request_text(request);
  return reply ? *reply : "error: " + reply.error().message;
}

TEST(LifecycleTest, RunAndAdvanceCheckTheReviewedPlan) {
  const std::string checklist = kChecklistContract;
  const std::string digest = kChecklistRoofDigest;
  // Contract and topic stay the same in every request, so the reviewed digest fits unless rest
  // adds something that changes the plan.
  auto request = [&](const char* op, const std::string& rest) {
    return std::string(R"({"operation":")") + op + R"(","contract":)" + checklist + R"(,"inputs":{"topic":"Roof"})" + rest + "}";
  };
  const std::string preview_first = "error: Preview the current inputs and permissions before running this skill.";
  // A missing digest, a null one and one made without the name all end in the same refusal.
  EXPECT_EQ(reply_of(request("run", "")), preview_first);
  EXPECT_EQ(reply_of(request("run", R"(,"reviewedDigest":null)")), preview_first);
  EXPECT_EQ(reply_of(request("run", R"(,"reviewedDigest":")" + digest + R"(","name":"x")")), preview_first);
  // Run does not look at the receipt: with the right digest, nonsense in completed still gives the
  // same reply as a preview.
  EXPECT_EQ(reply_of(request("run", R"(,"reviewedDigest":")" + digest + R"(","completed":[["x","y","z","w"]])")),
            reply_of(request("preview", "")));

  // Completed goes between the brackets as it is: nothing, or records separated by commas.
  auto advance = [&](const std::string& completed) {
    return reply_of(request("advance", R"(,"reviewedDigest":")" + digest + R"(","completed":[)" + completed + "]"));
  };
  // Without a receipt the plan stands at its first step. The next member carries the bound text,
  // so the host has no need to substitute anything.
  EXPECT_EQ(advance(""),
            R"({"done":false,"next":{"id":"create","capability":"note.create","source":"template","value":"# Roof\n\n- [ ] Next step","outputKind":"note"},"completed":[],"outputs":[]})");
  // An output takes its state and value from its action. The message left out of the record comes
  // back as null.
  EXPECT_EQ(advance(R"({"id":"create","kind":"note","state":"completed","value":"/tmp/n.md"})"),
            R"({"done":true,"next":null,"completed":[{"id":"create","kind":"note","state":"completed","value":"/tmp/n.md","message":null}],"outputs":[{"id":"document","kind":"note","state":"completed","value":"/tmp/n.md"}]})");
  // The receipt is compared with the plan step by step. A second record has no step to match, and
  // a wrong kind or a message over 1024 characters does not fit the plan. A failed record must
  // have an empty value, and a note can only be completed or failed. The last path is a slash and
  // 4096 letters, 4097 bytes, one too many.
  struct Case {
    std::string completed;
    const char* message;
  } cases[] = {
      {R"(["create","note","completed","/a"],["x","note","completed","/b"])", "The execution receipt contains unknown actions."},
      {R"(["create","text","completed","/a"])", "The execution receipt does not match its reviewed plan."},
      {R"(["create","note","completed","/a",")" + std::string(1025, 'm') + "\"]", "The execution receipt does not match its reviewed plan."},
      {R"(["create","note","failed","/a"])", "A failed action cannot have later actions or a successful output."},
      {R"(["create","note","requested","/a"])", "The provider returned an unexpected execution state."},
      {R"(["create","note","completed","n.md"])", "The note provider must return its saved absolute path."},
      {R"(["create","note","completed","/)" + std::string(4096, 'a') + "\"]", "The note provider must return its saved absolute path."},
  };
  for (const auto& c : cases) EXPECT_EQ(advance(c.completed), std::string("error: ") + c.message) << c.completed;
  // The largest values that still pass: a path of 4096 bytes and a message of 1024. The first 12
  // characters of the reply are enough to show that the run is done.
  EXPECT_EQ(advance(R"(["create","note","completed","/)" + std::string(4095, 'a') + R"(",")" + std::string(1024, 'm') + "\"]")
                .substr(0, 12),
            R"({"done":true)");
  // A failure also ends the run, but with no outputs.
  EXPECT_EQ(advance(R"(["create","note","failed",""])"),
            R"({"done":true,"next":null,"completed":[{"id":"create","kind":"note","state":"failed","value":"","message":null}],"outputs":[]})");
}

// Text steps are carried out by the lifecycle, while a web step is handed to the host with the
// address from the plan.
TEST(LifecycleTest, WebStepsAreRequestedWithTheirReviewedAddress) {
  const std::string contract =
      R"({"version":1,"resources":[["t","text","a"],["site","web","https://example.org/"]],"actions":[["c","text.compose","t"],["d","text.compose","c"],["open","web.open","site"]],"permissions":[["web.open","site"]],"outputs":[["page","open","web"],["text","d","text"]]})";
  auto base = std::string(R"({"operation":"preview","contract":)") + contract + "}";
  const std::string digest = digest_of(base);
  auto advance = [&](const std::string& completed) {
    return reply_of(std::string(R"({"operation":"advance","contract":)") + contract + R"(,"reviewedDigest":")" + digest +
                    R"(","completed":[)" + completed + "]}");
  };
  // The receipt is empty, yet the first action offered is open, because both compose steps ahead
  // of it need no host. Their output is already there with the value a, passed from the resource
  // through c to d.
  const std::string first = advance("");
  EXPECT_NE(first.find(R"("done":false,"next":{"id":"open")"), std::string::npos) << first;
  EXPECT_NE(first.find(R"("outputs":[{"id":"text","kind":"text","state":"completed","value":"a"}])"), std::string::npos) << first;
  // Ends with a comma because a record for the web step is added each time.
  const std::string done = R"(["c","text","completed","a"],["d","text","completed","a"],)";
  // A web step is reported as requested; completed, which suits a note, is refused here.
  EXPECT_EQ(advance(done + R"(["open","web","completed","https://example.org/"])"),
            "error: The provider returned an unexpected execution state.");
  // The address has to be the reviewed one to the letter; a longer path on the same host is
  // refused.
  EXPECT_EQ(advance(done + R"(["open","web","requested","https://example.org/x"])"),
            "error: The provider returned a result outside its reviewed resource.");
  EXPECT_NE(advance(done + R"(["open","web","requested","https://example.org/"])").find(R"("state":"requested")"),
            std::string::npos);
}

TEST(EntryTest, RequestRulesAndTheExportedFunction) {
  // The closing brace is left off so that each row can add members before it.
  const std::string validate = std::string(R"({"operation":"validate","contract":)") + kSimpleContract;
  // Every fault in the shape of a request gives one general message: unknown, null or repeated
  // members, trailing text and an empty string. The name has a message of its own. Its 80 are
  // characters, so the row with accented letters passes with more than 80 bytes, while a leading
  // space counts as a character and makes 81. The last Preview row has a bad name and an unknown
  // operation and reports the name, so that check comes first.
  struct Case {
    std::string request;
    const char* reply;
  } cases[] = {
      {validate + "}", R"({"valid":true})"},
      {"", R"({"error":"Invalid skill contract."})"},
      {validate + R"(,"extra":1})", R"({"error":"Invalid skill contract."})"},
      {validate + R"(,"inputs":null})", R"({"error":"Invalid skill contract."})"},
      {validate + R"(,"completed":null})", R"({"error":"Invalid skill contract."})"},
      {validate + R"(,"completed":[{"id":"a","kind":"b","state":"c","value":"d","x":1}]})", R"({"error":"Invalid skill contract."})"},
      {validate + R"(,"operation":"run"})", R"({"error":"Invalid skill contract."})"},
      {validate + "} x", R"({"error":"Invalid skill contract."})"},
      {validate + R"(,"name":")" + std::string(80, 'a') + "\"}", R"({"valid":true})"},
      {validate + R"(,"name":")" + std::string(80 / 2, 'a') + std::string(40, '\0').replace(0, 40, std::string(20, 'e')) + "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\"}", R"({"valid":true})"},
      {validate + R"(,"name":" )" + std::string(80, 'a') + "\"}", R"({"error":"Use a skill name between 1 and 80 characters."})"},
      {validate + R"(,"name":"   "})", R"({"error":"Use a skill name between 1 and 80 characters."})"},
      {validate + R"(,"name":"a\nb"})", R"({"error":"Use a skill name between 1 and 80 characters."})"},
      {R"({"operation":"Preview","contract":)" + std::string(kSimpleContract) + "}", R"({"error":"Unknown skill lifecycle operation."})"},
      {R"({"operation":"Preview","name":"\t","contract":)" + std::string(kSimpleContract) + "}", R"({"error":"Use a skill name between 1 and 80 characters."})"},
      {std::string(127, '[') + std::string(127, ']'), R"({"error":"Invalid skill contract."})"},
  };
  // Goes through a C string as the exported function does, so a request would end at its first NUL
  // byte.
  for (const auto& c : cases) EXPECT_EQ(skill_contract_reply(c.request.c_str()), c.reply) << c.request.substr(0, 200);

  EXPECT_EQ(skill_contract_reply(nullptr), R"({"error":"Enter a skill contract."})");
  EXPECT_EQ(skill_contract_reply("{\"operation\":\"\xff\"}"), R"({"error":"Invalid skill text."})");
  // Exactly 1,048,576 bytes are decoded; one more is refused unparsed.
  std::string padded = validate + "}";
  // The padding goes in before the closing brace and brings the request to exactly the limit while
  // it stays valid JSON.
  padded.insert(padded.size() - 1, std::string(kMaxRequestBytes - padded.size(), ' '));
  EXPECT_EQ(skill_contract_reply(padded.c_str()), R"({"valid":true})");
  // One more space changes nothing but the size, so the refusal below can only come from the
  // limit.
  padded.insert(padded.size() - 1, " ");
  EXPECT_EQ(skill_contract_reply(padded.c_str()), R"({"error":"Skill content is too large."})");
  // Error messages are escaped like any JSON string.
  EXPECT_EQ(skill_contract_reply((std::string(R"({"operation":"preview","contract":)") + kChecklistContract + R"(,"inputs":{"zz\"":"1"}})").c_str()),
            R"({"error":"An input was supplied that this skill does not declare."})");
}

TEST(DecoderTest, MessagesCarryTheirPositions) {
  // The column is where the reader stood when it noticed the fault: for an unknown or repeated
  // field, the closing quote of its name. For a short array the length is the index of the first
  // required field that is absent: [1] has a version, inputs may be left out, so resources at
  // index 2 is reported. When several fields are missing the first in declaration order is named,
  // version before outputs. 4294967296 is one more than a u32 can hold.
  struct Case {
    std::string text;
    const char* message;
  } cases[] = {
      {R"({"version":1,"inputs":[{"id":"a","label":"b","DefaultValue":null}]})",
       "unknown field `DefaultValue`, expected one of `id`, `label`, `defaultValue` at line 1 column 59"},
      {R"({"version":1,"permissions":[{"capabilty":"x"}]})", "unknown field `capabilty`, expected `capability` or `resource` at line 1 column 40"},
      {R"({"version":1,"version":1})", "duplicate field `version` at line 1 column 22"},
      {"[1]", "invalid length 2, expected struct Skill with 6 elements at line 1 column 3"},
      {"[1,[]]", "invalid length 2, expected struct Skill with 6 elements at line 1 column 6"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {R"({"version":1.0})", "invalid type: floating point `1.0`, expected u32 at line 1 column 14"},
      {R"({"version":"1"})", "invalid type: string \"1\", expected u32 at line 1 column 14"},
      {R"({"version":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 13"},
      {R"({"version":4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 21"},
      {R"({"version":1,"inputs":null})", "invalid type: null, expected a sequence at line 1 column 26"},
      {R"({"version":1,"resources":[],"actions":[]})", "missing field `outputs` at line 1 column 41"},
      {R"({"resources":[],"actions":[]})", "missing field `version` at line 1 column 29"},
      {R"({"version":1,"resources":[],"actions":[],"outputs":[]} x)", "trailing characters at line 1 column 56"},
      {"\"s\"", "invalid type: string \"s\", expected struct Skill at line 1 column 3"},
  };
  // Only the text is decoded here; the rules of validate_contract play no part in these messages.
  for (const auto& c : cases) {
    auto skill = parse_skill(c.text);
    ASSERT_FALSE(skill) << c.text;
    EXPECT_EQ(skill.error().message, c.message) << c.text;
  }
  // Version 0 decodes without complaint, since the allowed version is a matter for validation.
  // Inputs and permissions may be left out and are then empty.
  auto no_optional = parse_skill(R"({"version":0,"resources":[],"actions":[],"outputs":[]})");
  ASSERT_TRUE(no_optional);
  EXPECT_TRUE(no_optional->inputs.empty() && no_optional->permissions.empty());
}

TEST(DecoderTest, CompactWriterEscapes) {
  Skill s;
  s.version = 1;
  // Covers each way a character is written: a short escape for the tab, a numeric one for 0x01, a
  // backslash before the quote, and the accented letter, the slash and 0x7f unchanged. Another
  // choice of escapes would change the canonical text and with it the digests.
  s.resources = {{"t", "text", "a\tb\u00e9/\x7f\x01\""}};
  EXPECT_EQ(canonical_skill(s),
            "{\"version\":1,\"inputs\":[],\"resources\":[{\"id\":\"t\",\"kind\":\"text\",\"value\":\"a\\tb\u00e9/\x7f\\u0001\\\"\"}],"
            "\"actions\":[],\"permissions\":[],\"outputs\":[]}");
}

TEST(DecoderTest, PlanReaderSkipsUnknownMembersButRecordsDoNot) {
  auto reply = json::parse(
      R"({"plan":{"digest":"d","extra":1,"steps":[{"id":"a","capability":"b","source":"c","value":"v","outputKind":"text","more":2}],"permissions":[],"outputs":[]}})");
  ASSERT_TRUE(reply);
  auto plan = read_plan(*reply);
  ASSERT_TRUE(plan) << plan.error().message;
  // The unknown members of the plan and of its step are passed over and the known ones are still
  // read.
  EXPECT_EQ(plan->steps.at(0).value, "v");
  // The same kind of extra member inside a permission makes the whole plan unreadable, because
  // permissions use the strict record form of the contract.
  auto strict = json::parse(R"({"plan":{"digest":"d","steps":[],"permissions":[{"capability":"a","resource":"b","x":1}],"outputs":[]}})");
  ASSERT_TRUE(strict);
  EXPECT_FALSE(read_plan(*strict));
}

}  // namespace skill_contract_test
}  // namespace
}  // namespace halvo::plugins
