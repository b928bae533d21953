#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tavro/error.hpp"
#include "tavro/type_name.hpp"

namespace tavro {

class Ctx;

// Every long-lived service, keyed by its type: one binding per type, either a ready shared
// instance or a lazy provider that builds the instance on first use. Filled once while the app
// is wired, then sealed into a Ctx; after sealing the map is never modified, so lookups take no
// lock.
class Container {
 public:
  template <class T>
  using Provider = std::function<std::shared_ptr<T>(const Ctx&)>;

  // Binds a ready instance of T. A binding of T made earlier is replaced and released at once;
  // the result says whether there was one.
  template <class T>
  bool bind(std::shared_ptr<T> instance) {
    return put(TypeId::of<T>(), type_name<T>(),
               Binding{std::shared_ptr<void>(std::move(instance)), nullptr});
  }

  // Binds a provider that builds T on first resolution; the instance is then kept for the life
  // of the process. A provider that throws leaves the cell empty, so the next resolution retries.
  template <class T>
  bool bind_lazy(Provider<T> provider) {
    auto cell = std::make_shared<LazyCell>();
    cell->name = type_name<T>();
    cell->provider = [p = std::move(provider)](const Ctx& ctx) -> std::shared_ptr<void> {
      return p(ctx);
    };
    return put(TypeId::of<T>(), type_name<T>(), Binding{nullptr, std::move(cell)});
  }

  // T, or nothing when T is not bound. A lazy binding is built here if it is not yet.
  template <class T>
  std::shared_ptr<T> resolve(const Ctx& ctx) const {
    return std::static_pointer_cast<T>(resolve_erased(TypeId::of<T>(), ctx));
  }

  // T when it is available without running anything: a ready instance, or a lazy binding
  // already built.
  template <class T>
  std::shared_ptr<T> peek() const {
    const auto it = bindings_.find(TypeId::of<T>());
    if (it == bindings_.end()) {
      return nullptr;
    }
    if (it->second.lazy == nullptr) {
      return std::static_pointer_cast<T>(it->second.instance);
    }
    const std::scoped_lock lock(it->second.lazy->mutex);
    return std::static_pointer_cast<T>(it->second.lazy->value);
  }

  [[nodiscard]] bool empty() const { return bindings_.empty(); }

  // The full type names of the bound services, in the order each type was first bound (a
  // replaced binding keeps its place).
  [[nodiscard]] const std::vector<std::string_view>& bound() const { return order_; }

 private:
  friend class Ctx;

  struct LazyCell {
    std::string_view name;
    std::function<std::shared_ptr<void>(const Ctx&)> provider;
    std::mutex mutex;  // serialises the first build; later readers only copy the handle
    std::shared_ptr<void> value;
  };
  struct Binding {
    std::shared_ptr<void> instance;
    std::shared_ptr<LazyCell> lazy;
  };

  bool put(TypeId id, std::string_view name, Binding binding);
  [[nodiscard]] std::shared_ptr<void> resolve_erased(TypeId id, const Ctx& ctx) const;

  std::unordered_map<TypeId, Binding> bindings_;
  std::vector<std::string_view> order_;
};

class WeakCtx;

// The shared handle to the sealed container, cheap to copy. Command handlers, queue jobs,
// callbacks and lazy providers receive it.
class Ctx {
 public:
  // Seals the container: from here on it is read-only and shared by every holder of a Ctx.
  static Ctx seal(Container container) {
    return Ctx(std::make_shared<const Container>(std::move(container)));
  }

  [[nodiscard]] const Container& container() const { return *container_; }

  // A handle that does not keep the container alive (for services the container itself holds).
  [[nodiscard]] WeakCtx downgrade() const;

  // T or nothing (framework code reports absence itself).
  template <class T>
  std::shared_ptr<T> resolve() const {
    return container_->resolve<T>(*this);
  }

  // T, which the caller requires: its absence is a wiring fault, not an answer.
  template <class T>
  std::shared_ptr<T> get() const {
    auto found = resolve<T>();
    if (!found) {
      missing(type_name<T>());
    }
    return found;
  }

 private:
  friend class WeakCtx;
  explicit Ctx(std::shared_ptr<const Container> c) : container_(std::move(c)) {}
  [[noreturn]] static void missing(std::string_view type);

  std::shared_ptr<const Container> container_;
};

// A Ctx that lets the container go: `lock` gives a Ctx while it is alive, else none.
class WeakCtx {
 public:
  WeakCtx() = default;
  [[nodiscard]] std::optional<Ctx> lock() const {
    auto strong = container_.lock();
    if (!strong) return std::nullopt;
    return Ctx(std::move(strong));
  }

 private:
  friend class Ctx;
  explicit WeakCtx(std::weak_ptr<const Container> c) : container_(std::move(c)) {}
  std::weak_ptr<const Container> container_;
};

inline WeakCtx Ctx::downgrade() const {
  return WeakCtx(container_);
}

}  // namespace tavro
