import { describe, expect, it } from "vitest";
import { scoreBand as recentBand } from "../recent";
import {
  CATEGORY_ORDER,
  categoryName,
  clusterSentence,
  diagnosisWord,
  engineName,
  fidelityWord,
  linkVerdictWord,
  retrievalWord,
  scoreBand,
  stanceWord,
  statusIcon,
  verdictWord,
} from "./words";

describe("display words", () => {
  it("looks ids up and shows unknown ones as they are", () => {
    const rows: { fn: (id: string) => string; id: string; want: string }[] = [
      { fn: engineName, id: "chatgpt", want: "ChatGPT" },
      { fn: engineName, id: "gemini", want: "Gemini" },
      { fn: engineName, id: "mistral", want: "mistral" },
      // An id that only exists on every object's prototype is still unknown.
      { fn: engineName, id: "toString", want: "toString" },
      { fn: statusIcon, id: "fail", want: "✕" },
      { fn: statusIcon, id: "info", want: "i" },
      { fn: categoryName, id: "geo", want: "GEO / AI" },
      { fn: categoryName, id: "speed", want: "speed" },
      { fn: stanceWord, id: "listed", want: "listed as an option" },
      { fn: stanceWord, id: "discouraged", want: "advised against" },
      { fn: diagnosisWord, id: "partial", want: "partial answer" },
      { fn: fidelityWord, id: "misrepresented", want: "misrepresented" },
      { fn: fidelityWord, id: "no_claims", want: "no_claims" },
      { fn: retrievalWord, id: "seen_not_cited", want: "retrieved" },
      { fn: retrievalWord, id: "not_seen", want: "not retrieved" },
      { fn: verdictWord, id: "mixed", want: "partly content" },
      { fn: verdictWord, id: "unknown", want: "not judged" },
      { fn: clusterSentence, id: "absent", want: "Not cited for any wording." },
      { fn: linkVerdictWord, id: "dead", want: "gone" },
      { fn: linkVerdictWord, id: "unverified", want: "not verified" },
    ];
    for (const row of rows) expect(row.fn(row.id), `${row.fn.name}(${row.id})`).toBe(row.want);
  });

  it("orders the categories meta to performance", () => {
    expect(CATEGORY_ORDER.map((c) => c.id)).toEqual([
      "meta",
      "structure",
      "geo",
      "social",
      "indexing",
      "international",
      "performance",
    ]);
  });

  it("bands scores at 75 and 50, and the start page uses the same rule", () => {
    const rows = [
      { score: 100, want: "good" },
      { score: 75, want: "good" },
      { score: 74, want: "fair" },
      { score: 50, want: "fair" },
      { score: 49, want: "poor" },
      { score: 0, want: "poor" },
    ];
    for (const row of rows) {
      expect(scoreBand(row.score), String(row.score)).toBe(row.want);
      expect(recentBand(row.score)).toBe(row.want);
    }
  });
});
