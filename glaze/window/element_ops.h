/*
 * Drives an element behind an untyped pointer through its phases, keeping in one variant what each
 * phase hands to the next. `into_any_element` places a PhasedElement in the element arena and
 * pairs it with a function table; the table's functions cast the pointer back, take the data out
 * of the current phase, run the element and store the following phase. The global id, layout id
 * and request state travel from layout to prepaint; bounds, dispatch node and prepaint state join
 * them on the way to paint. Views take the same path, wrapped in a ViewElement that calls the
 * view's render function.
 */
#pragma once
// The phase logic every element runs through (request layout, optionally measure as a root,
// prepaint, paint; each exactly once, in order), the conversions into `AnyElement`, and the
// view and empty elements. Included at the end of window.h.

#include <type_traits>
#include <utility>
#include <variant>

#include "glaze/app/context.h"
#include "glaze/layout/stack_guard.h"
#include "glaze/platform/fatal.h"

namespace glaze {

// E supplies `id`, `request_layout`, `prepaint` and `paint`, plus the two state types. The
// alternative held in `phase` is the only record of how far the element has come, so each phase
// function checks it before using its data.
template <typename E>
struct PhasedElement {
  using RL = typename E::RequestLayoutState;
  using PP = typename E::PrepaintState;
  // Also the placeholder left behind while do_layout_as_root and do_paint work on the phase they
  // took out.
  struct Fresh {};
  struct LayoutRequested {
    std::optional<GlobalElementId> global_id;
    LayoutId layout_id;
    RL state;
  };
  // `available` is the space of the last layout computation, kept so that a repeated measure with
  // the same space can skip the work.
  struct RootMeasured {
    std::optional<GlobalElementId> global_id;
    LayoutId layout_id;
    Size<AvailableSpace> available;
    RL state;
  };
  struct Prepainted {
    std::optional<GlobalElementId> global_id;
    DispatchNodeId node;
    Bounds<float> bounds;
    RL request_layout;
    PP prepaint;
  };
  struct Painted {};

  using ElementPhase = std::variant<Fresh, LayoutRequested, RootMeasured, Prepainted, Painted>;

  E element;
  ElementPhase phase;

  static LayoutId do_request_layout(void* p, Window& window, App& app) {
    auto& self = *static_cast<PhasedElement*>(p);
    if (!std::holds_alternative<Fresh>(self.phase)) {
      self.phase.template emplace<Fresh>();
      fatal(kRequestLayoutOnce);
    }
    return grow_stack_if_needed([&] {
      std::optional<ElementId> id = self.element.id();
      std::optional<GlobalElementId> global;
      if (id) {
        // The id goes on the stack before the global id is read, so the path ends with this
        // element's own id. It stays there during the call so that children requested inside nest
        // under it. An element without an id gets an empty `global` and adds no level to the path.
        window.push_element_id(*id);
        global = window.global_element_id();
      }
      auto [layout_id, state] = self.element.request_layout(global, window, app);
      if (id) window.pop_element_id();
      self.phase.template emplace<LayoutRequested>(std::move(global), layout_id, std::move(state));
      return layout_id;
    });
  }

  static Size<float> do_layout_as_root(void* p, Size<AvailableSpace> available, Window& window, App& app) {
    auto& self = *static_cast<PhasedElement*>(p);
    // Measuring may come first: a fresh element requests its layout here, then goes on as
    // LayoutRequested.
    if (std::holds_alternative<Fresh>(self.phase)) do_request_layout(p, window, app);
    auto taken = std::exchange(self.phase, Fresh{});
    LayoutId layout_id;
    if (auto* requested = std::get_if<LayoutRequested>(&taken)) {
      layout_id = requested->layout_id;
      window.compute_layout(layout_id, available, app);
      self.phase = RootMeasured{std::move(requested->global_id), layout_id, available, std::move(requested->state)};
    } else if (auto* measured = std::get_if<RootMeasured>(&taken)) {
      layout_id = measured->layout_id;
      // Measured at 300 by 200 and asked again for 300 by 200, the element reuses its computed
      // layout; asked for 400 by 200, it is computed anew and the new space remembered. Either way
      // the request state is kept, since the layout may be requested only once.
      if (!(measured->available.width == available.width && measured->available.height == available.height)) {
        window.compute_layout(layout_id, available, app);
        measured->available = available;
      }
      self.phase = std::move(*measured);
    } else {
      fatal(kMeasureAfterPaint);
    }
    return window.layout_bounds(layout_id).size;
  }

