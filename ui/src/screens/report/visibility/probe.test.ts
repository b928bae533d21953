// The probe section's words for one answer and its state: results as they arrive on the "probe"
// channel (only this probe's), the final answer replacing them, the history and the share of
// voice reloaded after a probe, and failures shown in the section.
import { describe, expect, it, vi } from "vitest";
import type { CitationResult, CitationRow, Judgment, ShareOfVoice } from "../../../lib/api";
import {
  arrived,
  citedInstead,
  claimWord,
  historyLine,
  listed,
  mentionTag,
  notSavedNotice,
  otherPageText,
  retrievalText,
  stanceTag,
  uncertainCoverage,
  verdictTag,
  voiceLine,
} from "./probe";

vi.mock("@tavro/runtime", async (actual) => ({ ...(await actual<typeof import("@tavro/runtime")>()), invoke: vi.fn() }));
const { ProbeState } = await import("./probe.svelte");

const PAGE = "https://acme.test/pricing";

function result(over: Partial<CitationResult> = {}): CitationResult {
  return {
    engine: "chatgpt",
    model: "gpt-x",
    query: "What does Acme cost?",
    target: PAGE,
    cited: false,
    position: 0,
    cited_urls: [],
    seen_urls: [],
    retrieval: "unknown",
    competitors: [],
    exact_page: false,
    own_cited: [],
    own_seen: [],
    mentioned: false,
    mentions: [],
    excerpt: "",
    error: "",
    judgment: undefined,
    not_saved: "",
    ...over,
  } as CitationResult;
}

function judgment(over: Partial<Judgment> = {}): Judgment {
  return {
    model: "jev",
    coverage: 3,
    coverage_confidence: 0.9,
    diagnosis: "",
    fidelity: "",
    claims: [],
    stance: "",
    stance_confidence: 0,
    summary: "",
    error: "",
    ...over,
  };
}

describe("the competitors a comparison starts from", () => {
  it.each([
    {
      why: "a cited page on the competitor's host, with or without www",
      competitors: ["rival.test", "www.other.test"],
      cited: ["https://acme.test/pricing", "https://www.rival.test/plans?x=1", "https://other.test/a"],
      shown: [
        { host: "rival.test", url: "https://www.rival.test/plans?x=1" },
        { host: "www.other.test", url: "https://other.test/a" },
      ],
      more: 0,
    },
    {
      why: "a competitor only seen, not cited, has no page to compare",
      competitors: ["seen.test"],
      cited: ["https://acme.test/"],
      shown: [{ host: "seen.test", url: null }],
      more: 0,
    },
    {
      why: "an address on loopback, the port left aside; the first cited page of a host",
      competitors: ["[::1]"],
      cited: ["http://[::1]:8080/plans", "http://[::1]:8080/other"],
      shown: [{ host: "[::1]", url: "http://[::1]:8080/plans" }],
      more: 0,
    },
    {
      why: "a host that only contains the competitor's name is another host",
      competitors: ["rival.test"],
      cited: ["https://notrival.test/", "https://rival.test.evil/"],
      shown: [{ host: "rival.test", url: null }],
      more: 0,
    },
    {
      why: "three shown, the rest counted",
      competitors: ["a.test", "b.test", "c.test", "d.test", "e.test"],
      cited: ["https://d.test/"],
      shown: [
        { host: "a.test", url: null },
        { host: "b.test", url: null },
        { host: "c.test", url: null },
      ],
      more: 2,
    },
  ])("$why", ({ competitors, cited, shown, more }) => {
    expect(citedInstead({ competitors, cited_urls: cited })).toEqual({ shown, more });
  });
});

