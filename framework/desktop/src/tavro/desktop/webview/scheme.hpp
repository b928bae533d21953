#pragma once

// The bridge between WebKit's "tavro" scheme and the shell's scheme handler. The web context has
// one scheme callback (`on_request`); it finds the calling web view's `shell::ProtocolHandler`
// (attached when the window was built), turns the WebKitURISchemeRequest into a `shell::Request`
// (method, path and query, headers, the body read whole but never past the policy's body limit
// plus one byte, so the guard still refuses an oversized body) and hands it over. The reply comes
// back on a worker thread and is finished on the main thread through `desktop::post`, as a
// WebKitURISchemeResponse with the reply's status, headers and content type.
//
// The request object is held (a reference) until it is finished, so a request the page cancelled,
// or whose web view closed meanwhile, is finished on a live object; WebKit drops the answer of a
// stopped request itself. A reply whose request can no longer be finished (posting ended) only
// gives its reference up.
//
// Threads: `attach` and `on_request` on the main thread; the responder on any thread.

#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <string>

#include "tavro/shell/protocol.hpp"
#include "tavro/shell/runner.hpp"

namespace tavro::desktop::webview::scheme {

// Gives the web view its scheme handler: every request of its page carries this window's record.
void attach(WebKitWebView* view, const std::shared_ptr<shell::Runner>& runner,
            std::shared_ptr<const shell::WindowRef> window);

// The context's callback for the "tavro" scheme.
void on_request(WebKitURISchemeRequest* request, gpointer);

// The part of a scheme URI the router sees: path and query ("/" when the path is empty), without
// scheme, host and fragment.
[[nodiscard]] std::string path_and_query(std::string_view uri);

// Reads the stream to its end, or to `limit` + 1 bytes, whichever comes first; none on a read
// error.
[[nodiscard]] std::optional<Bytes> read_body(GInputStream* stream, std::size_t limit);

}  // namespace tavro::desktop::webview::scheme
