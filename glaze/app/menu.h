/*
 * A menu tree held by value: a menu owns its items, and a submenu item owns a whole menu in turn.
 * The factories pair each kind with the field it uses, and copying an item clones its action, so
 * two copies share no action object.
 */
#pragma once
// Application menus as the application hands them to the platform.

#include <memory>
#include <string>
#include <vector>

#include "glaze/app/action.h"

namespace glaze {

// `MenuItem` holds a vector of this still incomplete type, so the members that fill or copy it are
// defined below `Menu`.
struct Menu;

struct MenuItem {
  enum class Kind : std::uint8_t { Separator, Submenu, Action };
  Kind kind = Kind::Separator;
  std::string name;
  std::unique_ptr<Action> action;
  std::vector<Menu> submenu;  // one menu for a submenu item

  static MenuItem separator() { return MenuItem{}; }
  static MenuItem action_item(std::string name, const Action& action);
  static MenuItem submenu_item(Menu menu);

  MenuItem() = default;
  MenuItem(const MenuItem& other);
  MenuItem& operator=(const MenuItem& other);
  MenuItem(MenuItem&&) noexcept = default;
  MenuItem& operator=(MenuItem&&) noexcept = default;
};

struct Menu {
  std::string name;
  std::vector<MenuItem> items;
};

inline MenuItem MenuItem::action_item(std::string name, const Action& action) {
  MenuItem item;
  item.kind = Kind::Action;
  item.name = std::move(name);
  item.action = action.clone_boxed();
  return item;
}

inline MenuItem MenuItem::submenu_item(Menu menu) {
  MenuItem item;
  item.kind = Kind::Submenu;
  // Copied before the move below empties `menu`: a menu named "Edit" gives an item "Edit" whose
  // `submenu[0]` is also named "Edit".
  item.name = menu.name;
  item.submenu.push_back(std::move(menu));
  return item;
}

// A null action stays null; copying `submenu` comes back here for every nested item.
inline MenuItem::MenuItem(const MenuItem& other)
    : kind(other.kind),
      name(other.name),
      action(other.action ? other.action->clone_boxed() : nullptr),
      submenu(other.submenu) {}

inline MenuItem& MenuItem::operator=(const MenuItem& other) {
  // The copy is complete before the move assignment replaces the old contents.
  if (this != &other) *this = MenuItem(other);
  return *this;
}

}  // namespace glaze
