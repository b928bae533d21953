/*
 * Resolves the libcurl and c-ares functions the HTTP client uses at run time and hands them out as
 * tables of function pointers. Each accessor does its work once, on its first call, and keeps the
 * outcome in a function-local static; later calls return a pointer to the same table or the same
 * error text.
 */
#include "web/http/client_calls.hpp"

#include "tavro/platform/loaded_library.hpp"

namespace tavro_mox::web::http::client_calls {

using tavro::platform::kept_table;
using tavro::platform::LoadedLibrary;

std::expected<const Curl*, std::string> curl() {
  // Threads that arrive together wait for one of them to finish the load. A failure is kept too,
  // so a later call does not try again.
  static const auto loaded = [] {
    LoadedLibrary library("libcurl.so.4");
    Curl table{};
    library.bind("curl_global_init", table.global_init);
    // Binding runs nothing: curl_global_init is only looked up here, and calling it is left to the
    // users of the table.
    library.bind("curl_share_init", table.share_init);
    library.bind("curl_share_setopt", table.share_setopt);
    library.bind("curl_share_cleanup", table.share_cleanup);
    library.bind("curl_easy_init", table.easy_init);
    library.bind("curl_easy_setopt", table.easy_setopt);
    library.bind("curl_easy_cleanup", table.easy_cleanup);
    library.bind("curl_easy_strerror", table.easy_strerror);
    library.bind("curl_multi_init", table.multi_init);
    library.bind("curl_multi_add_handle", table.multi_add_handle);
    library.bind("curl_multi_remove_handle", table.multi_remove_handle);
    library.bind("curl_multi_perform", table.multi_perform);
    library.bind("curl_multi_info_read", table.multi_info_read);
    library.bind("curl_multi_poll", table.multi_poll);
    library.bind("curl_multi_wakeup", table.multi_wakeup);
    library.bind("curl_multi_cleanup", table.multi_cleanup);
    library.bind("curl_slist_append", table.slist_append);
    library.bind("curl_slist_free_all", table.slist_free_all);
    return library.result(table);
  }();
  return kept_table(loaded);
}

std::expected<const Ares*, std::string> ares() {
  static const auto loaded = [] {
    // The name carries the ABI number, so a library with an incompatible interface is not picked
    // up.
    LoadedLibrary library("libcares.so.2");
    Ares table{};
    library.bind("ares_library_init", table.library_init);
    library.bind("ares_init_options", table.init_options);
    library.bind("ares_set_servers_ports_csv", table.set_servers_ports_csv);
    library.bind("ares_getaddrinfo", table.getaddrinfo);
    library.bind("ares_getsock", table.getsock);
    library.bind("ares_timeout", table.timeout);
    library.bind("ares_process_fd", table.process_fd);
    library.bind("ares_cancel", table.cancel);
    library.bind("ares_destroy", table.destroy);
    library.bind("ares_freeaddrinfo", table.freeaddrinfo);
    library.bind("ares_strerror", table.strerror);
    auto made = library.result(table);
    // Runs only when the load succeeded, since otherwise there is no table to call through.
    if (made) (void)made->library_init(ARES_LIB_INIT_ALL);  // once, before the first channel
    return made;
  }();
  return kept_table(loaded);
}

}  // namespace tavro_mox::web::http::client_calls
