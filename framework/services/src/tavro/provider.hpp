#pragma once

// What an application adds with App::bind: an object that binds services into the open
// container while the app is wired, and may do more once the container is sealed.

#include "tavro/container.hpp"

namespace tavro {

class ServiceProvider {
 public:
  virtual ~ServiceProvider() = default;

  // Binds this provider's services into the open container. Runs once, in the order the
  // providers were added, before the framework binds its own services.
  virtual void register_services(Container& container) = 0;

  // Runs once with the sealed container, after every provider has registered.
  virtual void boot(const Ctx& /*ctx*/) {}
};

}  // namespace tavro
