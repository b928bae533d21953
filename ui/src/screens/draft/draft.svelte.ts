// The draft lab's state: the draft, its keyword and question (kept in local storage), the
// analysis of the newest text (asked 450 ms after the last change; an older answer that comes
// late is dropped), a draft file read into the text, and Jev's judgement of the draft.
import { errorText, type DraftCoverage, type DraftReport, type ReaderView } from "../../lib/api";

export const ANALYSE_AFTER_MS = 450;
export const KEYS = { text: "mox.draft.text", keyword: "mox.draft.keyword", question: "mox.draft.question" } as const;
export const DRAFT_FILTER = { name: "Drafts", extensions: ["md", "markdown", "mdx", "html", "htm", "txt"] };

export interface DraftDeps {
  analyze(content: string, keyword: string): Promise<DraftReport>;
  judge(content: string, question: string): Promise<DraftCoverage>;
  readFile(path: string): Promise<string>;
  chooseFile(): Promise<string | null>;
  jevAvailable(): Promise<boolean>;
  storage: Pick<Storage, "getItem" | "setItem">;
  later(run: () => void, ms: number): () => void;
}

/** The budget line under the counters. */
export function budgetLine(reader: ReaderView): string {
  if (reader.budget_block < 0) return `All of it fits in the ≈${reader.budget_tokens}-token reading budget.`;
  const block = reader.blocks[reader.budget_block];
  const left = reader.blocks.length - reader.budget_block;
  return (
    `The budget runs out ≈${block?.tokens_before ?? reader.budget_tokens} tokens in: the last ${left} ` +
    `${left === 1 ? "block" : "blocks"} may never be read. Put the answer first.`
  );
}

export type Tone = "good" | "poor" | "";

/** The judged coverage as the lab shows it. */
export function coverageLine(c: DraftCoverage): { text: string; tone: Tone; low: boolean } {
  const tone: Tone = c.coverage >= 3 ? "good" : c.coverage < 2 ? "poor" : "";
  return { text: `${c.coverage.toFixed(1)}/4 — ${c.word}`, tone, low: c.confidence < 0.4 };
}

export class DraftLab {
  text = $state("");
  keyword = $state("");
  question = $state("");
  fileName = $state("");
  analysis = $state<DraftReport | null>(null);
  error = $state("");
  busy = $state(false);
  jev = $state(false);
  judging = $state(false);
  coverage = $state<DraftCoverage | null>(null);
  judgeError = $state("");

  #asked = 0;
  #cancel: (() => void) | null = null;

  constructor(private readonly deps: DraftDeps) {
    this.text = deps.storage.getItem(KEYS.text) ?? "";
    this.keyword = deps.storage.getItem(KEYS.keyword) ?? "";
    this.question = deps.storage.getItem(KEYS.question) ?? "";
  }

  /** Reads Jev's availability and analyses the restored draft. */
  async start(): Promise<void> {
    this.schedule();
    try {
      this.jev = await this.deps.jevAvailable();
    } catch {
      this.jev = false;
    }
  }

  get canJudge(): boolean {
    return this.jev && !this.judging && this.question.trim() !== "" && this.text.trim() !== "";
  }

  setText(text: string): void {
    this.text = text;
    this.deps.storage.setItem(KEYS.text, text);
    this.schedule();
  }

  setKeyword(keyword: string): void {
    this.keyword = keyword;
    this.deps.storage.setItem(KEYS.keyword, keyword);
    this.schedule();
  }

  setQuestion(question: string): void {
    this.question = question;
    this.deps.storage.setItem(KEYS.question, question);
  }

  async openFile(): Promise<void> {
    try {
      const path = await this.deps.chooseFile();
      if (path === null) return;
      const text = await this.deps.readFile(path);
      this.fileName = path.split("/").pop() ?? path;
      this.setText(text);
    } catch (err) {
      this.error = errorText(err);
    }
  }

  async judge(): Promise<void> {
    if (!this.canJudge) return;
    this.judging = true;
    this.judgeError = "";
    this.coverage = null;
    try {
      const got = await this.deps.judge(this.text, this.question);
      if (got.error !== "") this.judgeError = got.error;
      else this.coverage = got;
    } catch (err) {
      this.judgeError = errorText(err);
    } finally {
      this.judging = false;
    }
  }

  dispose(): void {
    this.#cancel?.();
    this.#cancel = null;
  }

  private schedule(): void {
    this.#cancel?.();
    const asked = ++this.#asked;
    if (this.text.trim() === "") {
      this.#cancel = null;
      this.analysis = null;
      this.error = "";
      this.busy = false;
      return;
    }
    this.#cancel = this.deps.later(() => void this.analyse(asked), ANALYSE_AFTER_MS);
  }

  private async analyse(asked: number): Promise<void> {
    this.busy = true;
    try {
      const got = await this.deps.analyze(this.text, this.keyword);
      if (asked !== this.#asked) return;
      this.analysis = got;
      this.error = "";
    } catch (err) {
      if (asked !== this.#asked) return;
      this.error = errorText(err);
    } finally {
      if (asked === this.#asked) this.busy = false;
    }
  }
}
