/*
 * Supplies the container with one notifier, one dialogs object and one clipboard, bound to their
 * interfaces when register_services runs.
 */
#include "tavro/desktop/services/provider.hpp"

#include "tavro/desktop/services/clipboard.hpp"
#include "tavro/desktop/services/dialogs.hpp"
#include "tavro/desktop/services/notifier.hpp"

namespace tavro::desktop::services {

namespace {

class Provider final : public ServiceProvider {
 public:
  explicit Provider(std::string display_name) : display_name_(std::move(display_name)) {}

  void register_services(Container& container) override {
    container.bind<notifier::Notifier>(std::make_shared<NativeNotifier>(display_name_));
    container.bind<platform::Dialogs>(std::make_shared<NativeDialogs>());
    container.bind<platform::Clipboard>(std::make_shared<NativeClipboard>());
  }

 private:
  std::string display_name_;
};

}  // namespace

std::shared_ptr<ServiceProvider> provider(std::string display_name) {
  // The fallback is applied before the provider stores the name, so the notifier bound later
  // receives "tavro" in place of an empty one.
  if (display_name.empty()) display_name = "tavro";
  return std::make_shared<Provider>(std::move(display_name));
}

}  // namespace tavro::desktop::services
