#pragma once

// The libcurl and c-ares functions the HTTP client and its resolver call, loaded on first use
// rather than linked (tavro/platform/loaded_library.hpp): a mode that fetches nothing (`-V`, `-h`,
// the window until it fetches) maps neither them nor libcurl's TLS, HTTP/2, IDN, compression and
// Kerberos stack, about thirty shared objects, before `main`. Each table is loaded once and kept
// until the process ends; a library or function that cannot be loaded is a sentence naming it.
//
// Only the HTTP client's sources include this header (it brings in libcurl's and c-ares').
//
// Threads: any.

#include <ares.h>
#include <curl/curl.h>

#include <expected>
#include <string>

namespace tavro_mox::web::http::client_calls {

struct Curl {
  decltype(&curl_global_init) global_init;
  decltype(&curl_share_init) share_init;
  decltype(&curl_share_setopt) share_setopt;
  decltype(&curl_share_cleanup) share_cleanup;
  decltype(&curl_easy_init) easy_init;
  decltype(&curl_easy_setopt) easy_setopt;
  decltype(&curl_easy_cleanup) easy_cleanup;
  decltype(&curl_easy_strerror) easy_strerror;
  decltype(&curl_multi_init) multi_init;
  decltype(&curl_multi_add_handle) multi_add_handle;
  decltype(&curl_multi_remove_handle) multi_remove_handle;
  decltype(&curl_multi_perform) multi_perform;
  decltype(&curl_multi_info_read) multi_info_read;
  decltype(&curl_multi_poll) multi_poll;
  decltype(&curl_multi_wakeup) multi_wakeup;
  decltype(&curl_multi_cleanup) multi_cleanup;
  decltype(&curl_slist_append) slist_append;
  decltype(&curl_slist_free_all) slist_free_all;
};

struct Ares {
  decltype(&ares_library_init) library_init;
  decltype(&ares_init_options) init_options;
  decltype(&ares_set_servers_ports_csv) set_servers_ports_csv;
  decltype(&ares_getaddrinfo) getaddrinfo;
  decltype(&ares_getsock) getsock;
  decltype(&ares_timeout) timeout;
  decltype(&ares_process_fd) process_fd;
  decltype(&ares_cancel) cancel;
  decltype(&ares_destroy) destroy;
  decltype(&ares_freeaddrinfo) freeaddrinfo;
  decltype(&ares_strerror) strerror;
};

// libcurl (libcurl.so.4 with what it depends on).
[[nodiscard]] std::expected<const Curl*, std::string> curl();
// c-ares (libcares.so.2).
[[nodiscard]] std::expected<const Ares*, std::string> ares();

}  // namespace tavro_mox::web::http::client_calls
