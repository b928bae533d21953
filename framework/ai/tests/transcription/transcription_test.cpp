// The audio transcriptions form against a loopback server that reads it as the service does.

#include "tavro_ai/transcription.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <mutex>
#include <thread>

#include "tavro/rt/blocking.hpp"
#include "tavro_test/eventually.hpp"
#include "tavro_test/scripted.hpp"

namespace {

using namespace tavro_ai;
using tavro_ai::testing::run;
namespace tp = tavro_ai::transport;

// A transport over a plain HTTP client, for talking to the loopback server only.
class LoopbackTransport final : public tp::Transport {
 public:
  // The HTTP client blocks, so the whole exchange is packed into a job that runs through
  // rt::blocking while the coroutine awaits it. The body must be a string; std::get throws for a
  // streamed one.
  rt::Task<std::expected<tp::Response, tp::Error>> send(tp::Request request) override {
    auto post = [request = std::move(request)]() mutable -> std::expected<tp::Response, tp::Error> {
      const std::string_view rest = std::string_view(request.url).substr(7);  // "http://"
      const auto slash = rest.find('/');
      httplib::Client client(std::string(rest.substr(0, slash)));
      httplib::Headers headers;
      std::string type;
      for (const auto& h : request.headers) {
        // Post takes the content type as an argument of its own, so it is kept out of the other
        // headers. The comparison is exact and expects the lower-case name.
        if (h.name == "content-type") {
          type = h.value;
        } else {
          headers.emplace(h.name, h.value);
        }
      }
      auto result = client.Post(std::string(rest.substr(slash)), headers,
                                std::get<std::string>(request.body), type);
      // An empty result means that no response arrived at all. A 400 or 502 is a response and goes
      // on to the client with its status.
      if (!result) return std::unexpected(tp::Error{tp::Error::Kind::Connect, "no connection"});
      tp::Response response;
      response.status = static_cast<std::uint16_t>(result->status);
      // The body arrives as one piece. Reply headers are not carried over, so the client has just
      // the status and the body to judge by.
      response.body =
          std::make_unique<tavro_ai::testing::PiecesBody>(std::vector<std::string>{result->body});
      return response;
    };
    co_return co_await tavro::rt::blocking(std::move(post));
  }
};

struct Seen {
  std::vector<std::string> parts;  // form field names in order
  std::string authorization;
  std::string model;
  std::string file;
  std::string file_name;
  std::string file_type;
  // Empty when the form had no such part, which differs from a part with empty text.
  std::optional<std::string> language;
};

// Runs a real server on its own thread for each test. A test sets status, reply and reply_type
// before a call, the handler answers with them and appends what it received to seen, and the test
// reads seen after the call.
class Service : public ::testing::Test {
 protected:
  httplib::Server server;
  std::thread thread;
  int port = 0;
  std::mutex mutex;
  std::vector<Seen> seen;
  int status = 200;
  std::string reply = R"({"text":"hello there"})";
  std::string reply_type = "application/json";

  void SetUp() override {
    server.Post("/v1/audio/transcriptions",
                [this](const httplib::Request& req, httplib::Response& res) {
                  Seen s;
                  for (const auto& [name, part] : req.files) s.parts.push_back(name);
                  s.authorization = req.get_header_value("Authorization");
                  s.model = req.get_file_value("model").content;
                  const auto file = req.get_file_value("file");
                  s.file = file.content;
                  s.file_name = file.filename;
                  s.file_type = file.content_type;
                  // Asks first, because get_file_value gives an empty value for a missing part and
                  // would hide the difference.
                  if (req.has_file("language")) s.language = req.get_file_value("language").content;
                  const std::lock_guard lock(mutex);
                  seen.push_back(std::move(s));
                  res.status = status;
                  res.set_content(reply, reply_type);
                });
    // Binding before the thread starts makes the port known by the time client() puts it in the
    // base URL. Listening blocks until the server is stopped, hence the thread.
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
    // Stopping a server that has not begun listening would leave it listening for ever.
    ASSERT_TRUE(tavro::test::eventually([this] { return server.is_running(); }));
  }
  void TearDown() override {
    // The stop must come first: the thread is inside the listen call and join would otherwise wait
    // for ever.
    server.stop();
    thread.join();
  }

