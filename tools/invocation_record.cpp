/*
 * Decodes tool requests and reads actions, whose kind may come as a number from 0 to 3 as well as
 * by name.
 */
#include "tools/invocation.h"

namespace halvo::tools {

namespace invocation {

bool ActionKind::read(json::Reader& r, Action& out) {
  int c = r.peek();
  if (c != '{' && c != '[') return json::DefaultKind<Action>::read(r, out);
  Tree tree;
  // Duplicate keys are refused here because the tree is written out and decoded again, and a tree
  // would keep just one of the two values.
  if (!read_tree(r, tree, true)) return false;
  static constexpr std::string_view kNames[] = {"list", "save", "reveal", "remove"};
  auto name_of = [](const Tree& kind) -> std::optional<Tree> {
    // `{"kind":1}` becomes `{"kind":"save"}` and `[1]` becomes `["save"]`; 4, -1 and 1.0 are left
    // as they are for the decoder.
    if (kind.is_number() && kind.number().kind == json::Number::Kind::unsigned_integer && kind.number().u < 4)
      return Tree(kNames[kind.number().u]);
    return std::nullopt;
  };
  if (tree.is_object()) {
    if (const Tree* kind = tree.find("kind"))
      if (auto name = name_of(*kind)) tree.set("kind", *name);
  } else if (!tree.as_array().empty()) {
    if (auto name = name_of(tree.as_array().front())) tree.as_array().front() = *name;
  }
  auto text = write_compact(tree);
  if (!text) return r.fail("invalid action");
  auto action = json::decode<Action>(*text);
  if (!action) return r.fail(action.error().message);
  out = std::move(*action);
  return true;
}

void ActionKind::write(json::Writer& w, const Action& action) { json::DefaultKind<Action>::write(w, action); }

}  // namespace invocation

Result<Invocation> read_invocation(std::string_view request) { return json::decode<Invocation>(request); }

}  // namespace halvo::tools
