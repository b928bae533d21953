/*
 * Downloads one address and hands back its text and final address, or a sentence saying what went
 * wrong. Sending, the status check and reading the body run in that order, and the first failure
 * ends the coroutine.
 */
#include "jev/fetch.hpp"

#include <fmt/format.h>

#include <utility>

#include "web/http/client.hpp"
#include "web/http/status.hpp"
#include "web/http/text.hpp"

namespace tavro_mox::jev {

tavro::rt::Task<std::expected<FetchedText, std::string>> fetch_text(web::url::Url url,
                                                                    std::uint64_t timeout_seconds,
                                                                    web::http::Trust trust) {
  using Failure = std::unexpected<std::string>;
  web::http::Request get = web::http::get(url, web::http::TimeLimit(timeout_seconds));
  get.trust(std::move(trust));
  auto response = co_await get.send();
  if (!response) co_return Failure(fmt::format("request failed: {}", response.error().text()));
  if (!web::http::is_success(response->status())) {
    co_return Failure(fmt::format("HTTP {}", response->status()));
  }
  // Copied out before the next step, because read_text takes the response by move and it must not
  // be read afterwards.
  std::string final_url = response->url().href();
  auto body = co_await web::http::read_text(*std::move(response));
  if (!body) co_return Failure(std::move(body.error()));
  co_return FetchedText{std::move(final_url), std::move(*body)};
}

}  // namespace tavro_mox::jev
