// The crawl state against a scripted back end: what a crawl sends, how its progress and a stop
// end, and which results reach the view.
import { beforeEach, describe, expect, it, vi } from "vitest";
import { deferred } from "../../testing/fakes";
import type { CrawlProgress } from "../../lib/api";
import { siteReport } from "../../testing/fixtures";

type Answer = (...args: unknown[]) => unknown;
const backend = vi.hoisted(() => ({
  answers: new Map<string, Answer>(),
  calls: [] as { command: string; args: unknown[] }[],
}));

vi.mock("@tavro/runtime", () => ({
  invoke: async (command: string, ...args: unknown[]) => {
    backend.calls.push({ command, args });
    const answer = backend.answers.get(command);
    if (!answer) throw new Error(`tavro command "${command}" failed: unknown command: ${command}`);
    return answer(...args);
  },
}));

const { CrawlState, maxPagesArg } = await import("./crawl.svelte");

/** A "crawl" channel whose last payload is from an earlier crawl. */
function crawlChannel() {
  const listeners = new Set<(v: CrawlProgress | undefined) => void>();
  return {
    listeners,
    emit(e: CrawlProgress) {
      for (const l of [...listeners]) l(e);
    },
    subscribe(handler: (v: CrawlProgress | undefined) => void) {
      handler({ kind: "done", url: "https://old.test/", done: 9, total: 9, score: 1, status_code: 200, discovered: 9 });
      listeners.add(handler);
      return () => listeners.delete(handler);
    },
  };
}

function setup(inputs = { projectId: 3, keyword: " bread ", recipe: "audit", locale: "de-DE", maxPages: 0 as number | null }) {
  const toasts: { text: string; error: boolean }[] = [];
  const alerts: string[] = [];
  const questions: string[] = [];
  const answer = { value: true };
  const channel = crawlChannel();
  const state = new CrawlState({
    inputs: () => inputs,
    say: (text, error = false) => toasts.push({ text, error }),
    alert: (m) => alerts.push(m),
    confirm: async (q) => {
      questions.push(q.title ?? "");
      return answer.value;
    },
    channel: () => channel,
  });
  return { state, toasts, alerts, channel, questions, answer };
}

const row = (over = {}) => ({ id: 11, project_id: 3, seed_url: "https://a.test/", pages: 2, avg_score: 70, created_at: "", report: siteReport(over) });

beforeEach(() => {
  backend.answers.clear();
  backend.calls.length = 0;
  backend.answers.set("list_crawls", () => []);
});

