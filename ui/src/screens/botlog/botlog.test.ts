import { describe, expect, it, vi, beforeEach } from "vitest";
import type { BotActivity, BotLogReport } from "../../app/api";
import {
  absentLine,
  blockedAnswersWarning,
  hitsPerDay,
  logDays,
  parsedWarning,
  perDayLine,
  topPaths,
  verdictDetails,
} from "./botlog";

const invoke = vi.fn();
vi.mock("@tavro/runtime", () => ({ invoke: (...args: unknown[]) => invoke(...args) }));
const { BotLogState } = await import("./botlog.svelte");

function bot(over: Partial<BotActivity>): BotActivity {
  return {
    name: "GPTBot",
    operator: "OpenAI",
    purpose: "training",
    hits: 0,
    unique_paths: 0,
    ok: 0,
    redirect: 0,
    client_error: 0,
    server_error: 0,
    first_seen: "",
    last_seen: "",
    top_paths: [],
    robots: "unknown",
    robots_only: false,
    blocked_but_visiting: false,
    ...over,
  };
}

function report(over: Partial<BotLogReport> = {}): BotLogReport {
  return {
    file: "/var/log/nginx/access.log",
    daily: [],
    lines_read: 0,
    lines_unparsed: 0,
    total_requests: 0,
    ai_requests: 0,
    bots: [],
    absent: [],
    first_seen: "",
    last_seen: "",
    robots_source: "robots.txt of example.com",
    truncated: false,
    error: "",
    unknown_agents: [],
    ...over,
  };
}

describe("the parsed share", () => {
  it.each([
    { read: 0, unparsed: 0, shown: null },
    { read: 100, unparsed: 5, shown: null },
    { read: 100, unparsed: 6, shown: "only 94% of lines parsed" },
    { read: 1000, unparsed: 51, shown: "only 94% of lines parsed" },
    { read: 3, unparsed: 3, shown: "only 0% of lines parsed" },
  ])("$unparsed of $read unparsed", ({ read, unparsed, shown }) => {
    expect(parsedWarning({ lines_read: read, lines_unparsed: unparsed })?.text ?? null).toBe(shown);
  });

  it("names the counts in its title", () => {
    expect(parsedWarning({ lines_read: 100, lines_unparsed: 6 })?.title).toBe(
      `${(6).toLocaleString()} of ${(100).toLocaleString()} lines were not in a recognised format`,
    );
  });
});

describe("the blocked answer crawlers", () => {
  const blockedAnswers = bot({ name: "OAI-SearchBot", purpose: "answers", robots: "blocked" });
  it.each([
    { name: "none blocked", seen: [bot({ purpose: "answers", robots: "allowed" })], absent: [], text: null },
    { name: "a blocked trainer is not an answer crawler", seen: [bot({ robots: "blocked" })], absent: [], text: null },
    {
      name: "a robots.txt-only token never fetches",
      seen: [],
      absent: [bot({ name: "Google-Extended", purpose: "answers", robots: "blocked", robots_only: true })],
      text: null,
    },
    {
      name: "one, seen",
      seen: [blockedAnswers],
      absent: [],
      text: "OAI-SearchBot is blocked by robots.txt — these fetch pages to answer questions, so the site cannot appear in those answers.",
    },
    {
      name: "seen and absent together",
      seen: [blockedAnswers],
      absent: [bot({ name: "PerplexityBot", purpose: "answers", robots: "blocked" })],
      text: "OAI-SearchBot, PerplexityBot are blocked by robots.txt — these fetch pages to answer questions, so the site cannot appear in those answers.",
    },
  ])("$name", ({ seen, absent, text }) => {
    expect(blockedAnswersWarning(seen, absent)).toBe(text);
  });
});

describe("the days of a log", () => {
  const daily = [
    { day: "2026-02-27", bot: "GPTBot", hits: 3 },
    { day: "2026-03-02", bot: "GPTBot", hits: 1 },
    { day: "2026-03-02", bot: "ClaudeBot", hits: 7 },
  ];

  it("fills the quiet days between the first and the last, across a month's end", () => {
    expect(logDays(daily)).toEqual(["2026-02-27", "2026-02-28", "2026-03-01", "2026-03-02"]);
    expect(hitsPerDay(daily, "GPTBot", logDays(daily))).toEqual([3, 0, 0, 1]);
    expect(hitsPerDay(daily, "ClaudeBot", logDays(daily))).toEqual([0, 0, 0, 7]);
  });

  it.each([
    { days: [], project: true, line: null },
    { days: ["2026-03-02"], project: true, line: null },
    {
      days: ["2026-03-01", "2026-03-02"],
      project: false,
      line: "Per-day visits over the 2 days the log covers (2026-03-01 to 2026-03-02).",
    },
    {
      days: ["2026-03-01", "2026-03-02"],
      project: true,
      line: "Per-day visits over the 2 days the log covers (2026-03-01 to 2026-03-02). Stored for this project, so Trends shows them across logs.",
    },
  ])("says $line", ({ days, project, line }) => {
    expect(perDayLine(days, project)).toBe(line);
  });
});

