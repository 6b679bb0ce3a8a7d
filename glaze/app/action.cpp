/*
 * Collects the action registrations made at load time and turns them into a registry that looks
 * actions up by name, alias or type. Static constructors push nodes onto a lock-free list;
 * ActionRegistry::build later walks it from the head, calls each node's `produce` and inserts the
 * result, so the latest node submitted comes first. The maps hold string views, so the texts in a
 * registration must outlive the registry.
 */
#include "glaze/app/action.h"

#include <fmt/format.h>

#include "glaze/platform/fatal.h"

namespace glaze {

namespace {

std::atomic<ActionRegistrationNode*>& head() {
  // A function-local static is ready on first use, so a constructor in another source file can
  // register whatever order the files are initialised in.
  static std::atomic<ActionRegistrationNode*> value{nullptr};
  return value;
}

}  // namespace

void submit_action_registration(ActionRegistrationNode* node) {
  ActionRegistrationNode* current = head().load(std::memory_order_seq_cst);
  do {
    // A failed exchange loads the present head into `current`, so `next` has to be set again on
    // each try.
    node->next = current;
  } while (!head().compare_exchange_weak(current, node, std::memory_order_seq_cst, std::memory_order_seq_cst));
}

ActionRegistrationNode* action_registrations_head() { return head().load(std::memory_order_seq_cst); }

ActionRegistry ActionRegistry::build(const ActionRegistrationNode* node) {
  ActionRegistry registry;
  while (node != nullptr) {
    const ActionRegistrationNode* next = node->next;
    registry.insert(node->produce());
    node = next;
  }
  return registry;
}

void ActionRegistry::insert(const ActionRegistration& registration) {
  const std::string_view name = registration.name;
  if (builders_by_name_.contains(name))
    fatal(fmt::format(
        "Action with name `{}` already registered (might be registered in `#[action(deprecated_aliases = [...])]`.",
        name));
  ActionBuilder builder{registration.build, registration.json_schema};
  builders_by_name_.emplace(name, builder);
  // An alias shares the builder of its action and sits in the same map, so build_action accepts it
  // like the name, and a clash between an alias and an earlier name or alias stops the process.
  for (std::string_view alias : registration.deprecated_aliases) {
    if (builders_by_name_.contains(alias))
      fatal(fmt::format(
          "Action with name `{}` already registered. `{}` is specified in `#[action(deprecated_aliases = [...])]` "
          "for action `{}`.",
          alias, alias, name));
    builders_by_name_.emplace(alias, builder);
    alias_targets_.emplace(alias, name);
    names_.push_back(alias);
  }
  // Stored under the main name alone, so type_count counts types and leaves aliases out.
  name_by_type_.insert_or_assign(registration.type_identity, name);
  names_.push_back(name);
  if (registration.deprecation_message) deprecation_texts_.emplace(name, *registration.deprecation_message);
  if (registration.documentation) documentation_texts_.emplace(name, *registration.documentation);
}

std::optional<std::string_view> ActionRegistry::name_of(TypeId type) const {
  auto it = name_by_type_.find(type);
  if (it == name_by_type_.end()) return std::nullopt;
  return it->second;
}

halvo::Result<std::unique_ptr<Action>> ActionRegistry::build_action(std::string_view name,
                                                                    std::string_view json) const {
  auto it = builders_by_name_.find(name);
  if (it == builders_by_name_.end()) return halvo::fail(fmt::format("no action named `{}`", name));
  return it->second.build(json);
}

std::optional<std::string_view> ActionRegistry::documentation(std::string_view name) const {
  auto it = documentation_texts_.find(name);
  if (it == documentation_texts_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string_view> ActionRegistry::deprecation_message(std::string_view name) const {
  auto it = deprecation_texts_.find(name);
  if (it == deprecation_texts_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string_view> ActionRegistry::alias_target(std::string_view alias) const {
  auto it = alias_targets_.find(alias);
  if (it == alias_targets_.end()) return std::nullopt;
  return it->second;
}

}  // namespace glaze

namespace kiv {

glaze::ActionRegistration register_no_action() { return NoAction::registration(); }

}  // namespace kiv
