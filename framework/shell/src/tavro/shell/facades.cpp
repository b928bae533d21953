/*
 * Turns one page request into a service call and a MessagePack reply. A handler returns early at
 * the first step that fails, so the service is changed only by a request whose op and body were
 * both accepted. Quick calls run directly on the request's task, while file work is packed into a
 * closure that owns its data and is awaited on the blocking pool. Store changes are awaited until
 * their write has a result, and that result decides the reply.
 */
#include "tavro/shell/facades.hpp"

#include <fmt/format.h>

#include <asio/this_coro.hpp>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "tavro/cache.hpp"
#include "tavro/queue.hpp"
#include "tavro/rt/blocking.hpp"
#include "tavro/rt/runtime.hpp"
#include "tavro/shell/records.hpp"
#include "tavro/storage.hpp"
#include "tavro/store.hpp"

namespace tavro::shell::facades {

namespace {

namespace msgpack = codec::msgpack;

// The body as one text (a byte string holding UTF-8 counts as one).
std::expected<std::string, DecodeError> text_body(const Bytes& body) {
  return msgpack::read<std::string>(body);
}

Reply unknown(std::string_view family, std::string_view op) {
  return protocol::msgpack_err(fmt::format("unknown {} op: {}", family, op));
}

// Call this only with a failed decode: it reads error() unchecked, which is undefined on an
// expected that holds a value.
template <class T>
Reply decode_failure(const std::expected<T, DecodeError>& decoded) {
  return protocol::msgpack_err(decoded.error().message());
}

// Takes the error path itself and hands a good value to `ok`, so each storage op states only how
// its value is encoded.
template <class T>
Reply respond_storage(const storage::Result<T>& result, auto&& ok) {
  if (!result) return error_text_reply(result.error());
  return ok(*result);
}

}  // namespace

Reply respond_i18n(const i18n::Translator& translator) {
  Bytes body;
  msgpack::Writer w(body);
  // The catalogue is taken once and kept, so the entry count in the map header and the entries
  // written after it come from the same snapshot.
  const i18n::Catalog messages = translator.resolved();
  // A MessagePack map states its number of pairs up front; the three keys below must match this
  // number or the reader misparses the rest.
  w.write_map_header(3);
  w.write_str("locale");
  w.write_str(translator.locale());
  w.write_str("fallback");
  w.write_str(translator.fallback());
  w.write_str("messages");
  w.write_map_header(messages.size());
  for (const auto& [key, text] : messages) {
    w.write_str(key);
    w.write_str(text);
  }
  return protocol::respond_encoded(std::move(body));
}

Reply respond_paths(const platform::KnownPaths& paths) {
  Bytes body;
  msgpack::Writer w(body);
  // The count covers the seven lines below and has to change with them. A path that is not known
  // is still written, as nil, so the count stays constant.
  w.write_map_header(7);
  write_optional_text(w, "home", paths.home);
  write_optional_text(w, "config", paths.config);
  write_optional_text(w, "data", paths.data);
  write_optional_text(w, "cache", paths.cache);
  write_optional_text(w, "downloads", paths.downloads);
  write_optional_text(w, "temp", paths.temp);
  write_optional_text(w, "exe", paths.exe);
  return protocol::respond_encoded(std::move(body));
}

rt::Task<Reply> serve_i18n(RouteCall call) {
  const auto translator = call.runner->ctx.resolve<i18n::Translator>();
  if (!translator) co_return protocol::msgpack_err(kNoI18n);
  if (call.op.empty()) co_return respond_i18n(*translator);
  if (call.op != "locale") co_return unknown("i18n", call.op);
  auto tag = text_body(call.request.body);
  if (!tag) co_return decode_failure(tag);
  translator->set_locale(*tag);
  co_return respond_i18n(*translator);
}

rt::Task<Reply> serve_store(RouteCall call) {
  const auto store = call.runner->ctx.resolve<store::Store>();
  if (!store) co_return protocol::msgpack_err(kNoStore);
  const std::string_view op = call.op;
  if (op == "all") {
    const store::Map all = store->all();
    // Starting from an explicit object makes an empty store answer {}; a default-constructed json
    // would be null.
    nlohmann::json object = nlohmann::json::object();
    for (const auto& [key, value] : all) object[key] = value;
    co_return protocol::respond(object);
  }
  // A change is answered once the write that carries it has been tried, so that a full or
  // read-only disk reaches the page as a sentence instead of an acknowledgement; changes within
  // the flush delay still share one write.
  if (op == "get" || op == "delete") {
    auto key = text_body(call.request.body);
    if (!key) co_return decode_failure(key);
    if (op == "get") co_return protocol::respond(store->get(*key));
    const bool present = store->erase(*key);
    // An erase that found nothing has no write to wait for and answers false at once. A real one
    // waits on the change count read right after it, because erase, unlike set, returns no number
    // of its own.
    if (present) {
      const store::Written written = co_await store->saved(store->changes());
      if (!written) co_return protocol::msgpack_err(written.error().message());
    }
    co_return protocol::respond_bool(present);
  }
  if (op == "set") {
    auto set = decode<StoreSet>(call.request.body);
    if (!set) co_return decode_failure(set);
    // The returned number identifies this change, and waiting on it ties the reply to the write
    // that carries it. Key and value are moved out here, so `set` must not be read afterwards.
    const std::uint64_t number = store->set(std::move(set->key), std::move(set->value));
    const store::Written written = co_await store->saved(number);
    if (!written) co_return protocol::msgpack_err(written.error().message());
    co_return protocol::respond_nil();
  }
  if (op == "clear") {
    // The file is written at once; a store without a file (no data folder) lives in memory.
    auto clear = [store] { return store->clear(); };
    const store::Written written = co_await rt::blocking(std::move(clear));
    // The error is reported only if the store has a path; without a file a failed write loses
    // nothing, and the page still gets nil.
    if (!written && store->path()) co_return protocol::msgpack_err(written.error().message());
    co_return protocol::respond_nil();
  }
  co_return unknown("store", op);
}

rt::Task<Reply> serve_cache(RouteCall call) {
  const auto cache = call.runner->ctx.resolve<cache::Cache>();
  if (!cache) co_return protocol::msgpack_err(kNoCache);
  const std::string_view op = call.op;
  // Ops are grouped by the shape of their body, so one decode serves the whole group and the op is
  // told apart again only for the call itself.
  if (op == "get" || op == "has" || op == "forget") {
    auto key = text_body(call.request.body);
    if (!key) co_return decode_failure(key);
    if (op == "get") co_return protocol::respond(cache->get(*key));
    if (op == "has") co_return protocol::respond_bool(cache->has(*key));
    co_return protocol::respond_bool(cache->forget(*key));
  }
  if (op == "put" || op == "add") {
    auto put = decode<CachePut>(call.request.body);
    if (!put) co_return decode_failure(put);
    // Stays empty when the request names no ttl, and the cache is then given no lifetime; a ttl
    // that is present is counted in seconds.
    std::optional<cache::Ttl> ttl;
    if (put->ttl) ttl = cache::ttl_seconds(*put->ttl);
    if (op == "put") {
      cache->put(std::move(put->key), put->value, ttl);
      co_return protocol::respond_nil();
    }
    co_return protocol::respond_bool(cache->add(std::move(put->key), put->value, ttl));
  }
  if (op == "flush") {
    cache->flush();
    co_return protocol::respond_nil();
  }
  if (op == "increment" || op == "decrement") {
    auto incr = decode<CacheIncr>(call.request.body);
    if (!incr) co_return decode_failure(incr);
    // Both ops end in the same increment call; the flag tells amount() which of them was asked
    // for.
    const std::int64_t amount = incr->amount(op == "decrement");
    co_return protocol::respond_int(cache->increment(std::move(incr->key), amount));
  }
  co_return unknown("cache", op);
}

rt::Task<Reply> serve_storage(RouteCall call) {
  const auto storage = call.runner->ctx.resolve<storage::Storage>();
  if (!storage) co_return protocol::msgpack_err(kNoStorage);
  // An owned copy, because the closure below carries the op to a pool thread and should not depend
  // on a view into the request.
  const std::string op(call.op);
  if (op == "put") {
    auto put = decode<StoragePut>(call.request.body);
    if (!put) co_return decode_failure(put);
    // The decoded record moves into the closure, which then owns path and contents for as long as
    // the pool needs them.
    auto write = [storage, put = std::move(*put)] { return storage->put(put.path, put.contents); };
    const auto written = co_await rt::blocking(std::move(write));
    if (!written) co_return error_text_reply(written.error());
    co_return protocol::respond_nil();
  }
  // Unknown ops are turned away before the body is decoded. The worker below relies on this list:
  // whatever matches none of its branches is treated as delete, so a new op needs both an entry
  // here and a branch there.
  if (op != "get" && op != "url" && op != "size" && op != "files" && op != "exists"
      && op != "delete") {
    co_return unknown("storage", op);
  }
  auto path = text_body(call.request.body);
  if (!path) co_return decode_failure(path);
  // Every op but put reads one path; the file work happens on the blocking pool and the reply is
  // built there too.
  auto work = [storage, op, path = std::move(*path)]() -> Reply {
    if (op == "get") {
      return respond_storage(storage->get_str(path),
                             [](const std::string& s) { return protocol::respond_string(s); });
    }
    if (op == "url") {
      return respond_storage(storage->url(path),
                             [](const std::string& s) { return protocol::respond_string(s); });
    }
    if (op == "size") {
      return respond_storage(storage->size(path),
                             [](std::uint64_t n) { return protocol::respond_size(n); });
    }
    if (op == "files") {
      return respond_storage(storage->files(path), [](const std::vector<std::string>& names) {
        return protocol::respond_strings(names);
      });
    }
    if (op == "exists") return protocol::respond_bool(storage->exists(path));
    const auto removed = storage->remove(path);
    if (!removed) return error_text_reply(removed.error());
    return protocol::respond_nil();
  };
  co_return co_await rt::blocking(std::move(work));
}

rt::Task<Reply> serve_queue(RouteCall call) {
  const auto queue = call.runner->ctx.resolve<queue::Queue>();
  if (!queue) co_return protocol::msgpack_err(kNoQueue);
  if (call.op != "push") co_return unknown("queue", call.op);
  auto push = decode<QueuePush>(call.request.body);
  if (!push) co_return decode_failure(push);
  // The job gets the runner's own runtime if there is one, otherwise the executor this request's
  // coroutine is running on.
  std::optional<rt::Executor> executor = call.runner->runtime;
  if (!executor) executor = co_await asio::this_coro::executor;
  // A false return means the queue did not take the job and is answered with the queue's fixed
  // text. The true reply confirms acceptance only, since nothing here waits for the job to run.
  if (!queue->push(std::move(*executor), std::move(push->job), std::move(push->payload))) {
    co_return protocol::msgpack_err(queue::kFullAnswer);
  }
  co_return protocol::respond_bool(true);
}

}  // namespace tavro::shell::facades