describe("a crawl", () => {
  it("sends the trimmed inputs, follows only fresh progress and shows the stored result", async () => {
    const answer = deferred<unknown>();
    backend.answers.set("crawl_site", () => answer.promise);
    const { state, channel, toasts } = setup();
    state.seed = "  https://a.test/ ";
    const run = state.start();
    expect(state.running).toBe(true);
    expect(state.progress.status).toBe("Starting…");
    channel.emit({ kind: "page", url: "https://a.test/", done: 0, total: 2, score: 0, status_code: 0, discovered: 2 });
    channel.emit({ kind: "done", url: "https://a.test/", done: 1, total: 2, score: 77, status_code: 200, discovered: 2 });
    expect(state.progress).toEqual({
      status: "Analyzing https://a.test/",
      done: 1,
      total: 2,
      pages: [{ url: "https://a.test/", score: 77 }],
      errors: 0,
      discovered: 2,
    });
    answer.resolve(row());
    await run;
    expect(backend.calls[0]).toEqual({ command: "crawl_site", args: [3, "https://a.test/", "bread", "audit", "de-DE", 25] });
    expect(state.running).toBe(false);
    expect(state.shownId).toBe(11);
    expect(state.shown?.seed).toBe("https://www.example.com/");
    expect(channel.listeners.size).toBe(0);
    expect(backend.calls.map((c) => c.command)).toContain("list_crawls");
    expect(toasts).toEqual([]);
  });

  it("refuses an empty seed", async () => {
    const { state, toasts } = setup();
    state.seed = "   ";
    await state.start();
    expect(backend.calls).toEqual([]);
    expect(toasts).toEqual([{ text: "Enter a site URL to crawl.", error: true }]);
  });

  it("stops: the partial result is shown with the stopped toast", async () => {
    const answer = deferred<unknown>();
    backend.answers.set("crawl_site", () => answer.promise);
    backend.answers.set("cancel_crawl", () => true);
    const { state, toasts } = setup();
    state.seed = "https://a.test/";
    const run = state.start();
    await state.stop();
    expect(state.stopping).toBe(true);
    expect(state.progress.status).toBe("Stopping — finishing pages in flight…");
    answer.resolve(row({ cancelled: true, pages_crawled: 12 }));
    await run;
    expect(toasts).toEqual([{ text: "Crawl stopped — partial result saved (12 pages).", error: false }]);
    expect(state.shown?.cancelled).toBe(true);
    expect(state.stopping).toBe(false);
  });

  it("a failed stop lets the crawl run on and says why", async () => {
    const answer = deferred<unknown>();
    backend.answers.set("crawl_site", () => answer.promise);
    backend.answers.set("cancel_crawl", () => Promise.reject(new Error("no")));
    const { state, toasts } = setup();
    state.seed = "https://a.test/";
    const run = state.start();
    await state.stop();
    expect(state.stopping).toBe(false);
    expect(state.running).toBe(true);
    expect(toasts).toEqual([{ text: "no", error: true }]);
    answer.reject(new Error("site unreachable"));
    await run;
    expect(toasts.at(-1)).toEqual({ text: "site unreachable", error: true });
    expect(state.shown).toBeNull();
    expect(state.running).toBe(false);
  });

  it("leaves the view alone when the project changed while it ran", async () => {
    const answer = deferred<unknown>();
    backend.answers.set("crawl_site", () => answer.promise);
    const { state } = setup();
    state.seed = "https://a.test/";
    const run = state.start();
    state.clear();
    answer.resolve(row());
    await run;
    expect(state.shown).toBeNull();
    expect(state.running).toBe(false);
  });

  it("sends the max pages as a number within 1–100, 25 when empty or zero", () => {
    const rows: [number | null, number][] = [
      [null, 25],
      [0, 25],
      [40, 40],
      [250, 100],
      [-3, 1],
    ];
    for (const [given, sent] of rows) expect(maxPagesArg(given)).toBe(sent);
  });
});

describe("saved crawls", () => {
  it("opens, deletes the shown one and tells a failed page read in an alert", async () => {
    backend.answers.set("get_crawl", () => row());
    backend.answers.set("delete_crawl", () => null);
    backend.answers.set("get_crawl_page", () => Promise.reject(new Error("page gone")));
    backend.answers.set("list_crawls", () => [{ id: 11 }, { id: 12 }]);
    const { state, alerts } = setup();
    state.opened("https://site.test/", "https://page.test/x");
    expect(state.seed).toBe("https://site.test/");
    await vi.waitFor(() => expect(state.saved.length).toBe(2));
    await state.open(11);
    expect(state.shownId).toBe(11);
    await state.openPage(1);
    expect(alerts).toEqual(["page gone"]);
    expect(state.page).toBeNull();
    await state.remove(11);
    expect(state.saved.map((c) => c.id)).toEqual([12]);
    expect(state.shown).toBeNull();
  });

  it("asks before deleting a saved crawl and keeps it when the answer is no", async () => {
    const deleted: unknown[] = [];
    backend.answers.set("delete_crawl", (id: unknown) => {
      deleted.push(id);
      return null;
    });
    backend.answers.set("list_crawls", () => [{ id: 11, seed_url: "https://a.test/", pages: 3, created_at: "2026-03-01" }]);
    const { state, questions, answer } = setup();
    await state.loadSaved();
    answer.value = false;
    await state.remove(11);
    expect(questions).toEqual(["Delete this crawl?"]);
    expect(deleted).toEqual([]);
    expect(state.saved).toHaveLength(1);
  });

  it("fills an empty seed from the launcher's page URL without a project site", () => {
    const { state } = setup();
    state.opened("", " https://page.test/x ");
    expect(state.seed).toBe("https://page.test/x");
    state.seed = "https://kept.test/";
    state.opened("https://site.test/", "");
    expect(state.seed).toBe("https://kept.test/");
  });
});