  // Passing nullopt leaves the key unset. Retries are off because no virtual clock is given here,
  // and a 502 would otherwise be sent again after a real wait. The base URL ends in a slash, which
  // must not end up doubled, or the path would miss the server's route.
  Ai client(std::optional<std::string> key = "sk-test") {
    auto b = Ai::builder()
                 .transport(std::make_shared<LoopbackTransport>())
                 .base_url(Provider::OpenAi, "http://127.0.0.1:" + std::to_string(port) + "/")
                 .retries(0);
    if (key) b.key(Provider::OpenAi, *key);
    return b.build();
  }
};

// The explicit length of 12 keeps the four zero bytes; without it the string would end after
// "RIFF". The zeros also show that the upload is not cut at a null byte.
const std::string kAudio = std::string("RIFF\0\0\0\0WAVE", 12) + std::string(300, '\x7f');

TEST_F(Service, SendsTheFormAndReadsTheTranscript) {
  struct Case {
    std::optional<std::string> language;
    std::optional<std::string> sent;
    std::vector<std::string> parts;
  };
  // An empty language counts as none: the second row expects no language part, not an empty one.
  for (const auto& c : std::vector<Case>{
           {std::nullopt, std::nullopt, {"file", "model"}},
           {"", std::nullopt, {"file", "model"}},
           {"de", "de", {"file", "language", "model"}},
       }) {
    SCOPED_TRACE(c.language.value_or("(none)"));
    // The server lives for the whole test, so the previous row's request has to go before the
    // count of one below can hold.
    seen.clear();
    auto text = run(transcribe(client(), {kAudio, "voice 1.wav", std::nullopt, c.language}));
    ASSERT_TRUE(text) << text.error().display();
    EXPECT_EQ(*text, "hello there");
    ASSERT_EQ(seen.size(), 1u);
    const Seen& s = seen[0];
    EXPECT_EQ(s.parts, c.parts);  // the server's map sorts the names
    EXPECT_EQ(s.authorization, "Bearer sk-test");
    // Nothing in the call names a model, so this is the client's default. The file type below is a
    // default too, since the .wav name does not change it.
    EXPECT_EQ(s.model, "whisper-1");
    EXPECT_EQ(s.file, kAudio);
    EXPECT_EQ(s.file_name, "voice 1.wav");
    EXPECT_EQ(s.file_type, "application/octet-stream");
    EXPECT_EQ(s.language, c.sent);
  }
}

TEST(TranscriptionForm, PartsComeInTheirOrder) {
  // Checks the raw bytes, because the server's sorted map cannot show the order on the wire:
  // model, file, language. "B" is the boundary, written as "--B" before each part and "--B--" at
  // the end.
  const std::string form = transcription::form({"AUDIO", "a.wav", std::nullopt, "fr"}, "m", "B");
  EXPECT_EQ(form,
            "--B\r\nContent-Disposition: form-data; name=\"model\"\r\n\r\nm\r\n"
            "--B\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.wav\"\r\n"
            "Content-Type: application/octet-stream\r\n\r\nAUDIO\r\n"
            "--B\r\nContent-Disposition: form-data; name=\"language\"\r\n\r\nfr\r\n"
            "--B--\r\n");
}

TEST_F(Service, RepliesBecomeTheClientsErrors) {
  struct Case {
    const char* what;
    int status;
    std::string body;
    std::string type;
    // The start of the shown error, not all of it: the decode error goes on with details that the
    // test does not pin down.
    std::string error;
  };
  // A 200 is not enough for success: a text that is not a string counts as an empty response. In
  // the last row the expected start stops just where the service quoted the key.
  const std::vector<Case> cases = {
      {"an HTML gateway page", 502, "<html>bad gateway</html>", "text/html", "decode error: "},
      {"an error with a message", 400, R"({"error":{"message":"bad audio"}})", "application/json",
       "api error 400: bad audio"},
      {"an error without one", 400, R"({"error":{}})", "application/json",
       "api error 400: unknown error"},
      {"a text that is a number", 200, R"({"text":5})", "application/json",
       "empty response from provider"},
      {"a key quoted back", 401, R"({"error":{"message":"bad key sk-test"}})", "application/json",
       "api error 401: bad key "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    status = c.status;
    reply = c.body;
    reply_type = c.type;
    auto text = run(transcribe(client(), {kAudio, "a.wav", std::nullopt, std::nullopt}));
    ASSERT_FALSE(text);
    const std::string shown = text.error().display();
    EXPECT_TRUE(shown.starts_with(c.error)) << shown;
    // Checked for each row, though the last is the one whose reply contains the key.
    EXPECT_EQ(shown.find("sk-test"), std::string::npos) << shown;
  }
}

TEST_F(Service, WithoutAKeyOrWithAFakeNothingIsSent) {
  // Without a key the call fails before the transport is used, and the error names the variable to
  // set.
  auto missing = run(transcribe(client(std::nullopt), {kAudio, "a.wav", std::nullopt, "en"}));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "missing API key for OPENAI_API_KEY (set its env var)");

  AiFake fake;
  fake.transcript(FakeTranscript::text("scripted words"));
  // No key is set here, yet the call succeeds, because the fake answers in place of the service.
  // The real transport stays attached so that a stray send would reach the server and show up in
  // seen.
  const Ai faked = Ai::builder()
                       .transport(std::make_shared<LoopbackTransport>())
                       .base_url(Provider::OpenAi, "http://127.0.0.1:" + std::to_string(port))
                       .fake(fake)
                       .build();
  AiTranscriber transcriber(faked);
  auto text = run(transcriber.transcribe(kAudio, "a.wav", "en"));
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, "scripted words");
  ASSERT_EQ(fake.transcriptions().size(), 1u);
  EXPECT_EQ(fake.transcriptions()[0].audio, kAudio);
  // The fake records the request with the default model filled in, although the caller gave none.
  EXPECT_EQ(fake.transcriptions()[0].model, "whisper-1");
  EXPECT_EQ(fake.transcriptions()[0].language, "en");
  // Covers both halves of the test: neither the missing key nor the fake let a request through.
  EXPECT_TRUE(seen.empty());
}

}  // namespace
