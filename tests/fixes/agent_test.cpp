// The fix run with a scripted model (the AI client's fake) on a real project folder, and once
// end to end over loopback HTTP against a server speaking the chat-completions tool-call form.

#include "fixes/agent.hpp"

#include <gtest/gtest.h>

#include <string>

#include "fixes/confirmed_write.hpp"
#include "fixes/file_tools.hpp"
#include "project.hpp"
#include "support/test_server.hpp"
#include "tavro_ai/fake.hpp"
#include "tavro_test/eventually.hpp"
#include "web/http/ai_transport.hpp"
#include "web/http/guard.hpp"

namespace tavro_mox::fixes {
namespace {

using records::FixMessage;
using records::FixMessageKind;
using records::FixTurn;
using records::TurnRole;
using tavro_ai::AiFake;
using tavro_ai::FakeReply;
namespace fs = std::filesystem;
using testing::Project;
using testing::run;
using testing::slurp;
using Json = tavro_ai::Json;
using Result = std::expected<std::string, std::string>;

// Runs run_fix with scripted model replies and checks its four visible effects: the returned text,
// the progress lines, the requests sent to the model and the files in a temporary project.
// FixRunner supplies the settings, the folder and the fake model through services(), which copies
// them, so a test must change settings or folder before it starts the run. The last tests swap the
// fake for Loopback, which sends the same run over real HTTP to a local server. The key is a
// recognisable text, so that tests can search for it in everything the user sees.
constexpr const char* kKey = "sk-test-5ecret-key";

// The parameter is taken by value because it then lives in the coroutine's frame. A reference
// could outlive the caller's object by the time the task runs.
tavro::rt::Task<FixSettings> given_settings(FixSettings settings) {
  co_return settings;
}
tavro::rt::Task<std::optional<std::string>> given_folder(std::optional<std::string> folder) {
  co_return folder;
}

// The defaults describe a run that can edit files: a key, a model, project 1 with a folder, and no
// question before a write. Each test changes only what it is about.
struct FixRunner : Project {
  AiFake fake;
  FixSettings settings{"openai", kKey, "gpt-5.1", false};
  // The stored local path of project 1; every other project has none.
  std::optional<std::string> folder = root.string();

