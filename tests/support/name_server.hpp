#pragma once

// A DNS server on 127.0.0.1 (UDP) for the tests that run the real executable, which resolves
// names through its resolver and not through `map_to_loopback`: point it here with
// TAVRO_MOX_DNS_SERVERS=`servers()` (or `web::http::set_name_servers` in the process).
//
//   NameServer dns;                  // every name it is asked about: "no such name"
//   dns.answer("site.test");         // site.test → 127.0.0.1
//   dns.answer("moved.test", "127.0.0.2");  // a later answer for a name replaces the earlier
//   dns.ignore("slow.test");         // questions about slow.test go unanswered
//   NameServer silent(NameServer::Mode::silent);  // reads every question, answers none

#include <cstdint>
#include <memory>
#include <string>

namespace tavro_mox::testing {

class NameServer {
 public:
  enum class Mode : std::uint8_t { answering, silent };

  explicit NameServer(Mode mode = Mode::answering);
  ~NameServer();
  NameServer(const NameServer&) = delete;
  NameServer& operator=(const NameServer&) = delete;

  // Answers A questions for the name (any letter case) with the IPv4 address (127.0.0.1 unless
  // given), AAAA ones with nothing. A name answered again gets the new address from then on.
  void answer(std::string name, std::string address = "127.0.0.1");
  // Never answers questions for the name (any letter case), as a broken server does.
  void ignore(std::string name);

  // "127.0.0.1:{port}", the form of TAVRO_MOX_DNS_SERVERS.
  std::string servers() const;
  // Questions received so far.
  std::size_t questions() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavro_mox::testing
