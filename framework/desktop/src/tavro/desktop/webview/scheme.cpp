/*
 * Answers the page's requests for the application's scheme by passing them to the shell and
 * turning its replies into WebKit responses. on_request finds the handler that attach stored on
 * the web view, copies method, path, headers and body into a shell request, and calls the handler.
 * A Held keeps WebKit's request alive until the reply has been posted to the main thread, where
 * finish completes it. A request that cannot be handed over is completed at once through fail.
 */
#include "tavro/desktop/webview/scheme.hpp"

#include <libsoup/soup.h>

#include <algorithm>
#include <array>
#include <utility>

#include "tavro/desktop/main_thread.hpp"
#include "tavro/shell/handler.hpp"

namespace tavro::desktop::webview::scheme {

namespace {

constexpr const char* kHandlerKey = "tavro-protocol";

// One reference on a scheme request, given up on the main thread.
class Held {
 public:
  explicit Held(WebKitURISchemeRequest* request)
      : request_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))) {}
  // Not copyable, because a copied pointer without its own reference would be released twice; the
  // responder shares one Held through a shared_ptr instead.
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  ~Held() {
    WebKitURISchemeRequest* request = std::exchange(request_, nullptr);
    if (on_main_thread()) {
      g_object_unref(request);
    } else {
      // Refused once the loop has ended: the reference then lives until the process ends.
      (void)post([request] { g_object_unref(request); });
    }
  }
  [[nodiscard]] WebKitURISchemeRequest* get() const { return request_; }

 private:
  WebKitURISchemeRequest* request_;
};

void finish(WebKitURISchemeRequest* request, const shell::Reply& reply) {
  // g_bytes_new copies the body, so the response stream does not depend on the reply, which is
  // destroyed with the posted task.
  GBytes* bytes = g_bytes_new(reply.body.data(), reply.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  // The stream holds its own reference to the bytes, as the response later does to the stream, so
  // the local ones are given up straight away.
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(reply.body.size()));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, reply.status, nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : reply.headers) {
    // Append keeps repeated names as separate headers, where a replace would leave just the last
    // value.
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  if (auto type = reply.header("content-type")) {
    const std::string text(*type);
    webkit_uri_scheme_response_set_content_type(response, text.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

void fail(WebKitURISchemeRequest* request, const char* message) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, message);
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

struct HeaderList {
  std::vector<std::pair<std::string, std::string>>* out;
};

void add_header(const char* name, const char* value, gpointer data) {
  static_cast<HeaderList*>(data)->out->emplace_back(name, value);
}

}  // namespace

void attach(WebKitWebView* view, const std::shared_ptr<shell::Runner>& runner,
            std::shared_ptr<const shell::WindowRef> window) {
  auto* handler = new shell::ProtocolHandler(shell::protocol_handler(runner, std::move(window)));
  // The web view owns the handler: it is deleted when the view is finalized, or when attach is
  // called again for the same view.
  g_object_set_data_full(G_OBJECT(view), kHandlerKey, handler,
                         [](gpointer p) { delete static_cast<shell::ProtocolHandler*>(p); });
}

std::string path_and_query(std::string_view uri) {
  if (const auto scheme = uri.find("://"); scheme != std::string_view::npos) {
    uri.remove_prefix(scheme + 3);
    const auto slash = uri.find_first_of("/?#");
    uri = slash == std::string_view::npos ? std::string_view() : uri.substr(slash);
  }
  if (const auto hash = uri.find('#'); hash != std::string_view::npos) uri = uri.substr(0, hash);
  std::string out(uri);
  if (out.empty() || out.front() != '/') out.insert(out.begin(), '/');
  return out;
}

std::optional<Bytes> read_body(GInputStream* stream, std::size_t limit) {
  Bytes body;
  std::array<std::uint8_t, 64 * 1024> chunk{};
  while (body.size() <= limit) {
    // Asking for one byte past the limit tells a full body from an oversized one. With a limit of
    // 10, a 10-byte body ends on a read of 0 and returns 10 bytes, while a longer one stops at 11.
    const std::size_t want = std::min(chunk.size(), limit + 1 - body.size());
    GError* error = nullptr;
    const gssize n = g_input_stream_read(stream, chunk.data(), want, nullptr, &error);
    if (n < 0) {
      g_clear_error(&error);
      return std::nullopt;
    }
    if (n == 0) break;
    body.insert(body.end(), chunk.begin(), chunk.begin() + n);
  }
  return body;
}

void on_request(WebKitURISchemeRequest* request, gpointer) {
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  auto* handler = view ? static_cast<const shell::ProtocolHandler*>(
                      g_object_get_data(G_OBJECT(view), kHandlerKey))
                       : nullptr;
  auto* runner = view ? static_cast<std::shared_ptr<shell::Runner>*>(
                     g_object_get_data(G_OBJECT(view), "tavro-runner"))
                      : nullptr;
  // Both pointers come from data set while the window is built; without them there is neither a
  // handler to call nor a body limit to apply.
  if (!handler || !runner) {
    fail(request, "this web view has no tavro handler");
    return;
  }

  shell::Request req;
  // WebKit may return null here, and a std::string must not be assigned a null pointer; the field
  // then keeps its default.
  if (const char* method = webkit_uri_scheme_request_get_http_method(request)) req.method = method;
  if (const char* uri = webkit_uri_scheme_request_get_uri(request)) req.uri = path_and_query(uri);
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    HeaderList list{&req.headers};
    soup_message_headers_foreach(headers, add_header, &list);
  }
  if (GInputStream* body = webkit_uri_scheme_request_get_http_body(request)) {
    auto read = read_body(body, (*runner)->security.max_body);
    // The stream was returned with a reference for the caller, so it is released before either
    // outcome is handled.
    g_object_unref(body);
    if (!read) {
      fail(request, "the request body could not be read");
      return;
    }
    req.body = std::move(*read);
  }

  // The reply can arrive after this callback has returned, so the request needs a reference of its
  // own before the handler runs.
  auto held = std::make_shared<Held>(request);
  (*handler)(std::move(req), [held](shell::Reply reply) {
    // The finish runs on the main thread; the reference goes with the last copy of `held`.
    (void)post([held, reply = std::move(reply)] { finish(held->get(), reply); });
  });
}

}  // namespace tavro::desktop::webview::scheme