  static void do_prepaint(void* p, Window& window, App& app) {
    auto& self = *static_cast<PhasedElement*>(p);
    // The phase's fields are moved out and the phase reset before the element runs, so that a
    // second prepaint from inside it finds no layout.
    std::optional<GlobalElementId> global;
    LayoutId layout_id;
    std::optional<RL> state;
    if (auto* r = std::get_if<LayoutRequested>(&self.phase)) {
      global = std::move(r->global_id);
      layout_id = r->layout_id;
      state.emplace(std::move(r->state));
    } else if (auto* m = std::get_if<RootMeasured>(&self.phase)) {
      global = std::move(m->global_id);
      layout_id = m->layout_id;
      state.emplace(std::move(m->state));
    } else {
      self.phase.template emplace<Fresh>();
      fatal(kRequestLayoutBeforePrepaint);
    }
    self.phase.template emplace<Fresh>();
    grow_stack_if_needed([&] {
      std::optional<ElementId> id = self.element.id();
      if (id) window.push_element_id(*id);
      Bounds<float> bounds = window.layout_bounds(layout_id);
      // Pushed before the element's prepaint and popped after it, so that nodes its children push
      // in between nest under this one. The node's id is kept because paint makes it active again
      // instead of pushing another.
      DispatchNodeId node = window.next_frame().dispatch_tree.push_node();
      PP prepaint = self.element.prepaint(global, bounds, *state, window, app);
      window.next_frame().dispatch_tree.pop_node();
      if (id) window.pop_element_id();
      self.phase.template emplace<Prepainted>(std::move(global), node, bounds, std::move(*state), std::move(prepaint));
    });
  }

  static void do_paint(void* p, Window& window, App& app) {
    auto& self = *static_cast<PhasedElement*>(p);
    // One paint uses up the prepainted data: `taken` owns it until the function returns. A second
    // paint finds Painted, or Fresh while the first is still running, and is fatal.
    auto taken = std::exchange(self.phase, Fresh{});
    auto* prepainted = std::get_if<Prepainted>(&taken);
    if (!prepainted) fatal(kPrepaintBeforePaint);
    grow_stack_if_needed([&] {
      std::optional<ElementId> id = self.element.id();
      if (id) window.push_element_id(*id);
      window.next_frame().dispatch_tree.set_active_node(prepainted->node);
      self.element.paint(prepainted->global_id, prepainted->bounds, prepainted->request_layout, prepainted->prepaint,
                         window, app);
      if (id) window.pop_element_id();
    });
    self.phase = Painted{};
  }

  // The type id goes with the untyped pointer so that a caller can check the type before casting
  // back to E.
  static std::pair<void*, TypeId> do_inner(void* p) { return {&static_cast<PhasedElement*>(p)->element, type_id<E>()}; }

  static const ElementObjectTable* table() {
    // The entries are positional: drop, inner element, request layout, prepaint, paint, then
    // measure as root. One table serves every element of type E.
    static const ElementObjectTable t{[](void* p) { static_cast<PhasedElement*>(p)->~PhasedElement(); }, &do_inner,
                                      &do_request_layout, &do_prepaint, &do_paint, &do_layout_as_root};
    return &t;
  }
};

template <typename T>
concept ElementType = requires { typename T::RequestLayoutState; typename T::PrepaintState; };

template <typename T>
concept HasIntoElement = requires(T t) { std::move(t).into_element(); };

// Moves an element into the arena (phase Fresh), straight from the caller's object.
template <typename T>
  requires ElementType<std::remove_cvref_t<T>>
AnyElement into_any_element(T&& element) {
  using E = std::remove_cvref_t<T>;
  ElementArena& arena = element_arena();
  auto* phased = arena.emplace<PhasedElement<E>>(std::forward<T>(element));
  // The arena's drop routine runs the phased element's destructor.
  return AnyElement(arena.valid(), phased, PhasedElement<E>::table());
}

inline AnyElement into_any_element(AnyElement element) { return element; }

template <HasIntoElement T>
AnyElement into_any_element(T value) {
  // Calls the overload set again, so `into_element` may return an AnyElement or a type that itself
  // still needs converting.
  return into_any_element(std::move(value).into_element());
}

// The element of a view: renders the view during request layout; its id is the view's.
struct ViewElement {
  using RequestLayoutState = std::optional<AnyElement>;
  using PrepaintState = std::optional<AnyElement>;
  AnyView view;

