#include "app/providers.hpp"

#include <mutex>
#include <optional>

#include "app/app_paths.hpp"
#include "app/settings.hpp"
#include "projects/store.hpp"
#include "tavro/platform/launcher.hpp"
#include "tavro/platform/opener.hpp"
#include "tavro_ai/provider.hpp"
#include "visibility/due.hpp"
#include "web/http/ai_transport.hpp"

namespace tavro_mox::app {

namespace {

struct AiModelStandIn {
  std::mutex mutex;
  std::optional<std::string> base;
};

// The static is built on the first call, which C++ makes thread-safe, and is returned by reference
// so that the reader and the writer lock the same mutex.
AiModelStandIn& ai_model_stand_in() {
  static AiModelStandIn stand_in;
  return stand_in;
}

// Returns a copy, made while the lock is still held, so the caller can use the address without
// locking.
std::optional<std::string> ai_model_base() {
  AiModelStandIn& stand_in = ai_model_stand_in();
  std::lock_guard lock(stand_in.mutex);
  return stand_in.base;
}

// The client of the AI provider the settings name (the fix agent's, the wording suggestions'):
// the application's guarded transport, and the stand-in's address in every provider's place
// when one is set.
tavro_ai::AiBuilder settings_ai_builder() {
  tavro_ai::AiBuilder builder = tavro_ai::Ai::builder();
  builder.transport(web::http::ai_transport());
  // The address is read once, before the loop, so every provider in one builder gets the same one
  // even if it is replaced meanwhile.
  if (const std::optional<std::string> base = ai_model_base()) {
    for (const tavro_ai::Provider provider : tavro_ai::kProviders) {
      builder.base_url(provider, *base);
    }
  }
  return builder;
}

tavro::rt::Task<std::int64_t> request_timeout(tavro_db::Database db) {
  const Settings loaded = co_await load_settings(db);
  co_return loaded.request_timeout;
}

// The crawler takes an unsigned time-out, so the setting goes through `timeout_from_setting` here,
// while `request_timeout` hands on the stored value as it is.
tavro::rt::Task<std::uint64_t> crawl_timeout(tavro_db::Database db) {
  const Settings loaded = co_await load_settings(db);
  co_return reports::timeout_from_setting(loaded.request_timeout);
}

// `loaded` is deliberately not const: moving out of a const value would compile but copy the
// strings. The same holds for `gsc_settings` and `fix_settings`.
tavro::rt::Task<reports::AuditSettings> audit_settings(tavro_db::Database db) {
  Settings loaded = co_await load_settings(db);
  co_return reports::AuditSettings{loaded.request_timeout, loaded.pagespeed_enabled,
                                   std::move(loaded.pagespeed_api_key),
                                   std::move(loaded.pagespeed_strategy)};
}

tavro::rt::Task<search_console::GscSettings> gsc_settings(tavro_db::Database db) {
  Settings loaded = co_await load_settings(db);
  co_return search_console::GscSettings{
      std::move(loaded.gsc_client_id), std::move(loaded.gsc_client_secret), loaded.gsc_per_project};
}

tavro::rt::Task<jev::JudgeSettings> stored_judge(tavro_db::Database db) {
  const Settings loaded = co_await load_settings(db);
  co_return judge_settings(loaded);
}

// One load supplies both the time-out and the judge, so the two come from the same state of the
// settings.
tavro::rt::Task<links::PlannerSettings> planner_settings(tavro_db::Database db) {
  const Settings loaded = co_await load_settings(db);
  co_return links::PlannerSettings{loaded.request_timeout, judge_settings(loaded)};
}

tavro::rt::Task<fixes::FixSettings> fix_settings(tavro_db::Database db) {
  Settings loaded = co_await load_settings(db);
  co_return fixes::FixSettings{std::move(loaded.ai_provider), std::move(loaded.ai_api_key),
                               std::move(loaded.ai_model), loaded.confirm_writes};
}

// The registry of a context without one bound (the suites' bare containers).
fixes::PendingWrites& unbound_pending_writes() {
  static fixes::PendingWrites pending;
  return pending;
}

tavro::rt::Task<artefacts::DraftSettings> draft_settings(tavro_db::Database db) {
  const Settings loaded = co_await load_settings(db);
  co_return artefacts::DraftSettings{loaded.request_timeout, judge_settings(loaded)};
}

tavro::rt::Task<monitoring::RunSettings> stored_run_settings(tavro_db::Database db) {
  const Settings loaded = co_await load_settings(db);
  co_return run_settings(loaded);
}

tavro::rt::Task<bool> stored_runner_setting(tavro_db::Database db) {
  const Settings loaded = co_await load_settings(db);
  co_return loaded.background_runner;
}

// The whole record is loaded, one field is changed and the whole record is saved, so the other
// settings keep the values just read. Saving a newly made `Settings` instead would put defaults in
// their place.
tavro::rt::Task<std::expected<void, std::string>> save_runner_setting(tavro_db::Database db,
                                                                      bool enabled) {
  Settings loaded = co_await load_settings(db);
  loaded.background_runner = enabled;
  co_return co_await save_settings(db, std::move(loaded));
}

tavro::rt::Task<visibility::ProbeSettings> stored_probe_settings(tavro_db::Database db) {
  const Settings loaded = co_await load_settings(db);
  co_return probe_settings(loaded);
}

// The runners of one pass, from one reading of the settings (and so of the keychain).
tavro::rt::Task<std::vector<scheduled::Runner>> load_runners(tavro_db::Database db,
                                                             visibility::EngineBases bases) {
  const Settings loaded = co_await load_settings(db);
  visibility::Services probes = probe_services(db);
  // `probe_services` fills in the standard engine addresses; the caller's set replaces them before
  // the services are moved into the runner.
  probes.bases = std::move(bases);
  std::vector<scheduled::Runner> runners;
  // The order of these two calls is the running order: monitors, then probes. Both take their
  // settings from `loaded`, so neither needs a load of its own here.
  runners.push_back(monitoring::monitor_runner(db, run_settings(loaded)));
  runners.push_back(visibility::probe_runner(std::move(probes), probe_settings(loaded),
                                             visibility::system_clock()));
  co_return runners;
}

}  // namespace

// The first parameter carries no data; its type selects the overload, as C++ cannot overload on
// the return type alone. The result of `get` is dereferenced untested, so a database must be bound
// before any provider that relies on this one is called.
tavro_db::Database provide(For<tavro_db::Database>, const tavro::Ctx& ctx) {
  return *ctx.get<tavro_db::Database>();
}

// The lambda holds its own copy of the handle, and the coroutine takes another by value into its
// frame. A load in progress therefore does not depend on the bundle or the lambda staying alive.
reports::AuditServices audit_services(tavro_db::Database db) {
  return {db, [db] { return audit_settings(db); }};
}

reports::AuditServices provide(For<reports::AuditServices>, const tavro::Ctx& ctx) {
  return audit_services(provide(For<tavro_db::Database>{}, ctx));
}

// The data directory is fixed when the bundle is made; the clock is read each time its callback is
// called.
reports::RenderServices render_services() {
  return {data_dir(), [] { return std::chrono::system_clock::now(); },
          [](const std::filesystem::path& file) { return tavro::platform::launch_default(file); }};
}

reports::RenderServices provide(For<reports::RenderServices>, const tavro::Ctx&) {
  return render_services();
}

crawl::Services crawl_services(tavro_db::Database db, tavro::event::EventBus bus) {
  crawl::Services services{db, [db] { return crawl_timeout(db); }, {}, {}};
  // An event that cannot be encoded is dropped; the crawl goes on.
  services.emit = [bus = std::move(bus)](const records::CrawlProgress& progress) {
    (void)bus.emit(crawl::kCrawlEvent, progress);
  };
  return services;
}

// A crawl needs a bus: it is dereferenced without a test, unlike in the bot log, link and citation
// providers, which do without one.
crawl::Services provide(For<crawl::Services>, const tavro::Ctx& ctx) {
  return crawl_services(provide(For<tavro_db::Database>{}, ctx),
                        *ctx.get<tavro::event::EventBus>());
}

botlogs::Services bot_log_services(tavro_db::Database db) {
  return {db, [db] { return request_timeout(db); }, {}};
}

botlogs::Services provide(For<botlogs::Services>, const tavro::Ctx& ctx) {
  botlogs::Services services = bot_log_services(provide(For<tavro_db::Database>{}, ctx));
  // A progress record that cannot be sent is dropped; the reading goes on.
  if (auto bus = ctx.resolve<tavro::event::EventBus>()) {
    // The callback shares ownership of the bus, so the bus lives at least as long as the callback.
    // With no bus, `progress` stays as the maker left it.
    services.progress = [bus](const records::BotLogProgress& reading) {
      (void)bus->emit(botlogs::kBotLogEvent, reading);
    };
  }
  return services;
}

botlogs::RangeConfig address_ranges() {
  botlogs::RangeConfig config;
  config.cache_dir = cache_dir() / "ip-ranges";
  return config;
}

botlogs::RangeConfig provide(For<botlogs::RangeConfig>, const tavro::Ctx&) {
  return address_ranges();
}

// Deleting a project forgets its token through this same pair of callbacks, so sign-in and
// deletion reach the same entries. `delete_project` takes an empty string from `keychain_get` to
// mean that there is no token.
search_console::Keychain search_console_keychain() {
  return {[](std::string_view account) { return keychain_get(account); },
          [](std::string_view account, std::string_view value) {
            return keychain_put(account, value);
          }};
}

search_console::Services search_console_services(tavro_db::Database db) {
  search_console::Services services{
      db, [db] { return gsc_settings(db); }, search_console_keychain(), {}, {}};
  services.open_browser = [](const std::string& url) {
    return tavro::platform::open_external(url);
  };
  return services;
}

search_console::Services provide(For<search_console::Services>, const tavro::Ctx& ctx) {
  return search_console_services(provide(For<tavro_db::Database>{}, ctx));
}

// The values are positional: key, model, endpoint. The planner, draft, probe and stored judge
// settings all go through this one mapping, so a change here reaches each of them. It copies,
// leaving `loaded` whole for the caller's other fields.
jev::JudgeSettings judge_settings(const Settings& loaded) {
  return {loaded.probe_typesafe_key, loaded.probe_typesafe_model, loaded.probe_typesafe_endpoint};
}

// The database is taken from the context now, so the lambda keeps no reference to `ctx`; the
// settings are read only when the source is called.
jev::JudgeSource provide(For<jev::JudgeSource>, const tavro::Ctx& ctx) {
  return {[db = provide(For<tavro_db::Database>{}, ctx)] { return stored_judge(db); }};
}

links::Services link_services(tavro_db::Database db, std::shared_ptr<tavro::event::EventBus> bus) {
  links::Services services{db, [db] { return planner_settings(db); }, {}, {}, {}};
  // A null bus is allowed: `emit` then stays as initialised and no event is sent.
  if (bus) {
    services.emit = [bus](const records::LinkProgress& progress) {
      (void)bus->emit("links", progress);
    };
  }
  return services;
}

links::Services provide(For<links::Services>, const tavro::Ctx& ctx) {
  return link_services(provide(For<tavro_db::Database>{}, ctx),
                       ctx.resolve<tavro::event::EventBus>());
}

void PendingWritesProvider::register_services(tavro::Container& container) {
  // The one registry is made here, at registration. A context asked before this has run gets the
  // fallback, which is a different object.
  container.bind(std::make_shared<fixes::PendingWrites>());
}

// Both paths return by value. A write queued by one command can be approved through another only
// if copies of `PendingWrites` share their state, so that property must be kept.
fixes::PendingWrites provide(For<fixes::PendingWrites>, const tavro::Ctx& ctx) {
  if (auto bound = ctx.resolve<fixes::PendingWrites>()) return *bound;
  return unbound_pending_writes();
}

fixes::Services fix_services(tavro_db::Database db, tavro::event::EventBus bus,
                             fixes::PendingWrites pending) {
  fixes::Services services{std::move(bus), std::move(pending), {}, {}, {}};
  services.settings = [db] { return fix_settings(db); };
  services.local_path = [db](std::int64_t project_id) {
    return projects::local_path(db, project_id);
  };
  services.ai = settings_ai_builder;
  services.staging = file_staging();
  return services;
}

// Affects builders made after this call; one made earlier keeps the address it was given.
void stand_in_for_ai_models(std::string base) {
  AiModelStandIn& stand_in = ai_model_stand_in();
  std::lock_guard lock(stand_in.mutex);
  stand_in.base = std::move(base);
}

// `fix_services` takes a bus by value, so without a bound one a bus is made for this bundle alone,
// and the application's listeners do not hear its events.
fixes::Services provide(For<fixes::Services>, const tavro::Ctx& ctx) {
  auto bus = ctx.resolve<tavro::event::EventBus>();
  return fix_services(provide(For<tavro_db::Database>{}, ctx),
                      bus ? *bus : tavro::event::EventBus::with_batch_window({}),
                      provide(For<fixes::PendingWrites>{}, ctx));
}

artefacts::PackServices pack_services(tavro_db::Database db) {
  return {db, [] { return std::chrono::system_clock::now(); },
          [](const std::filesystem::path& folder) {
            // The pack is written either way; a file manager that does not start is no failure.
            (void)tavro::platform::launch_default(folder);
          },
          file_staging()};
}

artefacts::PackServices provide(For<artefacts::PackServices>, const tavro::Ctx& ctx) {
  return pack_services(provide(For<tavro_db::Database>{}, ctx));
}

artefacts::DraftServices draft_services(tavro_db::Database db) {
  return {[db] { return draft_settings(db); }};
}

artefacts::DraftServices provide(For<artefacts::DraftServices>, const tavro::Ctx& ctx) {
  return draft_services(provide(For<tavro_db::Database>{}, ctx));
}

monitoring::RunSettings run_settings(const Settings& loaded) {
  return {loaded.default_locale, loaded.request_timeout};
}

// Nothing is read when the callable is made; each call starts a new `load_runners`. The captured
// bases are copied into that call, not moved, so the same callable serves pass after pass.
scheduled::Runners pass_runners(tavro_db::Database db, visibility::EngineBases bases) {
  return [db, bases = std::move(bases)] { return load_runners(db, bases); };
}

monitoring::Services monitor_services(tavro_db::Database db) {
  return {db, [db] { return stored_run_settings(db); }};
}

monitoring::Services provide(For<monitoring::Services>, const tavro::Ctx& ctx) {
  return monitor_services(provide(For<tavro_db::Database>{}, ctx));
}

scheduled::Services schedule_services(tavro_db::Database db, visibility::EngineBases bases) {
  return {db, pass_runners(db, std::move(bases))};
}

scheduled::Services provide(For<scheduled::Services>, const tavro::Ctx& ctx) {
  // The standard addresses are the starting point, and a set held by the container replaces them
  // whole; the two are not merged engine by engine.
  visibility::EngineBases bases = visibility::engine_bases();
  if (auto stand_ins = ctx.resolve<visibility::EngineBases>()) bases = *stand_ins;
  return schedule_services(provide(For<tavro_db::Database>{}, ctx), std::move(bases));
}

// The setting and the executable's path are looked up when their callbacks are called, but the log
// path is fixed when the bundle is made.
monitoring::BackgroundServices background_services(
    tavro_db::Database db, std::shared_ptr<tavro::platform::agent::Agents> agents) {
  return {db,
          [db] { return stored_runner_setting(db); },
          [db](bool enabled) { return save_runner_setting(db, enabled); },
          std::move(agents),
          [] { return monitoring::current_exe(); },
          monitoring::tick_log_path()};
}

monitoring::BackgroundServices provide(For<monitoring::BackgroundServices>, const tavro::Ctx& ctx) {
  // An `Agents` object in the container takes precedence, so the user's real agents are asked for
  // only when none is bound.
  auto agents = ctx.resolve<tavro::platform::agent::Agents>();
  if (!agents) agents = tavro::platform::agent::user_agents();
  return background_services(provide(For<tavro_db::Database>{}, ctx), std::move(agents));
}

visibility::ProbeSettings probe_settings(const Settings& loaded) {
  visibility::ProbeSettings s;
  s.ai_provider = loaded.ai_provider;
  s.ai_api_key = loaded.ai_api_key;
  s.ai_model = loaded.ai_model;
  s.request_timeout = loaded.request_timeout;
  // Each engine's key, model and endpoint, by the settings field names of its row.
  const auto copy = [&](std::string visibility::ProbeSettings::*to, std::string_view from) {
    if (const std::string* value = text_field(loaded, from)) s.*to = *value;
  };
  // A row with an endpoint member copies three fields, one without it copies two. The null test
  // must stay, since applying a null member pointer to `s` is undefined behaviour. A new engine
  // needs a row in the table and no change here.
  for (const visibility::EngineRow& row : visibility::kEngineRows) {
    copy(row.key, row.key_field);
    copy(row.model, row.model_field);
    if (row.endpoint != nullptr) copy(row.endpoint, row.endpoint_field);
  }
  s.judge = judge_settings(loaded);
  return s;
}

// The engine addresses are fixed when the bundle is made, whereas the settings and the AI builder
// are obtained through callbacks. `progress` is left for `provide` to set when there is a bus.
visibility::Services probe_services(tavro_db::Database db) {
  return {db,
          [db] { return stored_probe_settings(db); },
          visibility::engine_bases(),
          visibility::kReplyLimit,
          {},
          settings_ai_builder};
}

visibility::Services provide(For<visibility::Services>, const tavro::Ctx& ctx) {
  visibility::Services services = probe_services(provide(For<tavro_db::Database>{}, ctx));
  // Bound addresses must be put in before the bundle is returned, as the maker has already filled
  // in the standard ones.
  if (auto bases = ctx.resolve<visibility::EngineBases>()) services.bases = *bases;
  // An engine's result that cannot be sent is dropped; the probe goes on.
  if (auto bus = ctx.resolve<tavro::event::EventBus>()) {
    services.progress = [bus](const records::CitationResult& result) {
      (void)bus->emit(visibility::kProbeEvent, result);
    };
  }
  return services;
}

}  // namespace tavro_mox::app
