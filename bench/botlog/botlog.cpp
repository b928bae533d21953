// Access-log analysis against the tool people use today. Generates a combined-format log of
// browsers, search and AI crawlers (some from outside their operators' ranges), scanners and
// unknown bots over 30 days, IPv4 and IPv6, plain and gzip-compressed, then times on the same
// files in the same run:
//
//   - `grep -c GPTBot` and `grep -ci bot` (and `gzip -dc | grep -c GPTBot` for the gzip file),
//   - the line source alone, the source and the line parser, and the whole analysis,
//   - the address verification's counting pass and its range tests (addresses per second),
//
// each the best of three runs with a warm page cache, with lines/s, MB/s and the peak resident
// memory of the analysis, its time a line as a ratio to the reference's with the machine's load
// beside it, and the same ratio of processor times (which a loaded machine does not change). The
// analysis's rates count the lines and bytes it read, which stop at its limits (5,000,000 lines, 2
// GiB), and its row says whether the report was truncated. A last pass analyses a hostile log of
// long unique paths and agents to show that memory stays bounded whatever the lines hold.
//
//   bench_botlog [lines (default 2,000,000)] [--keep] [--no-hostile]

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "botlogs/analysis.hpp"
#include "botlogs/intake.hpp"
#include "botlogs/line.hpp"
#include "botlogs/verify.hpp"
#include "support/machine_load.hpp"
#include "web/site/crawlers.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace botlogs = tavro_mox::botlogs;
using Clock = std::chrono::steady_clock;

// ---- the generated log ------------------------------------------------------------------------

struct Rng {
  std::uint64_t state = 0x9E3779B97F4A7C15ULL;
  std::uint64_t next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  }
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
};

struct Agent {
  const char* text;
  const char* network;  // where its requests come from: an IPv4 /16 or an IPv6 /48 prefix
  unsigned weight;
};