  Services services() {
    // The three empty members are the settings, the folder lookup and the model builder, all
    // filled in below. The bus and the pending writes come from Project, where lines() and the
    // tests look at them.
    Services s{bus, pending, {}, {}, {}};
    s.settings = [settings = settings] { return given_settings(settings); };
    s.local_path = [folder = folder](std::int64_t id) {
      return given_folder(id == 1 ? folder : std::nullopt);
    };
    // The fake is captured by copy, yet the tests read requests() and calls() from r.fake
    // afterwards. This works only because copies of an AiFake share one record.
    s.ai = [fake = fake] {
      tavro_ai::AiBuilder b = tavro_ai::Ai::builder();
      b.fake(fake);
      return b;
    };
    return s;
  }
  // Blocks until the run has ended. A run that waits for the user's answer to a write would never
  // return from here, so such a test must spawn run_fix itself.
  Result fix(std::int64_t project, std::string prompt, std::vector<FixTurn> history = {}) {
    return run(run_fix(services(), project, std::move(prompt), std::move(history)));
  }
};

TEST(FixRun, ABlankKeyFailsBeforeAnythingIsSent) {
  FixRunner r;
  // Only whitespace, which has to count as no key.
  r.settings.ai_api_key = " \t ";
  EXPECT_EQ(r.fix(1, "fix"), Result(std::unexpected(std::string(kNoKey))));
  // The refusal comes before the first status line, so the page sees no run begin.
  EXPECT_TRUE(r.lines().empty());
  EXPECT_TRUE(r.fake.requests().empty());
}

TEST(FixRun, WithoutALocalFolderAsksForCorrectionsToCopy) {
  struct Case {
    const char* what;
    std::int64_t project;
    std::optional<std::string> folder;
  };
  // In the first two cases the folder is set, but the lookup answers only for project 1, so it
  // never reaches the run. The last two use project 1 with a folder that is missing or blank.
  for (const Case& c : std::vector<Case>{{"no project", 0, "/somewhere"},
                                         {"a project without a row", 2, "/somewhere"},
                                         {"a NULL folder", 1, std::nullopt},
                                         {"a blank folder", 1, " \n "}}) {
    SCOPED_TRACE(c.what);
    FixRunner r;
    r.folder = c.folder;
    r.fake.reply(FakeReply::text("Use <title>New</title>."));
    EXPECT_EQ(r.fix(c.project, "Fix the title"), Result("Use <title>New</title>."));
    EXPECT_EQ(r.lines(),
              (std::vector<FixMessage>{
                  {FixMessageKind::status, "Using openai \u00b7 gpt-5.1"},
                  {FixMessageKind::status, "No local code path \u2014 returning suggested fixes."},
                  {FixMessageKind::done, ""}}));
    const auto asked = r.fake.requests();
    ASSERT_EQ(asked.size(), 1u);
    // Without a folder the model gets the other system prompt and no tools, so all it can do is
    // answer in text.
    EXPECT_EQ(asked[0].system, fix_system_prompt(false));
    EXPECT_TRUE(asked[0].system.ends_with("clearly labeled per file/location."));
    EXPECT_TRUE(asked[0].tools.empty());
    EXPECT_EQ(asked[0].max_tokens, 16000u);
    EXPECT_EQ(asked[0].model, "gpt-5.1");
  }
}

TEST(FixRun, TheAgentExploresReadsAndWritesTheProject) {
  FixRunner r;
  // One reply per request. The third holds two tool calls, so the run makes four requests and 1 +
  // 1 + 2 = 4 calls. The last reply has no call, which ends the loop, and its text becomes the
  // result.
  r.fake.reply(FakeReply::tool_calls("Looking", {{"list_dir", Json::object()}}))
      .reply(FakeReply::tool_calls(std::nullopt, {{"read_file", {{"path", "index.html"}}}}))
      .reply(FakeReply::tool_calls(
          std::nullopt,
          {{"write_file", {{"path", "index.html"}, {"content", "<title>New</title>"}}},
           {"read_file", {{"path", "../outside/secret.txt"}}}}))
      .reply(FakeReply::text("Changed the title in index.html."));
  EXPECT_EQ(r.fix(1, "Fix the title"), Result("Changed the title in index.html."));
  EXPECT_EQ(slurp(r.root / "index.html"), "<title>New</title>");
  const std::string root = r.root.string();
  // The whole list is compared, so the refused read of ../outside/secret.txt must leave no line.
  // The 18 bytes are 7 for the opening tag, 3 for New and 8 for the closing tag.
  EXPECT_EQ(r.lines(),
            (std::vector<FixMessage>{{FixMessageKind::status, "Using openai \u00b7 gpt-5.1"},
                                     {FixMessageKind::status, "Editing code in " + root},
                                     {FixMessageKind::tool, "Listing ."},
                                     {FixMessageKind::tool, "Reading index.html"},
                                     {FixMessageKind::write, "Wrote index.html (18 bytes)"},
                                     {FixMessageKind::done, ""}}));
  const auto asked = r.fake.requests();
  ASSERT_EQ(asked.size(), 4u);
  EXPECT_EQ(asked[0].system, fix_system_prompt(true));
  EXPECT_EQ(asked[0].tools, (std::vector<std::string>{"list_dir", "read_file", "write_file"}));
  const auto calls = r.fake.calls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_TRUE(calls[0].result.starts_with("docs/\n")) << calls[0].result;
  EXPECT_EQ(calls[1].result, "<title>Old</title>");
  EXPECT_EQ(calls[2].result, "Wrote 18 bytes to index.html");
  // A path outside the project is an error for the model to read, not the end of the run; the
  // fourth request still follows.
  EXPECT_EQ(calls[3].result, "ERROR: path escapes the project folder");
}

TEST(FixRun, TheModelReadsADeclinedWriteAsAnError) {
  FixRunner r;
  r.settings.confirm_writes = true;
  r.fake
      .reply(FakeReply::tool_calls(std::nullopt,
                                   {{"write_file", {{"path", "src/app.js"}, {"content", "x"}}}}))
      .reply(FakeReply::text("The user declined."));
  // Spawned because the run stops at the write until somebody answers, and the answer has to come
  // from this thread.
  auto task =
      tavro::rt::spawn(testing::test_runtime().executor(), run_fix(r.services(), 1, "Fix it", {}));
  // An answer given before the write is pending would find nothing to answer. The first pending
  // write has the id 1 used below.
  ASSERT_TRUE(tavro::test::eventually([&] { return r.pending.size() == 1; }));
  EXPECT_TRUE(respond_write(r.pending, 1, false));
  // The outer value() is for the join, the inner Result is the run's own: declining a write does
  // not make the run fail.
  EXPECT_EQ(run(task.join()).value(), Result("The user declined."));
  EXPECT_EQ(slurp(r.root / "src/app.js"), "console.log(1);");
  EXPECT_EQ(r.fake.calls().at(0).result, "ERROR: WRITE DECLINED by the user for src/app.js.");
  const auto lines = r.lines();
  EXPECT_EQ(lines.at(1), (FixMessage{FixMessageKind::status, "Editing code in " + r.root.string()
                                                                 + " (asking before each write)"}));
}

TEST(FixRun, EarlierTurnsGoFirstAndBlankOnesAreLeftOut) {
  FixRunner r;
  r.fake.reply(FakeReply::text("ok"));
  // Five turns become three messages: the one with spaces and the empty one are dropped, and the
  // role that is neither user nor assistant is sent as user. The new prompt comes last, as the
  // fourth.
  std::vector<FixTurn> history = {{TurnRole::user, "first"},
                                  {TurnRole::assistant, "answer"},
                                  {tavro::codec::OpenEnum<TurnRole>("system"), "sys"},
                                  {TurnRole::assistant, "  "},
                                  {TurnRole::user, ""}};
  ASSERT_TRUE(r.fix(0, "next", history));
  EXPECT_EQ(r.fake.requests().at(0).messages,
            (std::vector<Json>{{{"role", "user"}, {"content", "first"}},
                               {{"role", "assistant"}, {"content", "answer"}},
                               {{"role", "user"}, {"content", "sys"}},
                               {{"role", "user"}, {"content", "next"}}}));
}

TEST(FixRun, AFailedChatEndsWithAnErrorLineThatNamesNoKey) {
  struct Case {
    const char* what;
    std::function<void(AiFake&)> script;
    std::string error;  // what the message must contain
  };
  const std::vector<Case> cases = {
      {"the step limit",
       [](AiFake& f) {
         // More tool calls than the limit of 24 steps, so the run is ended by the limit and not by
         // a script that has run out.
         for (int i = 0; i < 30; ++i) {
           f.reply(FakeReply::tool_calls(std::nullopt, {{"list_dir", Json::object()}}));
         }
       },
       "exceeded max steps (24)"},
      {"a provider error quoting the key",
       [](AiFake& f) {
         // The provider repeats the key in its own message. The rest of that text must reach the
         // user with the key taken out.
         f.reply(FakeReply::failure(401, std::string("Incorrect API key provided: ") + kKey));
       },
       "Incorrect API key provided"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FixRunner r;
    c.script(r.fake);
    const Result got = r.fix(1, "Fix it");
    ASSERT_FALSE(got);
    EXPECT_NE(got.error().find(c.error), std::string::npos) << got.error();
    EXPECT_EQ(got.error().find(kKey), std::string::npos) << got.error();
    const auto lines = r.lines();
    ASSERT_FALSE(lines.empty());
    // The last line is the error, with the same text as the returned one, and no done line follows
    // it.
    EXPECT_EQ(lines.back(), (FixMessage{FixMessageKind::error, got.error()}));
    // Earlier lines are searched as well, since the key could also leak through a status or tool
    // line.
    for (const FixMessage& line : lines) EXPECT_EQ(line.text.find(kKey), std::string::npos);
  }
}

// A loopback server standing in for every provider; a builder whose requests go to it.
struct Loopback {
  Loopback() {
    testing::map_to_loopback("llm.test");
    web::http::stand_in_for_outside_service("http://llm.test/");
  }
  std::function<tavro_ai::AiBuilder()> builder() const {
    // Only the address is captured, not the server, so the Loopback must live until the run has
    // ended.
    return [base = server.url_on("llm.test", "")] {
      tavro_ai::AiBuilder b = tavro_ai::Ai::builder();
      // Without retries each failure costs one request, which lets the tests count requests
      // exactly.
      b.transport(web::http::ai_transport()).retries(0);
      // Every provider is sent to the same server, so the path of a request shows which provider's
      // form was chosen.
      for (tavro_ai::Provider p : tavro_ai::kProviders) b.base_url(p, base);
      return b;
    };
  }
  testing::TestServer server;
};

TEST(FixRun, OnlyTheExactWordAnthropicPicksAnthropic) {
  struct Case {
    const char* word;
    const char* path;
  };
  // The comparison is case-sensitive: "Anthropic" with a capital gets the chat-completions form,
  // as does a word such as "mistral".
  for (const Case& c : std::vector<Case>{{"anthropic", "/v1/messages"},
                                         {"Anthropic", "/v1/chat/completions"},
                                         {"openai", "/v1/chat/completions"},
                                         {"mistral", "/v1/chat/completions"}}) {
    SCOPED_TRACE(c.word);
    FixRunner r;
    Loopback provider;
    r.settings.ai_provider = c.word;
    Services s = r.services();
    s.ai = provider.builder();
    EXPECT_FALSE(run(run_fix(s, 0, "hi", {})));  // nothing answers there: 404
    const auto seen = provider.server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].path, c.path);
    // The status line repeats the word as it was set, even where another provider's form is used.
    EXPECT_EQ(r.lines().front().text, std::string("Using ") + c.word + " \u00b7 gpt-5.1");
  }
}

// The agent's tool loop over real HTTP: a loopback server answers as a chat-completions
// provider, first with a write_file call, then with the final text.
TEST(FixRun, RunsItsToolLoopAgainstAChatCompletionsServer) {
  FixRunner r;
  Loopback provider;
  testing::TestServer& server = provider.server;
  const auto completion = [](Json message, const char* finish) {
    return testing::Reply{
        .status = 200,
        .headers = {{"content-type", "application/json"}},
        .body = Json{{"id", "chatcmpl-1"},
                     {"object", "chat.completion"},
                     {"choices", {{{"index", 0}, {"message", message}, {"finish_reason", finish}}}},
                     {"usage", {{"prompt_tokens", 10}, {"completion_tokens", 5}}}}
                    .dump()};
  };
  // Shared because the handler is copied into the server, and an atomic cannot be copied itself.
  // It is atomic because the server may answer on another thread.
  auto step = std::make_shared<std::atomic<int>>(0);
  const std::vector<testing::Reply> replies = {
      completion(
          {{"role", "assistant"},
           {"content", nullptr},
           {"tool_calls",
            {{{"id", "call_1"},
              {"type", "function"},
              {"function",
               {{"name", "write_file"},
                {"arguments",
                 R"({"path":"docs/caf\u00e9 \u00fcber.txt","content":"cr\u00e8me br\u00fbl\u00e9e"})"}}}}}}},
          "tool_calls"),
      completion({{"role", "assistant"}, {"content", "Wrote the caf\u00e9 page."}}, "stop")};
  server.route("/v1/chat/completions", [step, replies](const testing::Seen&) {
    // Requests beyond the script get the last reply again: the counter gives 0, 1, 1 and so on. An
    // extra request then shows in the count below and not as an exception inside the server.
    return replies.at(std::min<std::size_t>(step->fetch_add(1), replies.size() - 1));
  });
  Services s = r.services();
  s.ai = provider.builder();
  EXPECT_EQ(run(run_fix(s, 1, "Fix the page", {})), Result("Wrote the caf\u00e9 page."));
  EXPECT_EQ(slurp(r.root / "docs/caf\u00e9 \u00fcber.txt"), "cr\u00e8me br\u00fbl\u00e9e");
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].header("authorization"), std::string("Bearer ") + kKey);
  const Json first = Json::parse(seen[0].body);
  EXPECT_EQ(first["model"], "gpt-5.1");
  // The number is searched for in the whole body, so the test does not depend on the name of the
  // field that carries the token limit.
  EXPECT_NE(seen[0].body.find("16000"), std::string::npos);
  ASSERT_EQ(first["tools"].size(), 3u);
  EXPECT_EQ(first["tools"][2]["function"]["name"], "write_file");
  // The tool's reply went back to the model in the second request.
  EXPECT_NE(seen[1].body.find("Wrote 15 bytes to docs/caf"), std::string::npos) << seen[1].body;
}

}  // namespace
}  // namespace tavro_mox::fixes
