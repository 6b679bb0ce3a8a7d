#pragma once
// Actions: named unit commands that key bindings, menus and code dispatch along the focused
// element's path. Every action type registers itself at load time; the application builds its
// registry from that list when it is created and refuses duplicate names.

#include <atomic>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "foundation/result.h"
#include "glaze/platform/type_id.h"

namespace glaze {

class Action {
 public:
  virtual ~Action() = default;
  virtual TypeId type_identity() const = 0;
  virtual std::unique_ptr<Action> clone_boxed() const = 0;
  // Same type and equal value; for unit actions the type decides.
  virtual bool same_as(const Action& other) const = 0;
  // Namespace and type joined by "::", for example "kiv::NoAction".
  virtual std::string_view name() const = 0;
};

// A schema generator is not used by any action of the system; the parameter keeps the shape.
struct ActionSchemaGenerator;

struct ActionRegistration {
  std::string_view name;
  // Builds the action from its JSON arguments (the JSON text); unit actions ignore them.
  halvo::Result<std::unique_ptr<Action>> (*build)(std::string_view json) = nullptr;
  std::optional<std::string> (*json_schema)(ActionSchemaGenerator* generator) = nullptr;
  std::span<const std::string_view> deprecated_aliases;
  TypeId type_identity;
  std::optional<std::string_view> deprecation_message;
  std::optional<std::string_view> documentation;
};

// One static node per action type; never freed.
struct ActionRegistrationNode {
  ActionRegistration (*produce)() = nullptr;
  ActionRegistrationNode* next = nullptr;
};

// Pushes the node at the head of the load-time list. Allocates nothing; safe from several
// constructors at once.
void submit_action_registration(ActionRegistrationNode* node);
ActionRegistrationNode* action_registrations_head();

struct ActionBuilder {
  halvo::Result<std::unique_ptr<Action>> (*build)(std::string_view json) = nullptr;
  std::optional<std::string> (*json_schema)(ActionSchemaGenerator* generator) = nullptr;
};

class ActionRegistry {
 public:
  // Walks the list from `head`; a repeated name or alias stops the process.
  static ActionRegistry build(const ActionRegistrationNode* head);

  // The lookups below are kept for inspecting a built registry (the tests check the build
  // through them): the program itself relies only on the build's checks and on `kiv::NoAction`.
  const std::vector<std::string_view>& names() const { return names_; }
  std::optional<std::string_view> name_of(TypeId type) const;
  halvo::Result<std::unique_ptr<Action>> build_action(std::string_view name, std::string_view json = "null") const;
  std::optional<std::string_view> documentation(std::string_view name) const;
  std::optional<std::string_view> deprecation_message(std::string_view name) const;
  std::optional<std::string_view> alias_target(std::string_view alias) const;
  std::size_t type_count() const { return name_by_type_.size(); }
  std::size_t documentation_count() const { return documentation_texts_.size(); }
  std::size_t alias_count() const { return alias_targets_.size(); }

 private:
  void insert(const ActionRegistration& registration);

  std::vector<std::string_view> names_;
  std::unordered_map<std::string_view, ActionBuilder> builders_by_name_;
  std::unordered_map<TypeId, std::string_view> name_by_type_;
  std::unordered_map<std::string_view, std::string_view> alias_targets_;
  std::unordered_map<std::string_view, std::string_view> deprecation_texts_;
  std::unordered_map<std::string_view, std::string_view> documentation_texts_;
};

// The base of every unit action type: `struct ToggleSidebar : UnitAction<ToggleSidebar, "halvo::ToggleSidebar">`.
template <std::size_t N>
struct ActionName {
  constexpr ActionName(const char (&text)[N]) {
    for (std::size_t i = 0; i < N; ++i) value[i] = text[i];
  }
  char value[N];
  constexpr std::string_view view() const { return std::string_view(value, N - 1); }
};

template <typename Derived, ActionName Name>
class UnitAction : public Action {
 public:
  static constexpr std::string_view kName = Name.view();

  TypeId type_identity() const override { return type_id<Derived>(); }
  std::unique_ptr<Action> clone_boxed() const override { return std::make_unique<Derived>(); }
  bool same_as(const Action& other) const override { return other.type_identity() == type_identity(); }
  std::string_view name() const override { return kName; }

  static halvo::Result<std::unique_ptr<Action>> build(std::string_view /*json*/) {
    return std::unique_ptr<Action>(std::make_unique<Derived>());
  }
  static ActionRegistration registration() {
    ActionRegistration registration;
    registration.name = kName;
    registration.build = &UnitAction::build;
    registration.json_schema = [](ActionSchemaGenerator*) -> std::optional<std::string> { return std::nullopt; };
    registration.type_identity = type_id<Derived>();
    return registration;
  }
};

// Registers an action type at load time from a static node; use once per type, at namespace
// scope, in a source file that is linked in.
template <typename A>
struct RegisterAction {
  RegisterAction() { submit_action_registration(&node); }
  static inline ActionRegistrationNode node{&A::registration, nullptr};
};

#define GLAZE_REGISTER_ACTION(Type) \
  [[maybe_unused]] static const ::glaze::RegisterAction<Type> glaze_register_action_##Type##_ {}

}  // namespace glaze

namespace kiv {

inline constexpr std::string_view kNoActionDocumentation =
    "Action with special handling which unbinds the keybinding this is associated with,\n"
    "if it is the highest precedence match.";

// Binding a keystroke to it unbinds the keystroke when it is the highest-precedence match.
struct NoAction final : glaze::UnitAction<NoAction, "kiv::NoAction"> {
  static glaze::ActionRegistration registration() {
    auto registration = UnitAction::registration();
    registration.documentation = kNoActionDocumentation;
    return registration;
  }
};

glaze::ActionRegistration register_no_action();

}  // namespace kiv