const std::vector<Agent>& agents() {
  static const std::vector<Agent> list = {
      // Browsers: about half the traffic.
      {"Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
       "Chrome/{v} Safari/537.36",
       "81.2", 18},
      {"Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) "
       "Version/17.{v} Safari/605.1.15",
       "2a02:8109:b6c0", 10},
      {"Mozilla/5.0 (iPhone; CPU iPhone OS 17_3 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like "
       "Gecko) Version/17.3 Mobile/15E148 Safari/604.1",
       "93.184", 12},
      {"Mozilla/5.0 (X11; Linux x86_64; rv:123.0) Gecko/20100101 Firefox/{v}", "2003:e8:a7", 5},
      {"Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) "
       "Chrome/{v} Mobile Safari/537.36",
       "176.4", 7},
      // Search and AI crawlers: about a third.
      {"Mozilla/5.0 AppleWebKit/537.36 (KHTML, like Gecko; compatible; GPTBot/1.2; "
       "+https://openai.com/gptbot)",
       "20.171", 6},
      {"Mozilla/5.0 AppleWebKit/537.36 (KHTML, like Gecko); compatible; ChatGPT-User/1.0; "
       "+https://openai.com/bot",
       "23.98", 3},
      {"Mozilla/5.0 AppleWebKit/537.36 (KHTML, like Gecko); compatible; OAI-SearchBot/1.0; "
       "+https://openai.com/searchbot",
       "20.42", 2},
      {"Mozilla/5.0 AppleWebKit/537.36 (KHTML, like Gecko; compatible; ClaudeBot/1.0; "
       "+claudebot@anthropic.com)",
       "3.224", 4},
      {"Mozilla/5.0 AppleWebKit/537.36 (KHTML, like Gecko; compatible; PerplexityBot/1.0; "
       "+https://perplexity.ai/perplexitybot)",
       "44.221", 2},
      {"Mozilla/5.0 (compatible; Googlebot/2.1; +http://www.google.com/bot.html)", "66.249", 5},
      {"Mozilla/5.0 (Linux; Android 6.0.1; Nexus 5X Build/MMB29P) AppleWebKit/537.36 (KHTML, like "
       "Gecko) Chrome/122.0.6261.94 Mobile Safari/537.36 (compatible; Googlebot/2.1; "
       "+http://www.google.com/bot.html)",
       "2001:4860:4801", 2},
      {"Mozilla/5.0 (compatible; bingbot/2.0; +http://www.bing.com/bingbot.htm)", "40.77", 3},
      {"Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_5) AppleWebKit/605.1.15 (KHTML, like Gecko) "
       "Version/13.1.1 Safari/605.1.15 (Applebot/0.1; +http://www.apple.com/go/applebot)",
       "17.241", 1},
      {"Mozilla/5.0 (compatible; Amazonbot/0.1; +https://developer.amazon.com/support/amazonbot)",
       "52.70", 1},
      {"Mozilla/5.0 (Linux; Android 5.0) AppleWebKit/537.36 (KHTML, like Gecko) Mobile "
       "Safari/537.36 "
       "(compatible; Bytespider; spider-feedback@bytedance.com)",
       "47.128", 1},
      {"CCBot/2.0 (https://commoncrawl.org/faq/)", "18.97", 1},
      {"meta-externalagent/1.1 (+https://developers.facebook.com/docs/sharing/webmasters/crawler)",
       "2a03:2880:f800", 1},
      // A GPTBot from somewhere else entirely.
      {"Mozilla/5.0 AppleWebKit/537.36 (KHTML, like Gecko; compatible; GPTBot/1.2; "
       "+https://openai.com/gptbot)",
       "185.220", 1},
      // Scanners and unknown bots.
      {"Mozilla/5.0 (compatible; SemrushBot/7~bl; +http://www.semrush.com/bot.html)", "85.208", 3},
      {"Mozilla/5.0 (compatible; AhrefsBot/7.0; +http://ahrefs.com/robot/)", "54.36", 3},
      {"python-requests/2.31.0", "45.148", 2},
      {"curl/8.5.0", "198.51", 1},
      {"Mozilla/5.0 zgrab/0.x", "167.94", 1},
      {"Mozilla/5.0 (compatible; MJ12bot/v1.4.8; http://mj12bot.com/)", "2a01:4f8:c2c", 1},
  };
  return list;
}

// A browser's version as logs show them: a few current ones most of the time, and a long tail
// of thousands of others, so that agents repeat as they do in real traffic without being few.
std::string version(Rng& rng) {
  const std::size_t variant = rng.below(10) < 7 ? rng.below(20) : rng.below(3000);
  return std::to_string(100 + variant % 25) + ".0." + std::to_string(6000 + variant) + "."
         + std::to_string(variant % 7 * 13);
}

std::string agent_text(Rng& rng, const Agent& agent) {
  std::string text = agent.text;
  if (const auto at = text.find("{v}"); at != std::string::npos) text.replace(at, 3, version(rng));
  return text;
}

std::string address(Rng& rng, const char* network) {
  const std::string prefix(network);
  if (prefix.find(':') != std::string::npos) {
    char tail[32];
    std::snprintf(tail, sizeof tail, "::%x:%x", static_cast<unsigned>(rng.below(16)),
                  static_cast<unsigned>(rng.below(65536)));
    return prefix + tail;
  }
  return prefix + "." + std::to_string(rng.below(256)) + "." + std::to_string(rng.below(256));
}

std::string request_path(Rng& rng) {
  static const char* sections[] = {"/blog/", "/products/", "/docs/", "/news/", "/help/"};
  const std::size_t kind = rng.below(100);
  if (kind < 5) return "/robots.txt";
  if (kind < 8) return "/sitemap.xml";
  if (kind < 12) return "/";
  std::string path = sections[rng.below(5)];
  path += "item-" + std::to_string(rng.below(1200));
  if (rng.below(4) == 0)
    path += "?utm_source=newsletter&utm_medium=email&ref=" + std::to_string(rng.below(50));
  return path;
}

