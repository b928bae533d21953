// The draft lab against a scripted back end and a manual timer: one analysis after the last of
// quick changes, only the newest answer shown, the stored inputs, files, and Jev's judgement.
import { describe, expect, it } from "vitest";
import type { DraftCoverage, DraftReport, ReaderView } from "../../lib/api";
import { ANALYSE_AFTER_MS, DraftLab, KEYS, budgetLine, coverageLine, type DraftDeps } from "./draft.svelte";

function reader(over: Partial<ReaderView> = {}): ReaderView {
  return {
    source: "main",
    blocks: [],
    words: 0,
    boilerplate_words: 0,
    tokens: 0,
    budget_tokens: 2000,
    budget_block: -1,
    truncated: false,
    ...over,
  };
}

function report(title: string): DraftReport {
  return { format: "markdown", title, words: 3, reader: reader(), passages: [], checks: [] };
}

function setup(stored: Record<string, string> = {}, over: Partial<DraftDeps> = {}) {
  const items = new Map(Object.entries(stored));
  const timers: { run: () => void; ms: number; cancelled: boolean }[] = [];
  const analysed: [string, string][] = [];
  const pending: ((r: DraftReport) => void)[] = [];
  const deps: DraftDeps = {
    analyze: (content, keyword) => {
      analysed.push([content, keyword]);
      return new Promise((resolve) => pending.push(resolve));
    },
    judge: async () => ({ coverage: 3.5, confidence: 0.3, word: "answers it completely", error: "" }),
    readFile: async (path) => `text of ${path}`,
    chooseFile: async () => "/home/you/drafts/post.md",
    jevAvailable: async () => true,
    storage: { getItem: (k) => items.get(k) ?? null, setItem: (k, v) => void items.set(k, v) },
    later(run, ms) {
      const timer = { run, ms, cancelled: false };
      timers.push(timer);
      return () => (timer.cancelled = true);
    },
    ...over,
  };
  const fire = () => timers.filter((t) => !t.cancelled).forEach((t) => ((t.cancelled = true), t.run()));
  return { lab: new DraftLab(deps), items, timers, analysed, pending, fire };
}

describe("the draft lab", () => {
  it("sends one analysis 450 ms after the last of quick changes", async () => {
    const { lab, timers, analysed, fire, items } = setup();
    lab.setText("a");
    lab.setText("ab");
    lab.setKeyword("kw");
    expect(timers.map((t) => [t.ms, t.cancelled])).toEqual([
      [ANALYSE_AFTER_MS, true],
      [ANALYSE_AFTER_MS, true],
      [ANALYSE_AFTER_MS, false],
    ]);
    fire();
    expect(analysed).toEqual([["ab", "kw"]]);
    expect(items.get(KEYS.text)).toBe("ab");
    expect(items.get(KEYS.keyword)).toBe("kw");
  });

  it("shows only the newest answer and clears for an empty text", async () => {
    const { lab, fire, pending } = setup();
    lab.setText("first");
    fire();
    lab.setText("second");
    fire();
    pending[1](report("second"));
    await Promise.resolve();
    pending[0](report("first"));
    await new Promise((r) => setTimeout(r, 0));
    expect(lab.analysis?.title).toBe("second");
    lab.setText("  ");
    expect(lab.analysis).toBeNull();
  });

  it("restores the stored inputs and reads a picked file into the text", async () => {
    const { lab } = setup({ [KEYS.text]: "kept", [KEYS.keyword]: "k", [KEYS.question]: "q?" });
    expect([lab.text, lab.keyword, lab.question]).toEqual(["kept", "k", "q?"]);
    await lab.openFile();
    expect(lab.text).toBe("text of /home/you/drafts/post.md");
    expect(lab.fileName).toBe("post.md");
  });

  it.each([
    ["a file that cannot be read", { readFile: () => Promise.reject(new Error("Pick a Markdown, HTML or text file.")) }],
  ])("shows %s inline", async (_name, over) => {
    const { lab } = setup({}, over);
    await lab.openFile();
    expect(lab.error).toBe("Pick a Markdown, HTML or text file.");
  });

  it.each([
    { jev: true, question: "q", text: "t", can: true },
    { jev: false, question: "q", text: "t", can: false },
    { jev: true, question: " ", text: "t", can: false },
    { jev: true, question: "q", text: "", can: false },
  ])("judges only with Jev, a question and a text: %j", async ({ jev, question, text, can }) => {
    const { lab } = setup({}, { jevAvailable: async () => jev });
    await lab.start();
    lab.setText(text);
    lab.setQuestion(question);
    expect(lab.canJudge).toBe(can);
  });

  it("shows the judgement or the judge's failure", async () => {
    const failing: DraftCoverage = { coverage: -1, confidence: 0, word: "", error: "TypeSafe: HTTP 401" };
    const { lab } = setup({}, { judge: async () => failing });
    await lab.start();
    lab.setText("draft");
    lab.setQuestion("q");
    await lab.judge();
    expect(lab.coverage).toBeNull();
    expect(lab.judgeError).toBe("TypeSafe: HTTP 401");
  });
});

describe("the lab's lines", () => {
  it.each([
    [reader(), "All of it fits in the ≈2000-token reading budget."],
    [
      reader({
        budget_block: 1,
        blocks: [
          { kind: "p", text: "a", words: 1, tokens_before: 0, is_question: false, in_budget: true },
          { kind: "p", text: "b", words: 1, tokens_before: 2010, is_question: false, in_budget: false },
        ],
      }),
      "The budget runs out ≈2010 tokens in: the last 1 block may never be read. Put the answer first.",
    ],
  ])("budget %#", (view, line) => {
    expect(budgetLine(view)).toBe(line);
  });

  it.each([
    [{ coverage: 3, confidence: 0.9, word: "answers it, without the specifics", error: "" }, "3.0/4 — answers it, without the specifics", "good", false],
    [{ coverage: 1.5, confidence: 0.2, word: "answers part of it", error: "" }, "1.5/4 — answers part of it", "poor", true],
    [{ coverage: 2, confidence: 0.4, word: "answers part of it", error: "" }, "2.0/4 — answers part of it", "", false],
  ])("coverage %#", (c, text, tone, low) => {
    expect(coverageLine(c)).toEqual({ text, tone, low });
  });
});