describe("an answer's card", () => {
  it.each([
    [result({ error: "Claude returned HTTP 500" }), "failed"],
    [result({ cited: true, exact_page: true, position: 2, cited_urls: ["a", "b", "c"] }), "cited · source 2 of 3"],
    [result({ cited: true, position: 1, cited_urls: ["a"] }), "other page cited · source 1 of 1"],
    [result({ cited_urls: ["a", "b"] }), "not cited · 2 sources"],
    [result({ cited_urls: ["a"] }), "not cited · 1 source"],
  ])("verdict %#", (r, text) => {
    expect(verdictTag(r).text).toBe(text);
  });

  it("tags the brand named with or without a link", () => {
    expect(mentionTag(result({ mentioned: true, mentions: ["Acme"] }))).toMatchObject({
      text: "mentioned, no link",
      title: "The answer names Acme without linking to the site",
    });
    expect(mentionTag(result({ mentioned: true, cited: true, mentions: ["Acme", "acme"] }))?.title).toBe("The answer names Acme, acme");
    expect(mentionTag(result())).toBeNull();
  });

  it.each([
    [judgment({ stance: "recommended", stance_confidence: 0.49 }), null],
    [judgment({ stance: "recommended", stance_confidence: 0.5 }), "recommended"],
    [judgment({ stance: "absent", stance_confidence: 0.9 }), null],
    [judgment({ stance: "discouraged", stance_confidence: 0.8 }), "advised against"],
  ])("stance %#", (j, text) => {
    expect(stanceTag(j)?.text ?? null).toBe(text);
  });

  it("explains a page passed over, never found, or not told", () => {
    const seen = result({ retrieval: "seen_not_cited", own_seen: ["https://acme.test/", "https://acme.test/blog?utm_source=x"] });
    expect(retrievalText(seen).text).toBe(
      "ChatGPT's search returned /, /blog on your site, not this page, and the answer cited others. The site was found and passed over: a content and citability question, not an indexing one.",
    );
    const self = result({ retrieval: "seen_not_cited", own_seen: ["https://www.acme.test/pricing/"] });
    expect(retrievalText(self).text).toContain("returned a page on your site and");
    const never = result({ engine: "gemini", retrieval: "not_seen", seen_urls: ["x", "y", "z"] });
    expect(retrievalText(never).text).toBe(
      "Your site was not among the 3 sources Gemini's search returned. Content can't win before the page is found: look at indexing, authority and how the question is worded.",
    );
    expect(retrievalText(result({ engine: "perplexity" }))).toEqual({
      text: "Perplexity did not report what its search returned, so found-but-passed-over and never-found can't be told apart here.",
      unknown: true,
    });
  });

  it("names the other pages, at most three", () => {
    const r = result({ engine: "claude", own_cited: ["https://acme.test/a", "https://acme.test/b", "https://acme.test/c", "https://acme.test/d"] });
    expect(otherPageText(r)).toMatch(/^Claude cites your site through \/a, \/b, \/c and 1 more, not this page\./);
    expect(listed(["x", "y"])).toBe("x, y");
  });

  it("marks the judgment's claims and its uncertainty", () => {
    expect(["supports", "contradicts", "unrelated"].map(claimWord)).toEqual(["page agrees", "page disagrees", "page silent"]);
    expect(uncertainCoverage(judgment({ coverage_confidence: 0.39 }))).toBe(true);
    expect(uncertainCoverage(judgment({ coverage: -1, coverage_confidence: 0 }))).toBe(false);
  });
});

describe("answers that were not kept", () => {
  it("says so with the reason once, and nothing when every answer was kept", () => {
    expect(notSavedNotice([result(), result({ engine: "claude" })])).toBeNull();
    expect(notSavedNotice([])).toBeNull();
    expect(
      notSavedNotice([
        result({ not_saved: "could not be saved: the database is busy" }),
        result({ engine: "claude", not_saved: "could not be saved: the database is busy" }),
      ]),
    ).toBe(
      "These answers are shown but were not kept in the page's history — could not be saved: the database is busy. Probe again later to keep them.",
    );
  });
});

describe("the history line", () => {
  const row = (over: Partial<CitationRow>) => ({ ...result(), id: 1, project_id: 0, url: PAGE, created_at: "", ...over }) as CitationRow;
  it.each([
    [row({ error: "down" }), "failed"],
    [row({ cited: true, exact_page: true, position: 3, judgment: judgment({ fidelity: "misrepresented" }) }), "cited · #3 · misrepresented"],
    [row({ cited: true, own_cited: ["https://acme.test/old?utm_medium=x"] }), "other page cited · /old"],
    [
      row({ mentioned: true, retrieval: "seen_not_cited", competitors: ["a.test", "b.test", "c.test"], judgment: judgment({ diagnosis: "content" }) }),
      "mentioned, no link · retrieved · content gap · a.test, b.test",
    ],
    [row({ retrieval: "not_seen" }), "not cited · not retrieved"],
  ])("%#", (r, line) => {
    expect(historyLine(r)).toBe(line);
  });
});

describe("the share-of-voice line", () => {
  it("says nothing before any answer, else the share against the window before", () => {
    const s = { own_host: "acme.test", window_days: 28, answers: 0, share: 0, previous_share: 0 } as ShareOfVoice;
    expect(voiceLine(s)).toBeNull();
    expect(voiceLine({ ...s, answers: 4, share: 50, previous_share: 25 })).toBe(
      "50% of the 4 answers of the last 28 days cite acme.test (25% in the 28 days before).",
    );
  });
});