// Writes `lines` lines over 30 days to the file and the gzip file at once; the byte size.
std::uint64_t generate(const fs::path& plain, const fs::path& packed, std::size_t lines) {
  static const char* kMonths[] = {"Feb", "Mar"};
  static const char* kReferrers[] = {"-",
                                     "-",
                                     "-",
                                     "https://www.google.com/",
                                     "https://example.com/blog/",
                                     "https://duckduckgo.com/"};
  static const int kStatuses[] = {200, 200, 200, 200, 200, 200, 200, 304, 301, 404, 404, 500};
  std::vector<unsigned> pick;
  for (std::size_t i = 0; i < agents().size(); ++i) pick.insert(pick.end(), agents()[i].weight, i);

  std::ofstream out(plain, std::ios::binary);
  gzFile gz = gzopen(packed.c_str(), "wb6");
  gzbuffer(gz, 1 << 20);
  Rng rng;
  std::string buffer;
  std::uint64_t bytes = 0;
  const double seconds_per_line = 30.0 * 86'400 / static_cast<double>(lines);
  for (std::size_t i = 0; i < lines; ++i) {
    const auto t = static_cast<std::uint64_t>(static_cast<double>(i) * seconds_per_line);
    const std::uint64_t day = t / 86'400;  // from the 10th of February
    const unsigned dom = static_cast<unsigned>(day < 19 ? day + 10 : day - 18);
    const Agent& agent = agents()[pick[rng.below(pick.size())]];
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%02u/%s/2025:%02u:%02u:%02u +0000", dom,
                  kMonths[day < 19 ? 0 : 1], static_cast<unsigned>(t / 3600 % 24),
                  static_cast<unsigned>(t / 60 % 60), static_cast<unsigned>(t % 60));
    buffer += address(rng, agent.network);
    buffer += " - - [";
    buffer += stamp;
    buffer += "] \"";
    buffer += rng.below(20) == 0 ? "HEAD " : "GET ";
    buffer += request_path(rng);
    buffer += " HTTP/1.1\" ";
    buffer += std::to_string(kStatuses[rng.below(12)]);
    buffer += ' ';
    buffer += std::to_string(200 + rng.below(40'000));
    buffer += " \"";
    buffer += kReferrers[rng.below(6)];
    buffer += "\" \"";
    buffer += agent_text(rng, agent);
    buffer += "\"\n";
    if (buffer.size() > (1 << 20) || i + 1 == lines) {
      out.write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
      gzwrite(gz, buffer.data(), static_cast<unsigned>(buffer.size()));
      bytes += buffer.size();
      buffer.clear();
    }
  }
  gzclose(gz);
  return bytes;
}

// A log whose lines are as long and as unique as they can be: GPTBot asking for new 30 KB paths
// and unknown bots with new 30 KB agents.
std::uint64_t generate_hostile(const fs::path& file, std::uint64_t target_bytes) {
  std::ofstream out(file, std::ios::binary);
  const std::string filler(30'000, 'x');
  std::uint64_t bytes = 0;
  for (std::size_t i = 0; bytes < target_bytes; ++i) {
    const std::string n = std::to_string(i);
    const std::string line =
        i % 2 == 0 ? "20.171.207.1 - - [01/Mar/2025:00:00:00 +0000] \"GET /" + n + filler
                         + " HTTP/1.1\" 200 1 \"-\" \"GPTBot/1.2\"\n"
                   : "192.0.2.1 - - [01/Mar/2025:00:00:00 +0000] \"GET / HTTP/1.1\" 200 1 \"-\" "
                     "\"scan-bot/"
                         + n + filler + "\"\n";
    out << line;
    bytes += line.size();
  }
  return bytes;
}

// ---- measuring --------------------------------------------------------------------------------

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The processor time used so far by this process and by the children it has waited for, in
// seconds.
double cpu_seconds() {
  double total = 0;
  for (const int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
    rusage usage{};
    ::getrusage(who, &usage);
    for (const timeval& t : {usage.ru_utime, usage.ru_stime}) {
      total += static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    }
  }
  return total;
}

// The best of three runs of `work`, in seconds; `cpu`, when given, gets the least processor time
// of the three (the figure a loaded machine, which makes the work wait for a processor, does not
// change).
double best_of_three(const std::function<void()>& work, double* cpu = nullptr) {
  double best = 1e300;
  double best_cpu = 1e300;
  for (int i = 0; i < 3; ++i) {
    const double cpu_start = cpu_seconds();
    const auto start = Clock::now();
    work();
    best = std::min(best, seconds_since(start));
    best_cpu = std::min(best_cpu, cpu_seconds() - cpu_start);
  }
  if (cpu != nullptr) *cpu = best_cpu;
  return best;
}

// Resets the peak resident size the kernel keeps for this process (Linux 4.0 and later).
bool reset_peak_memory() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  return static_cast<bool>(clear);
}

// The peak resident size in MiB: VmHWM, else the whole run's maximum.
double peak_memory_mib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) return std::stod(line.substr(6)) / 1024.0;
  }
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Runs a pipeline of commands (each one's standard output into the next one's input) and gives
// the last one's standard output.
std::string run_pipeline(const std::vector<std::vector<std::string>>& commands) {
  int input = -1;
  std::vector<pid_t> pids;
  for (std::size_t i = 0; i < commands.size(); ++i) {
    int next[2];
    if (::pipe(next) != 0) std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (input >= 0) posix_spawn_file_actions_adddup2(&actions, input, 0);
    posix_spawn_file_actions_adddup2(&actions, next[1], 1);
    posix_spawn_file_actions_addclose(&actions, next[0]);
    std::vector<char*> argv;
    for (const std::string& arg : commands[i]) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
      std::fprintf(stderr, "bench_botlog: cannot run %s\n", argv[0]);
      std::exit(1);
    }
    posix_spawn_file_actions_destroy(&actions);
    pids.push_back(pid);
    ::close(next[1]);
    if (input >= 0) ::close(input);
    input = next[0];
  }
  std::string out;
  char buffer[256];
  for (ssize_t n; (n = ::read(input, buffer, sizeof buffer)) > 0;) out.append(buffer, n);
  ::close(input);
  for (pid_t pid : pids) ::waitpid(pid, nullptr, 0);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

