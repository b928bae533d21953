import { describe, expect, it } from "vitest";
import type { BackgroundStatus } from "../../lib/bindings";
import { ago, alertLabel, alertTone, inTime, pathOf, runLabel, runNext, runnerPanel, runNote, scheduleDetail } from "./texts";

const NOW = 1_800_000_000;

describe("monitor times", () => {
  it.each([
    [0, "never"],
    [NOW - 30, "just now"],
    [NOW - 61, "1m ago"],
    [NOW - 3599, "59m ago"],
    [NOW - 7200, "2h ago"],
    [NOW - 3 * 86400, "3d ago"],
  ])("ago(%i) is %s", (at, text) => expect(ago(at, NOW)).toBe(text));

  it.each([
    [NOW, "now"],
    [NOW - 5, "now"],
    [NOW + 61, "in 2m"],
    [NOW + 900, "in 15m"],
    [NOW + 3600, "in 1h"],
    [NOW + 86400 + 5, "in 1d"],
  ])("inTime(%i) is %s", (at, text) => expect(inTime(at, NOW)).toBe(text));
});

describe("run log rows", () => {
  it.each([
    [{ kind: "tick", label: "background pass" }, "background pass"],
    [{ kind: "monitor", label: "https://a.test/pricing?x=1" }, "/pricing?x=1"],
    [{ kind: "probe", label: "https://a.test/p — how much is it?" }, "/p · how much is it?"],
    [{ kind: "monitor", label: "not a url" }, "not a url"],
  ])("labels %o as %s", (entry, text) => expect(runLabel(entry)).toBe(text));

  it("says why, or what came of it", () => {
    expect(runNote({ error: "HTTP 404", detail: "" })).toBe("· HTTP 404");
    expect(runNote({ error: "", detail: "score 80" })).toBe("· score 80");
    expect(runNote({ error: "", detail: "" })).toBe("");
  });

  it.each([
    [{ status: "ok", error: "", started_at: NOW - 10, next_attempt_at: NOW + 86400 }, "next in 1d"],
    [{ status: "ok", error: "", started_at: NOW - 10, next_attempt_at: 0 }, ""],
    [{ status: "failed", error: "HTTP 404 — retrying with backoff", started_at: NOW, next_attempt_at: NOW + 900 }, /^retries in 15m \(.+\)$/],
    [{ status: "failed", error: "HTTP 404 — early retries spent; next attempt at the normal interval", started_at: NOW, next_attempt_at: NOW + 86400 }, "next attempt at the normal interval"],
    [{ status: "failed", error: "Did not finish: the process ended during the run. Next attempt at the normal interval.", started_at: NOW, next_attempt_at: 0 }, "next attempt at the normal interval"],
    [{ status: "skipped", error: "pending migrations", started_at: NOW, next_attempt_at: NOW + 900 }, "next pass in 15m"],
    [{ status: "running", error: "", started_at: NOW, next_attempt_at: 0 }, /^running since .+/],
  ])("next step of %o", (entry, text) => {
    if (typeof text === "string") expect(runNext(entry, NOW)).toBe(text);
    else expect(runNext(entry, NOW)).toMatch(text);
  });

  it("shows an address as its path", () => {
    expect(pathOf("https://a.test/")).toBe("/");
  });
});

describe("alerts", () => {
  it.each([
    ["ai_blocked", "red line · AI crawlers blocked", "bad"],
    ["content_drop", "red line · main text shrank", "bad"],
    ["regression", "regression", "bad"],
    ["citation_lost", "citation lost", "bad"],
    ["error", "error", "warn"],
    ["improved", "improved", "good"],
    ["citation_gained", "citation gained", "good"],
    ["something_new", "something new", "muted"],
  ])("%s reads %s and is %s", (kind, label, tone) => {
    expect(alertLabel(kind)).toBe(label);
    expect(alertTone(kind)).toBe(tone);
  });
});

describe("background runner panel", () => {
  const status = (over: Partial<BackgroundStatus>): BackgroundStatus => ({
    enabled: false,
    installed: false,
    last_tick: 0,
    exe: "/usr/bin/tavro-mox",
    log_path: "/home/u/.local/state/Tavro Mox/tick.log",
    interval_secs: 900,
    error: "",
    ...over,
  });
  it.each([
    [status({}), "Monitors run only while Mox is open. Turn on background runs to make a daily monitor daily.", false],
    [status({ enabled: true, error: "systemctl --user enable failed: no bus" }), "Background runs are on, but the agent is not installed (systemctl --user enable failed: no bus).", false],
    [status({ enabled: true }), "Background runs are on, but the agent is not installed.", false],
    [status({ enabled: true, installed: true }), "Running in the background every 15 minutes, also while Mox is closed. Last background run: not yet.", true],
    [status({ enabled: true, installed: true, last_tick: NOW - 600 }), "Running in the background every 15 minutes, also while Mox is closed. Last background run: 10m ago.", true],
    [
      status({ enabled: true, installed: true, last_tick: NOW - 31 * 60 }),
      "No background run for 31m — the agent is installed but has not reported in. Check /home/u/.local/state/Tavro Mox/tick.log; the run log below shows the last pass it recorded.",
      true,
    ],
  ])("%o", (s, text, good) => expect(runnerPanel(s, NOW)).toEqual({ text, good }));
});

describe("scheduled probe rows", () => {
  it.each([
    [{ interval_hours: 168, last_run_at: 0, engines: [], enabled: true }, "Weekly", "Weekly · last run never · every engine with a key"],
    [
      { interval_hours: 168, last_run_at: NOW - 7200, engines: ["chatgpt", "gemini"], enabled: false },
      "Weekly",
      "Weekly · last run 2h ago · ChatGPT, Gemini · paused",
    ],
    [{ interval_hours: 12, last_run_at: NOW - 30, engines: ["claude"], enabled: true }, undefined, "12h · last run just now · Claude"],
  ])("%j reads as its interval, last run, engines and state", (s, label, text) => expect(scheduleDetail(s, label, NOW)).toBe(text));
});
