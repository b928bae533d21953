import { describe, expect, it } from "vitest";
import type { ClusterQuestion, ClusterReport } from "../../../lib/api";
import { gapReport } from "../../../testing/fixtures";
import {
  clusterHead,
  clusterVerdict,
  coverageLine,
  engineTags,
  gapFooter,
  gapVerdict,
  hostOf,
  paidCalls,
  recurringHosts,
  scheduledNote,
  suggestionNote,
  trackLabel,
  trackedNote,
  weeklyProbes,
  withComparison,
  wordingLines,
  wordingMark,
} from "./texts";

function wording(over: Partial<ClusterQuestion>): ClusterQuestion {
  return { query: "q", answers: 2, cited: 1, results: [], error: "", ...over };
}

function cluster(over: Partial<ClusterReport> = {}): ClusterReport {
  return {
    questions: [wording({}), wording({}), wording({}), wording({})],
    answers: 8,
    cited: 3,
    exact: 2,
    engines: [{ engine: "chatgpt", answers: 4, cited: 2 }],
    recurring: [{ host: "rival.test", answers: 5, questions: 3 }],
    verdict: "wording",
    ...over,
  };
}

describe("the schedule and cluster texts", () => {
  it.each([
    [24, "Scheduled daily — manage it under Monitors."],
    [168, "Scheduled weekly — manage it under Monitors."],
    [12, "Scheduled every 12h — manage it under Monitors."],
  ])("schedules every %i hours", (hours, text) => expect(scheduledNote(hours)).toBe(text));

  it("reads one wording a line", () => {
    expect(wordingLines(" a \n\n  \nb\r")).toEqual(["a", "b"]);
  });

  it("adds the cluster up in words", () => {
    expect(clusterHead(cluster())).toBe("Cited in 3 of 8 answers (1 through another page on the site) across 4 wordings");
    expect(clusterHead(cluster({ exact: 3 }))).toBe("Cited in 3 of 8 answers across 4 wordings");
    expect(clusterVerdict("stable")).toBe("Cited for every wording — visibility that holds.");
    expect(clusterVerdict("later")).toBe("No engine answered.");
    expect(engineTags(cluster())).toEqual(["ChatGPT 2/4"]);
    expect(recurringHosts(cluster())).toEqual(["rival.test · 3/4 wordings"]);
  });

  it.each([
    [wording({ cited: 2 }), "2/2", "good"],
    [wording({ cited: 0 }), "0/2", "poor"],
    [wording({ cited: 1 }), "1/2", ""],
    [wording({ error: "No answer engine has an API key.", answers: 0, cited: 0 }), "failed", "poor"],
  ])("marks a wording", (q, text, tone) => expect(wordingMark(q)).toEqual({ text, tone }));
});

describe("the comparison and question texts", () => {
  it("shows a comparison's verdict, coverage and footer", () => {
    const report = gapReport({
      own_coverage: -1,
      competitor_coverage: 3,
      judged: 1,
      covered: 2,
      input_tokens: 12345,
      cost_usd: 0.000518,
      created_at: "2026-12-16 10:00:00",
    });
    expect(gapVerdict("mixed")).toBe("partly content");
    expect(gapVerdict("")).toBe("not judged");
    expect(coverageLine(report)).toBe("you – · them 3.0");
    // The date as the lists show an exact time (the machine's zone decides the hour).
    expect(gapFooter(report, "en-US").replace(/\u202f/g, " ")).toMatch(
      /^1 passage judged · 2 already covered · 12,345 tokens ≈ \$0\.0005 · 12\/1[5-7]\/26, \d{1,2}:00 (AM|PM)$/,
    );
    expect(hostOf("https://www.www.rival.test/a")).toBe("rival.test");
    expect(hostOf("not a url")).toBe("not a url");
  });

  it("puts a new comparison first, replacing the stored one", () => {
    const a = gapReport({ id: 1 });
    const b = gapReport({ id: 2 });
    const b2 = gapReport({ id: 2, summary: "again" });
    expect(withComparison([b, a], b2)).toEqual([b2, a]);
  });

  it("counts the weekly probes and tells what is tracked", () => {
    expect(weeklyProbes(2, 3)).toBe("6 probes a week");
    expect(weeklyProbes(1, 1)).toBe("1 probe a week");
    expect(weeklyProbes(0, 3)).toBe("");
    expect(trackedNote(1, 2)).toBe("Tracking 1 question weekly on 2 engines — share of voice builds up under Trends.");
    expect(suggestionNote({ question: "q", url: "u", probability: 0.834, tracked: false })).toBe("83%");
    expect(suggestionNote({ question: "q", url: "u", probability: 0.834, tracked: true })).toBe("tracked");
  });

  it("says before a schedule starts how many paid calls each run makes", () => {
    // One call per question and engine; with Jev one more per question and one per answer.
    const rows: { q: number; e: number; jev: boolean; calls: number; label: string }[] = [
      { q: 0, e: 4, jev: true, calls: 0, label: "Track 0 weekly" },
      { q: 1, e: 1, jev: false, calls: 1, label: "Track 1 weekly · 1 paid call a run" },
      { q: 3, e: 4, jev: false, calls: 12, label: "Track 3 weekly · 12 paid calls a run" },
      { q: 3, e: 4, jev: true, calls: 27, label: "Track 3 weekly · 27 paid calls a run" },
      { q: 15, e: 4, jev: true, calls: 135, label: "Track 15 weekly · 135 paid calls a run" },
    ];
    for (const r of rows) {
      expect(paidCalls(r.q, r.e, r.jev), JSON.stringify(r)).toBe(r.calls);
      expect(trackLabel(r.q, r.e, r.jev), JSON.stringify(r)).toBe(r.label);
    }
  });
});
