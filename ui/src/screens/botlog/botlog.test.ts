import { describe, expect, it, vi, beforeEach } from "vitest";
import type { BotActivity, BotLogProgress, BotLogReport } from "../../lib/api";
import {
  absentLine,
  ariaSort,
  blockedAnswersWarning,
  coveredDays,
  crawlersCsv,
  crawlersCsvName,
  hitsPerDay,
  logDays,
  nextCrawlerSort,
  notSavedNotice,
  parsedWarning,
  perDayLine,
  readingLine,
  readingPercent,
  size,
  sortCrawlers,
  stampDay,
  topPaths,
  truncatedNotice,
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
    not_saved: "",
    ...over,
  };
}

/** A "botlog" channel the test sends on; a new listener first gets the last payload, as the runtime's does. */
function progressChannel() {
  const handlers = new Set<(p: BotLogProgress | undefined) => void>();
  let last: BotLogProgress | undefined;
  return {
    subscribe(handler: (p: BotLogProgress | undefined) => void) {
      handlers.add(handler);
      handler(last);
      return () => handlers.delete(handler);
    },
    send(p: BotLogProgress) {
      last = p;
      for (const h of handlers) h(p);
    },
    listening: () => handlers.size,
  };
}

const quiet = () => progressChannel();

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
    const state = new BotLogState({ projectId: () => 4, choose: async () => null, progress: quiet });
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
    const state = new BotLogState({ projectId: () => 0, choose: async () => pick, progress: quiet });
    await state.browse();
    expect(invoke).not.toHaveBeenCalled();
    pick = "/tmp/a.log.gz";
    invoke.mockResolvedValueOnce(report());
    await state.browse();
    expect(state.path).toBe("/tmp/a.log.gz");
    expect(invoke).toHaveBeenCalledWith("analyze_bot_log", 0, "/tmp/a.log.gz");
  });

  it("shows a failed analysis as its sentence and keeps no stale report", async () => {
    const state = new BotLogState({ projectId: () => 1, choose: async () => null, progress: quiet });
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
    const state = new BotLogState({ projectId: () => 1, choose: async () => null, progress: quiet });
    state.path = "/a.log";
    const running = state.analyse();
    state.clear();
    resolve(report({ total_requests: 9 }));
    await running;
    expect(state.report).toBeNull();
  });
});

describe("the reading and what cut it short", () => {
  it.each([
    { bytes: 0, text: "0 bytes" },
    { bytes: 999, text: `${(999).toLocaleString()} bytes` },
    { bytes: 512_000, text: `${(512).toLocaleString()} KB` },
    { bytes: 1_250_000, text: `${(1.3).toLocaleString()} MB` },
    { bytes: 5_400_000_000, text: `${(5.4).toLocaleString()} GB` },
    { bytes: 1_990_000_000, text: `${(2).toLocaleString()} GB` },
  ])("writes $bytes bytes as $text", ({ bytes, text }) => {
    expect(size(bytes)).toBe(text);
  });

  it.each([
    { read: 0, total: 0, percent: 100 },
    { read: 0, total: 10, percent: 0 },
    { read: 999, total: 1000, percent: 99 },
    { read: 1200, total: 1000, percent: 100 },
  ])("reads $read of $total as $percent %", ({ read, total, percent }) => {
    expect(readingPercent({ bytes_read: read, bytes_total: total })).toBe(percent);
  });

  it("says how much was read and how many lines", () => {
    expect(readingLine({ file: "/a.log", bytes_read: 512_000, bytes_total: 5_400_000_000, lines_read: 3_456_789 })).toBe(
      `${(512).toLocaleString()} KB of ${(5.4).toLocaleString()} GB read · ${(3_456_789).toLocaleString()} lines`,
    );
  });

  it("says on screen that the limit cut the analysis, and when the visits were not kept", () => {
    expect(truncatedNotice({ lines_read: 5_000_000 })).toBe(
      `Only the first ${(5_000_000).toLocaleString()} lines were read: the analysis stops at 5 million lines or 2 GB of log text (a .gz counts unpacked). The figures cover that part of the log; split the file to read the rest.`,
    );
    expect(notSavedNotice({ not_saved: "" })).toBeNull();
    expect(notSavedNotice({ not_saved: "could not be saved: the disk is full" })).toBe(
      "The figures below are this log's, but its visits were not kept for Trends — could not be saved: the disk is full. Analyze the log again later to keep them.",
    );
  });
});

describe("the dates of a log", () => {
  it.each([
    { stamp: "10/Oct/2025:13:55:36 +0000", day: "2025-10-10" },
    { stamp: "1/jan/2026:00:00:01 -0700", day: "2026-01-01" },
    { stamp: "2026-03-02T10:00:00Z", day: "2026-03-02T10:00:00Z" },
    { stamp: "10/Foo/2025:13:55:36 +0000", day: "10/Foo/2025:13:55:36 +0000" },
  ])("writes $stamp as $day", ({ stamp, day }) => {
    expect(stampDay(stamp)).toBe(day);
  });

  it.each([
    { first: "", last: "", covered: null },
    { first: "10/Oct/2025:13:55:36 +0000", last: "10/Oct/2025:23:01:00 +0000", covered: "2025-10-10" },
    { first: "10/Oct/2025:13:55:36 +0000", last: "12/Oct/2025:01:00:00 +0000", covered: "2025-10-10 → 2025-10-12" },
  ])("covers $covered", ({ first, last, covered }) => {
    expect(coveredDays({ first_seen: first, last_seen: last })).toBe(covered);
  });
});