describe("a probe", () => {
  function setup(answer: () => Promise<CitationResult[]>) {
    const handlers = new Set<(r: CitationResult | undefined) => void>();
    const send = (r: CitationResult) => handlers.forEach((h) => h(r));
    let history: CitationRow[] = [];
    const deps = {
      results: () => ({
        subscribe(h: (r: CitationResult | undefined) => void) {
          handlers.add(h);
          h(undefined);
          return () => handlers.delete(h);
        },
      }),
      engines: vi.fn(async () => ["chatgpt", "claude", "gemini"]),
      jev: vi.fn(async () => true),
      history: vi.fn(async () => history),
      share: vi.fn(async () => ({ answers: 1 }) as ShareOfVoice),
      probe: vi.fn(answer),
    };
    const state = new ProbeState(() => ({ projectId: 4, url: PAGE, keyword: " acme price " }), deps);
    return { state, deps, send, setHistory: (h: CitationRow[]) => (history = h), handlers };
  }

  it("shows each engine's result as it arrives, in engine order, then the judged answer", async () => {
    let finish: (r: CitationResult[]) => void = () => undefined;
    const t = setup(() => new Promise((resolve) => (finish = resolve)));
    await t.state.load();
    expect(t.state.chosen).toEqual(["chatgpt", "claude", "gemini"]);
    t.state.toggle("claude");
    expect(t.state.chosen).toEqual(["chatgpt", "gemini"]);
    t.state.toggle("claude");
    expect(t.state.chosen).toEqual(["chatgpt", "claude", "gemini"]);
    t.state.question = "  What does Acme cost? ";
    const running = t.state.probe();
    expect(t.deps.probe).toHaveBeenCalledWith(4, PAGE, "What does Acme cost?", ["chatgpt", "claude", "gemini"]);
    expect(t.state.busy).toBe(true);
    expect(t.state.waiting).toEqual(["chatgpt", "claude", "gemini"]);
    t.send(result({ engine: "gemini" }));
    t.send(result({ engine: "claude", query: "another question" })); // another probe's
    t.send(result({ engine: "chatgpt" }));
    expect(t.state.results.map((r) => r.engine)).toEqual(["chatgpt", "gemini"]);
    expect(t.state.waiting).toEqual(["claude"]);
    t.setHistory([{ id: 9 } as CitationRow]);
    const judged = [result({ judgment: judgment() }), result({ engine: "claude" }), result({ engine: "gemini" })];
    finish(judged);
    await running;
    expect(t.state.results).toEqual(judged);
    expect(t.state.busy).toBe(false);
    expect(t.handlers.size).toBe(0);
    expect(t.state.history).toEqual([{ id: 9 }]);
    expect(t.deps.share).toHaveBeenCalledTimes(2);
  });

  it("shows a failed probe in the section and does not probe without a question or engine", async () => {
    const t = setup(async () => {
      throw new Error("No answer engine has an API key. Add one under Citation probe in Settings (Ctrl+,).");
    });
    await t.state.load();
    expect(t.state.question).toBe(" acme price ");
    await t.state.probe();
    expect(t.state.error).toBe("No answer engine has an API key. Add one under Citation probe in Settings (Ctrl+,).");
    t.state.question = "  ";
    expect(t.state.canProbe).toBe(false);
    await t.state.probe();
    expect(t.deps.probe).toHaveBeenCalledTimes(1);
  });

  it("offers nothing when the engines cannot be read, and keeps the rest", async () => {
    const t = setup(async () => []);
    t.deps.engines.mockRejectedValueOnce(new Error("down"));
    await t.state.load();
    expect(t.state.loaded).toBe(true);
    expect(t.state.offered).toEqual([]);
    expect(t.state.jev).toBe(true);
  });

  it("places an arriving result by the engine order, replacing an earlier one of that engine", () => {
    const order = ["chatgpt", "claude", "perplexity", "gemini"];
    let shown = arrived(order, [], result({ engine: "gemini" }));
    shown = arrived(order, shown, result({ engine: "claude" }));
    shown = arrived(order, shown, result({ engine: "claude", model: "m2" }));
    expect(shown.map((r) => [r.engine, r.model])).toEqual([
      ["claude", "m2"],
      ["gemini", "gpt-x"],
    ]);
  });
});