  std::optional<ElementId> id() const { return ElementId::view(view.entity_id()); }
  std::pair<LayoutId, RequestLayoutState> request_layout(const std::optional<GlobalElementId>&, Window& window,
                                                         App& app) {
    // The render and the layout request of the tree it returns both run with this view on the
    // rendered-entity stack. Prepaint and paint repeat the bracket, and each push needs its pop.
    window.push_rendered_entity(view.entity_id());
    AnyElement element = view.render(view, window, app);
    LayoutId id = element.request_layout(window, app);
    window.pop_rendered_entity();
    return {id, std::move(element)};
  }
  PrepaintState prepaint(const std::optional<GlobalElementId>&, Bounds<float>, RequestLayoutState& element,
                         Window& window, App& app) {
    window.next_frame().dispatch_tree.set_view_id(view.entity_id());
    window.push_rendered_entity(view.entity_id());
    element->prepaint(window, app);
    window.pop_rendered_entity();
    // The element moves on into the prepaint state, so paint must read it there and not from the
    // request state.
    return std::move(element);
  }
  void paint(const std::optional<GlobalElementId>&, Bounds<float>, RequestLayoutState&, PrepaintState& element,
             Window& window, App& app) {
    if (!element) fatal("a view element has no element at paint");
    window.push_rendered_entity(view.entity_id());
    element->paint(window, app);
    window.pop_rendered_entity();
  }
};

inline AnyElement into_any_element(AnyView view) { return into_any_element(ViewElement{std::move(view)}); }

template <typename V>
AnyElement into_any_element(const Entity<V>& view) {
  return into_any_element(AnyView::from_entity(view));
}

// No data and no id: a leaf with the default style.
struct EmptyElement {
  using RequestLayoutState = std::monostate;
  using PrepaintState = std::monostate;
  std::optional<ElementId> id() const { return std::nullopt; }
  std::pair<LayoutId, std::monostate> request_layout(const std::optional<GlobalElementId>&, Window& window, App& app) {
    return {window.request_layout(Style{}, {}, app), {}};
  }
  std::monostate prepaint(const std::optional<GlobalElementId>&, Bounds<float>, std::monostate&, Window&, App&) {
    return {};
  }
  void paint(const std::optional<GlobalElementId>&, Bounds<float>, std::monostate&, std::monostate&, Window&, App&) {}
};

// What a render may return: anything `into_any_element` turns into an element.
template <typename T>
concept IntoElement = requires(T value) { into_any_element(std::move(value)); };

// The contract of a view type: it renders itself, while its entity is leased, into anything that
// becomes an element.
template <typename V>
concept Render = requires(V& view, Window& window, Context<V>& cx) {
  { view.render(window, cx) } -> IntoElement;
};

template <typename V>
AnyElement render_view(const AnyView& view, Window& window, App& app) {
  static_assert(Render<V>, "a view's render must return something that becomes an element");
  // AnyView holds an untyped entity beside a render function pointer, so the pairing is checked
  // before a typed handle is made; `from_entity` sets both from the same V.
  if (view.entity.entity_type() != type_id<V>()) fatal("a view's render function met an entity of another type");
  Entity<V> typed(view.entity);
  return typed.update(app, [&](V& value, Context<V>& cx) { return into_any_element(value.render(window, cx)); });
}

template <typename V>
AnyView AnyView::from_entity(const Entity<V>& entity) {
  return AnyView{entity.any(), &render_view<V>};
}

}  // namespace glaze
