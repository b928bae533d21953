import { beforeEach, describe, expect, it, vi } from "vitest";
import type { ReportMeta } from "../../lib/api";
import {
  citationVerdict,
  comparedPair,
  deltaText,
  historyMarks,
  pathOf,
  probedWeeks,
  runsOf,
  runsText,
  shareChange,
  shareIntro,
  toggleRun,
  visitsLine,
} from "./trends";

const invoke = vi.fn();
vi.mock("@tavro/runtime", () => ({ invoke: (...args: unknown[]) => invoke(...args) }));
const { TrendsState } = await import("./trends.svelte");

describe("a URL's card", () => {
  it.each([
    { runs: 1, delta: 0, text: null },
    { runs: 3, delta: 12, text: "▲ 12" },
    { runs: 3, delta: -7, text: "▼ 7" },
    { runs: 2, delta: 0, text: "→ 0" },
  ])("$runs runs, delta $delta", ({ runs, delta, text }) => {
    expect(deltaText({ runs, delta })).toBe(text);
  });

  it("counts its runs", () => {
    expect(runsText({ runs: 1, last_created_at: "2026-03-01 10:00" })).toBe("1 run · last 2026-03-01 10:00");
    expect(runsText({ runs: 4, last_created_at: "2026-03-01 10:00" })).toBe("4 runs · last 2026-03-01 10:00");
  });

  it("lists the URL's runs oldest first by id", () => {
    const r = (id: number, url: string) => ({ id, url }) as ReportMeta;
    expect(runsOf([r(9, "a"), r(3, "a"), r(5, "b"), r(4, "a")], "a").map((x) => x.id)).toEqual([3, 4, 9]);
  });
});

describe("a crawler's visits", () => {
  it.each([
    { total: 1, line: "1 visit · last 2026-03-02" },
    { total: 12, line: "12 visits · last 2026-03-02" },
  ])("$line", ({ total, line }) => {
    expect(visitsLine({ total, last_day: "2026-03-02" })).toBe(line);
  });
});

describe("the run selection", () => {
  it("keeps the last two of three and compares the lower id first", () => {
    let s: number[] = [];
    for (const id of [7, 3, 5]) s = toggleRun(s, id);
    expect(s).toEqual([3, 5]);
    expect(comparedPair(toggleRun([], 9))).toBeNull();
    expect(comparedPair([9, 2])).toEqual([2, 9]);
  });

  it("unselects a run selected again", () => {
    expect(toggleRun([3, 5], 3)).toEqual([5]);
  });
});

describe("the citation rows", () => {
  it.each([
    { cited: true, mentioned: true, position: 2, text: "cited · #2" },
    { cited: false, mentioned: true, position: 0, text: "mentioned, no link" },
    { cited: false, mentioned: false, position: 0, text: "not cited" },
  ])("$text", ({ cited, mentioned, position, text }) => {
    expect(citationVerdict({ cited, mentioned, position })).toBe(text);
  });

  it("marks the last fourteen verdicts", () => {
    const history = [1, ...Array(13).fill(0), 2, -1];
    const marks = historyMarks(history);
    expect(marks).toHaveLength(14);
    expect(marks.slice(-3)).toEqual(["neither", "mentioned", "failed"]);
    expect(historyMarks([1, 7])).toEqual(["cited", "neither"]);
  });

  it.each([
    { url: "https://example.com/pricing?plan=pro", path: "/pricing?plan=pro" },
    { url: "https://example.com", path: "/" },
    { url: "not a url", path: "not a url" },
  ])("shows $url as $path", ({ url, path }) => {
    expect(pathOf(url)).toBe(path);
  });
});

describe("the share of voice", () => {
  it("says how many answers it counts", () => {
    expect(shareIntro({ answers: 1, questions: 1, window_days: 28 })).toMatch(/^Of 1 engine answer to 1 tracked question in the last 28 days/);
    expect(shareIntro({ answers: 12, questions: 3, window_days: 28 })).toMatch(/^Of 12 engine answers to 3 tracked questions/);
  });

  it.each([
    { share: 0, previous_share: 0, change: null },
    { share: 40, previous_share: 0, change: { text: "+40 pts vs the 28 days before", up: true } },
    { share: 25, previous_share: 30, change: { text: "-5 pts vs the 28 days before", up: false } },
    { share: 30, previous_share: 30, change: { text: "0 pts vs the 28 days before", up: true } },
  ])("from $previous_share to $share", ({ share, previous_share, change }) => {
    expect(shareChange({ share, previous_share, window_days: 28 })).toEqual(change);
  });

  it("leaves out the weeks without probes", () => {
    expect(probedWeeks({ weeks: [{ week: "a", answers: 2, share: 50 }, { week: "b", answers: 0, share: -1 }, { week: "c", answers: 1, share: 0 }] })).toEqual([50, 0]);
  });
});

describe("the view's state", () => {
  beforeEach(() => {
    invoke.mockReset();
  });

  function answering(answers: Record<string, unknown>) {
    invoke.mockImplementation(async (name: string) => {
      const answer = answers[name];
      if (answer instanceof Error) throw answer;
      if (answer === undefined) throw new Error(`tavro command "${name}" failed: unknown command: ${name}`);
      return answer;
    });
  }

  it("reads every panel in order, each empty when its read fails", async () => {
    answering({ url_trends: [{ url: "https://a.test/" }], list_reports: new Error("down"), bot_visit_trends: [] });
    const state = new TrendsState();
    await state.load(3);
    expect(invoke.mock.calls.map((c) => c[0])).toEqual(["url_trends", "list_reports", "citation_summary", "bot_visit_trends", "share_of_voice"]);
    expect(state.trends).toHaveLength(1);
    expect(state.reports).toEqual([]);
    expect(state.citations).toEqual([]);
    expect(state.share).toBeNull();
    expect(state.loading).toBe(false);
  });

  it("fills the citation and share-of-voice panels from their commands", async () => {
    const summary = { url: "https://a.test/", query: "q", engine: "claude", cited: true, mentioned: false, position: 2, history: [0, 1], last_at: "2026-12-01" };
    const share = { own_host: "a.test", answers: 4, share: 50 };
    answering({ url_trends: [], list_reports: [], citation_summary: [summary], bot_visit_trends: [], share_of_voice: share });
    const state = new TrendsState();
    await state.load(3);
    expect(invoke).toHaveBeenCalledWith("citation_summary", 3);
    expect(invoke).toHaveBeenCalledWith("share_of_voice", 3);
    expect(state.citations).toEqual([summary]);
    expect(state.share).toEqual(share);
  });

  it("asks for no share of voice without a project", async () => {
    answering({ url_trends: [], list_reports: [], citation_summary: [], bot_visit_trends: [] });
    await new TrendsState().load(0);
    expect(invoke.mock.calls.map((c) => c[0])).not.toContain("share_of_voice");
  });

  it("compares the last two of three selected runs, the lower id first", async () => {
    answering({ compare_reports: { score_a: 60, score_b: 80, delta: 20, fixed: [], regressed: [] } });
    const state = new TrendsState();
    state.toggleCard("https://a.test/");
    await state.select(9);
    await state.select(4);
    await state.select(6);
    expect(state.selected).toEqual([4, 6]);
    expect(invoke).toHaveBeenLastCalledWith("compare_reports", 4, 6);
    expect(state.comparison?.delta).toBe(20);
    state.toggleCard("https://b.test/");
    expect(state.selected).toEqual([]);
    expect(state.comparison).toBeNull();
  });
});
