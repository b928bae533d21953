#include "tavro/container.hpp"

#include <fmt/core.h>

#include <string>
#include <utility>
#include <vector>

namespace tavro {
namespace {

// The lazy bindings being built on this thread, bottom first, to detect a provider that
// (indirectly) needs its own service.
struct Resolving {
  TypeId id;
  std::string_view name;
};
thread_local std::vector<Resolving> resolving;

// Pops this thread's top entry when a build ends, normally or by an exception.
class ResolvingGuard {
 public:
  ResolvingGuard(TypeId id, std::string_view name) { resolving.push_back({id, name}); }
  ~ResolvingGuard() {
    if (!resolving.empty()) {
      resolving.pop_back();
    }
  }
  ResolvingGuard(const ResolvingGuard&) = delete;
  ResolvingGuard& operator=(const ResolvingGuard&) = delete;
};

[[noreturn]] void cycle(std::string_view reentered) {
  std::string chain;
  for (const auto& entry : resolving) {
    chain += entry.name;
    chain += " -> ";
  }
  chain += reentered;
  throw error::Fatal("circular dependency between lazy bindings: " + chain);
}

}  // namespace

bool Container::put(TypeId id, std::string_view name, Binding binding) {
  auto [it, inserted] = bindings_.try_emplace(id, std::move(binding));
  if (!inserted) {
    it->second = std::move(binding);  // the replaced binding's reference is released here
  } else {
    order_.push_back(name);
  }
  return !inserted;
}

std::shared_ptr<void> Container::resolve_erased(TypeId id, const Ctx& ctx) const {
  const auto it = bindings_.find(id);
  if (it == bindings_.end()) {
    return nullptr;
  }
  const Binding& binding = it->second;
  if (binding.lazy == nullptr) {
    return binding.instance;
  }
  LazyCell& cell = *binding.lazy;
  // A type on this thread's stack is being built right here (its cell is necessarily empty, and
  // this thread holds its lock), so meeting it again is a cycle. Checked before taking the lock.
  for (const auto& entry : resolving) {
    if (entry.id == id) {
      cycle(cell.name);
    }
  }
  const std::scoped_lock lock(cell.mutex);
  if (!cell.value) {
    const ResolvingGuard guard(id, cell.name);
    cell.value = cell.provider(ctx);
  }
  return cell.value;
}

void Ctx::missing(std::string_view type) {
  throw error::Fatal(
      fmt::format("no binding registered for `{}` — did you forget App::bind()?", type));
}

}  // namespace tavro