describe("the crawler rows", () => {
  it.each([
    {
      b: bot({ name: "Applebot-Extended", purpose: "training", robots_only: true }),
      line: "robots.txt token only — never visits, controls training use",
    },
    { b: bot({ operator: "Anthropic", purpose: "answers", robots: "allowed" }), line: "Anthropic · answers · robots: allowed" },
  ])("an absent crawler: $line", ({ b, line }) => {
    expect(absentLine(b)).toBe(line);
  });

  it("shows at most six top paths", () => {
    const paths = Array.from({ length: 8 }, (_, i) => ({ path: `/p${i}`, hits: 10 - i }));
    expect(topPaths(bot({ top_paths: paths }))).toEqual(["/p0 · 10", "/p1 · 9", "/p2 · 8", "/p3 · 7", "/p4 · 6", "/p5 · 5"]);
  });

  it("details a verdict with its note, samples and list date", () => {
    expect(
      verdictDetails({
        name: "GPTBot",
        status: "mixed",
        hits: 3,
        verified_hits: 2,
        spoofed_hits: 1,
        distinct_ips: 2,
        spoofed_ips: 1,
        sample_spoofed: ["203.0.113.9"],
        source: "openai.com",
        published: "2026-03-01T00:00:00.000000",
        note: "1 of 3 hits came from outside the published ranges",
      }),
    ).toEqual(["1 of 3 hits came from outside the published ranges", "e.g. 203.0.113.9", "list dated 2026-03-01"]);
  });
});

describe("the view's state", () => {
  beforeEach(() => {
    invoke.mockReset();
  });

  it("analyses the typed path, verifies that path and resets the verification on the next analysis", async () => {
    const state = new BotLogState({ projectId: () => 4, choose: async () => null });
    invoke.mockResolvedValueOnce(report({ file: "/checked/access.log" }));
    state.path = " /var/log/access.log ";
    await state.analyse();
    expect(invoke).toHaveBeenLastCalledWith("analyze_bot_log", 4, "/var/log/access.log");
    invoke.mockResolvedValueOnce([]);
    await state.verify();
    expect(invoke).toHaveBeenLastCalledWith("verify_bot_ips", "/var/log/access.log");
    expect(state.verdicts).toEqual([]);
    invoke.mockResolvedValueOnce(report());
    await state.analyse();
    expect(state.verdicts).toBeNull();
  });

  it("analyses a file chosen in the dialog at once, and nothing when the dialog is cancelled", async () => {
    let pick: string | null = null;
    const state = new BotLogState({ projectId: () => 0, choose: async () => pick });
    await state.browse();
    expect(invoke).not.toHaveBeenCalled();
    pick = "/tmp/a.log.gz";
    invoke.mockResolvedValueOnce(report());
    await state.browse();
    expect(state.path).toBe("/tmp/a.log.gz");
    expect(invoke).toHaveBeenCalledWith("analyze_bot_log", 0, "/tmp/a.log.gz");
  });

  it("shows a failed analysis as its sentence and keeps no stale report", async () => {
    const state = new BotLogState({ projectId: () => 1, choose: async () => null });
    invoke.mockResolvedValueOnce(report());
    state.path = "/a.log";
    await state.analyse();
    invoke.mockRejectedValueOnce(new Error("The file /b.log does not exist."));
    state.path = "/b.log";
    await state.analyse();
    expect(state.report).toBeNull();
    expect(state.error).toBe("The file /b.log does not exist.");
    expect(state.busy).toBe(false);
  });

  it("leaves the view alone when an answer arrives after the project changed", async () => {
    let resolve: (r: BotLogReport) => void = () => {};
    invoke.mockReturnValueOnce(new Promise((r) => (resolve = r)));
    const state = new BotLogState({ projectId: () => 1, choose: async () => null });
    state.path = "/a.log";
    const running = state.analyse();
    state.clear();
    resolve(report({ total_requests: 9 }));
    await running;
    expect(state.report).toBeNull();
  });
});