describe("the crawler table's order and export", () => {
  const bots = [
    bot({ name: "GPTBot", purpose: "training", hits: 30, redirect: 2, robots: "allowed" }),
    bot({ name: "ClaudeBot", purpose: "training", hits: 30, redirect: 9, robots: "blocked" }),
    bot({ name: "OAI-SearchBot", purpose: "answers", hits: 5, redirect: 0, robots: "unknown" }),
  ];
  const names = (list: BotActivity[]) => list.map((b) => b.name);

  it("starts a count at the most and a word at A, and turns round on the same column", () => {
    expect(nextCrawlerSort(null, "hits")).toEqual({ key: "hits", dir: "desc" });
    expect(nextCrawlerSort(null, "name")).toEqual({ key: "name", dir: "asc" });
    expect(nextCrawlerSort({ key: "hits", dir: "desc" }, "hits")).toEqual({ key: "hits", dir: "asc" });
    expect(nextCrawlerSort({ key: "hits", dir: "desc" }, "redirect")).toEqual({ key: "redirect", dir: "desc" });
  });

  it.each([
    { by: null, order: ["GPTBot", "ClaudeBot", "OAI-SearchBot"] },
    { by: { key: "name", dir: "asc" }, order: ["ClaudeBot", "GPTBot", "OAI-SearchBot"] },
    { by: { key: "redirect", dir: "desc" }, order: ["ClaudeBot", "GPTBot", "OAI-SearchBot"] },
    { by: { key: "hits", dir: "asc" }, order: ["OAI-SearchBot", "GPTBot", "ClaudeBot"] },
    { by: { key: "hits", dir: "desc" }, order: ["GPTBot", "ClaudeBot", "OAI-SearchBot"] },
    { by: { key: "purpose", dir: "asc" }, order: ["OAI-SearchBot", "GPTBot", "ClaudeBot"] },
  ] as const)("sorts by $by.key $by.dir, equal ones as listed", ({ by, order }) => {
    expect(names(sortCrawlers(bots, by))).toEqual(order);
  });

  it("tells assistive technology which column is sorted which way", () => {
    expect(ariaSort(null, "hits")).toBe("none");
    expect(ariaSort({ key: "hits", dir: "desc" }, "hits")).toBe("descending");
    expect(ariaSort({ key: "hits", dir: "asc" }, "hits")).toBe("ascending");
    expect(ariaSort({ key: "hits", dir: "asc" }, "name")).toBe("none");
  });

  it("exports one crawler a row, one value a cell, with a byte-order mark", () => {
    const csv = crawlersCsv([
      bot({
        name: "GPTBot",
        operator: "OpenAI, Inc.",
        hits: 1200,
        unique_paths: 40,
        ok: 1000,
        redirect: 95,
        client_error: 100,
        server_error: 5,
        robots: "allowed",
        first_seen: "10/Oct/2025:13:55:36 +0000",
        last_seen: "12/Oct/2025:01:00:00 +0000",
      }),
    ]);
    expect(csv.startsWith("\uFEFF")).toBe(true);
    expect(csv.slice(1).split("\r\n")).toEqual([
      "Crawler,Operator,Purpose,Hits,Pages,OK,3xx,4xx,5xx,robots.txt,First seen,Last seen",
      'GPTBot,"OpenAI, Inc.",training,1200,40,1000,95,100,5,allowed,2025-10-10,2025-10-12',
      "",
    ]);
  });

  it.each([
    { file: "/var/log/nginx/access.log", name: "tavro-mox-access-crawlers.csv" },
    { file: "/tmp/a.log.gz", name: "tavro-mox-a-crawlers.csv" },
    { file: "/srv/site-2026", name: "tavro-mox-site-2026-crawlers.csv" },
  ])("names the export of $file $name", ({ file, name }) => {
    expect(crawlersCsvName(file)).toBe(name);
  });
});

describe("the view's reading progress and order", () => {
  beforeEach(() => {
    invoke.mockReset();
  });

  it("shows this log's reading while it runs, ignores an earlier one's, and stops listening after", async () => {
    const channel = progressChannel();
    channel.send({ file: "/old.log", bytes_read: 9, bytes_total: 9, lines_read: 9 });
    let resolve: (r: BotLogReport) => void = () => {};
    invoke.mockReturnValueOnce(new Promise((r) => (resolve = r)));
    const state = new BotLogState({ projectId: () => 1, choose: async () => null, progress: () => channel });
    state.path = "/a.log";
    const running = state.analyse();
    expect(state.reading).toBeNull();
    channel.send({ file: "/other.log", bytes_read: 5, bytes_total: 10, lines_read: 50 });
    expect(state.reading).toBeNull();
    channel.send({ file: "/a.log", bytes_read: 5, bytes_total: 10, lines_read: 50 });
    expect(state.reading?.bytes_read).toBe(5);
    resolve(report({ file: "/a.log" }));
    await running;
    expect(state.reading).toBeNull();
    expect(channel.listening()).toBe(0);
  });

  it("sorts the shown crawlers by the clicked column and starts over as listed for a new report", async () => {
    const state = new BotLogState({ projectId: () => 1, choose: async () => null, progress: quiet });
    invoke.mockResolvedValueOnce(report({ bots: [bot({ name: "B", hits: 1 }), bot({ name: "A", hits: 9 })] }));
    state.path = "/a.log";
    await state.analyse();
    state.sortBy("name");
    expect(state.bots.map((b) => b.name)).toEqual(["A", "B"]);
    state.sortBy("name");
    expect(state.bots.map((b) => b.name)).toEqual(["B", "A"]);
    invoke.mockResolvedValueOnce(report({ bots: [bot({ name: "B", hits: 1 }), bot({ name: "A", hits: 9 })] }));
    await state.analyse();
    expect(state.sort).toBeNull();
    expect(state.bots.map((b) => b.name)).toEqual(["B", "A"]);
  });
});