botlogs::LogSource open(const fs::path& file) {
  auto source = botlogs::read_log(file.string());
  if (!source) {
    std::fprintf(stderr, "bench_botlog: %s\n", source.error().c_str());
    std::exit(1);
  }
  return std::move(*source);
}

void row(const char* what, double seconds, std::size_t lines, std::uint64_t bytes,
         const std::string& note = "") {
  std::printf("  %-44s %8.3f s %8.2f M lines/s %8.0f MB/s  %s\n", what, seconds,
              static_cast<double>(lines) / seconds / 1e6,
              static_cast<double>(bytes) / seconds / 1e6, note.c_str());
}

// What the application adds to a report once the analysis has read its source (the source's
// 2 GiB limit), and the bytes read.
void finish(tavro_mox::records::BotLogReport& report, const botlogs::LogSource& source,
            std::uint64_t& bytes_read) {
  if (source.truncated()) report.truncated = true;
  bytes_read = source.consumed();
}

// What an analysis row says beside its rates: the AI requests found, the lines read, and
// whether the report was truncated at a limit.
std::string analysis_note(const tavro_mox::records::BotLogReport& report) {
  return std::to_string(report.ai_requests) + " AI requests in " + std::to_string(report.lines_read)
         + " lines read, " + (report.truncated ? "truncated" : "not truncated");
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t lines = 2'000'000;
  bool keep = false;
  bool hostile = true;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--keep") {
      keep = true;
    } else if (arg == "--no-hostile") {
      hostile = false;
    } else {
      lines = std::stoul(std::string(arg));
    }
  }

  std::string pattern = (fs::temp_directory_path() / "bench-botlog-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return 1;
  const fs::path dir = pattern;
  const fs::path plain = dir / "access.log";
  const fs::path packed = dir / "access.log.gz";

  std::printf("Generating %zu lines over 30 days in %s ...\n", lines, dir.c_str());
  const auto generated = Clock::now();
  const std::uint64_t bytes = generate(plain, packed, lines);
  std::printf("  %.1f MB plain, %.1f MB gzip, in %.1f s\n\n", static_cast<double>(bytes) / 1e6,
              static_cast<double>(fs::file_size(packed)) / 1e6, seconds_since(generated));

  std::printf("Plain log (best of three, warm page cache):\n");
  std::string count;
  double grep_cpu = 0;
  double t = best_of_three(
      [&] {
        count = run_pipeline({{"grep", "-c", "GPTBot", plain.string()}});
      },
      &grep_cpu);
  row("grep -c GPTBot", t, lines, bytes, count + " lines match");
  const double grep_seconds = t;
  t = best_of_three([&] { count = run_pipeline({{"grep", "-ci", "bot", plain.string()}}); });
  row("grep -ci bot", t, lines, bytes, count + " lines match");

  // The line source stops at 2 GiB: its rows count the lines and bytes it read.
  std::size_t seen = 0;
  std::size_t parsed = 0;
  std::uint64_t read_bytes = 0;
  t = best_of_three([&] {
    botlogs::LogSource source = open(plain);
    seen = 0;
    while (source.next_line()) ++seen;
    read_bytes = source.consumed();
  });
  row("line source", t, seen, read_bytes);
  t = best_of_three([&] {
    botlogs::LogSource source = open(plain);
    seen = 0;
    parsed = 0;
    for (; const auto text = source.next_line(); ++seen) {
      parsed += botlogs::parse_line(*text).has_value();
    }
    read_bytes = source.consumed();
  });
  row("line source + parse", t, seen, read_bytes, std::to_string(parsed) + " parsed");

  tavro_mox::records::BotLogReport report;
  std::uint64_t analysed_bytes = 0;
  const bool peak_reset = reset_peak_memory();
  double analysis_cpu = 0;
  t = best_of_three(
      [&] {
        botlogs::LogSource source = open(plain);
        report = botlogs::analyze(plain.string(), source, std::nullopt);
        finish(report, source, analysed_bytes);
      },
      &analysis_cpu);
  const double peak_plain = peak_memory_mib();
  row("analysis (parse, classify, count)", t, static_cast<std::size_t>(report.lines_read),
      analysed_bytes, analysis_note(report));
  // Per line read: past the line limit the analysis reads fewer lines than grep does.
  const double per_line_ratio =
      (t / static_cast<double>(report.lines_read)) / (grep_seconds / static_cast<double>(lines));
  std::printf(
      "  %-44s %8.2f × grep -c GPTBot's (goal at most 1.3);  peak memory %.1f MiB%s;  load %s\n",
      "analysis time a line", per_line_ratio, peak_plain, peak_reset ? "" : " (whole run)",
      tavro_mox::testing::machine_load().c_str());
  std::printf("  %-44s %8.2f × grep -c GPTBot's\n\n", "analysis processor time a line",
              (analysis_cpu / static_cast<double>(report.lines_read))
                  / (grep_cpu / static_cast<double>(lines)));

  std::printf("Gzip log:\n");
  t = best_of_three([&] {
    count = run_pipeline({{"gzip", "-dc", packed.string()}, {"grep", "-c", "GPTBot"}});
  });
  row("gzip -dc | grep -c GPTBot", t, lines, bytes, count + " lines match");
  double unpack_cpu = 0;
  t = best_of_three(
      [&] {
        count = run_pipeline({{"gzip", "-dc", packed.string()}, {"wc", "-l"}});
      },
      &unpack_cpu);
  row("gzip -dc | wc -l", t, lines, bytes, count + " lines");
  const double unpack_seconds = t;
  reset_peak_memory();
  double packed_cpu = 0;
  t = best_of_three(
      [&] {
        botlogs::LogSource source = open(packed);
        report = botlogs::analyze(packed.string(), source, std::nullopt);
        finish(report, source, analysed_bytes);
      },
      &packed_cpu);
  row("analysis, decoder on its own thread", t, static_cast<std::size_t>(report.lines_read),
      analysed_bytes, analysis_note(report));
  std::printf(
      "  %-44s %8.2f × gzip -dc | wc -l's (goal at most 1.1);  peak memory %.1f MiB;  load %s\n",
      "analysis time a line",
      (t / static_cast<double>(report.lines_read)) / (unpack_seconds / static_cast<double>(lines)),
      peak_memory_mib(), tavro_mox::testing::machine_load().c_str());
  std::printf("  %-44s %8.2f × gzip -dc | wc -l's (both threads and processes)\n\n",
              "analysis processor time a line",
              (packed_cpu / static_cast<double>(report.lines_read))
                  / (unpack_cpu / static_cast<double>(lines)));

  std::printf("Address verification:\n");
  botlogs::IpCounts counts;
  t = best_of_three([&] { counts = botlogs::count_ips_blocking(plain.string()).value(); });
  row("counting pass (addresses per crawler)", t, lines, bytes);
  // Ranges the size operators publish: Googlebot's list holds a few hundred prefixes.
  botlogs::RangeList ranges;
  for (int i = 0; i < 300; ++i) {
    ranges.ranges.push_back(
        {*botlogs::parse_ip("66." + std::to_string(i % 256) + "." + std::to_string(i / 256) + ".0"),
         24});
  }
  for (const char* prefix : {"20.171.0.0", "23.98.0.0", "40.77.0.0", "17.241.0.0", "44.221.0.0"}) {
    ranges.ranges.push_back({*botlogs::parse_ip(prefix), 16});
  }
  ranges.ranges.push_back({*botlogs::parse_ip("2001:4860:4801::"), 48});
  std::vector<std::pair<const tavro_mox::web::site::KnownBot*, std::vector<botlogs::AddressVisits>>>
      visits;
  std::size_t addresses = 0;
  for (std::size_t row_index = 0; row_index < counts.size(); ++row_index) {
    if (!counts[row_index]) continue;
    std::vector<botlogs::AddressVisits> list;
    for (auto& [ip, n] : counts[row_index]->ranked(counts[row_index]->size()))
      list.push_back({ip, n});
    addresses += list.size();
    visits.emplace_back(&tavro_mox::web::site::KNOWN_BOTS[row_index], std::move(list));
  }
  const botlogs::RangeSource source{"any", "https://ranges.example/list.json"};
  constexpr int kRounds = 5;
  std::int64_t verified = 0;
  t = best_of_three([&] {
    verified = 0;
    for (int round = 0; round < kRounds; ++round) {
      for (const auto& [bot, list] : visits) {
        verified += botlogs::judge_visits(*bot, list, &source, ranges).verified_hits;
      }
    }
  });
  std::printf("  %-44s %8.3f s %8.2f M addresses/s  (%zu addresses × %d against %zu ranges)\n\n",
              "range tests", t, static_cast<double>(addresses * kRounds) / t / 1e6, addresses,
              kRounds, ranges.ranges.size());

  if (hostile) {
    const fs::path file = dir / "hostile.log";
    const std::uint64_t size = generate_hostile(file, 1'000'000'000);
    reset_peak_memory();
    const auto start = Clock::now();
    botlogs::LogSource log = open(file);
    report = botlogs::analyze(file.string(), log, std::nullopt);
    std::printf("Hostile log (%.0f MB of unique 30 KB paths and agents):\n",
                static_cast<double>(size) / 1e6);
    std::printf("  %-44s %8.3f s, %lld lines, %lld paths kept, peak memory %.1f MiB\n\n",
                "analysis", seconds_since(start), static_cast<long long>(report.lines_read),
                static_cast<long long>(report.bots.empty() ? 0 : report.bots[0].unique_paths),
                peak_memory_mib());
    fs::remove(file);
  }

  if (keep) {
    std::printf("Kept %s\n", dir.c_str());
  } else {
    fs::remove_all(dir);
  }
  return 0;
}
