// The monitors view's state against a scripted back end: it follows the selected project, and
// its actions on a scheduled probe reach the back end and read the view again.
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { ProbeSchedule } from "../../lib/api";
import { deferred } from "../../testing/fakes";

type Answer = (...args: unknown[]) => unknown;
const backend = vi.hoisted(() => ({
  answers: new Map<string, Answer>(),
  calls: [] as { command: string; args: unknown[] }[],
}));
vi.mock("@tavro/runtime", () => ({
  invoke: async (command: string, ...args: unknown[]) => {
    backend.calls.push({ command, args });
    const answer = backend.answers.get(command);
    if (!answer) throw new Error(`unknown command: ${command}`);
    return answer(...args);
  },
}));
const { MonitorsState } = await import("./monitors.svelte");

const schedule = (id: number, project: number, enabled = true): ProbeSchedule => ({
  id,
  project_id: project,
  url: `https://p${project}.test/`,
  query: `question of ${project}`,
  engines: ["chatgpt"],
  interval_hours: 168,
  last_run_at: 0,
  enabled,
  failures: 0,
  created_at: "",
});

/** Every list of the view, each row named after the project it was read for. */
function answerLists() {
  backend.answers.set("list_monitors", (p) => [{ id: Number(p) * 10, url: `https://p${p}.test/`, enabled: true }]);
  backend.answers.set("list_alerts", (p) => [{ id: Number(p) * 100, url: `https://p${p}.test/`, read: false }]);
  backend.answers.set("list_probe_schedules", (p) => [schedule(Number(p), Number(p))]);
  backend.answers.set("list_run_log", () => []);
  backend.answers.set("background_status", () => null);
}

function setup(project: { id: number }) {
  const alerts: string[] = [];
  const state = new MonitorsState({
    projectId: () => project.id,
    alert: (m) => alerts.push(m),
    markedRead: () => {},
    alertsRaised: () => {},
  });
  return { state, alerts };
}

beforeEach(() => {
  backend.answers.clear();
  backend.calls.length = 0;
});

describe("the monitors view", () => {
  it("shows nothing of the previous project once another is selected, and only the new one's lists after", async () => {
    answerLists();
    const project = { id: 3 };
    const { state } = setup(project);
    await state.load();
    expect(state.schedules.map((s) => s.project_id)).toEqual([3]);
    // The read for the next project waits: meanwhile nothing of project 3 is there to act on.
    const later = deferred<unknown>();
    backend.answers.set("list_monitors", () => later.promise);
    project.id = 4;
    const reading = state.load();
    expect([state.loading, state.monitors, state.alerts, state.schedules]).toEqual([true, [], [], []]);
    later.resolve([{ id: 40, url: "https://p4.test/", enabled: true }]);
    await reading;
    expect([state.monitors.map((m) => m.id), state.alerts.map((a) => a.id), state.schedules.map((s) => s.id)]).toEqual([[40], [400], [4]]);
  });

  it("drops a read that returns after the selection moved on", async () => {
    answerLists();
    const project = { id: 3 };
    const { state } = setup(project);
    const slow = deferred<unknown>();
    backend.answers.set("list_probe_schedules", () => slow.promise);
    const first = state.load();
    project.id = 4;
    answerLists();
    await state.load();
    slow.resolve([schedule(3, 3)]);
    await first;
    expect(state.schedules.map((s) => s.project_id)).toEqual([4]);
  });

  it("pauses, resumes and deletes a scheduled probe, reading the list again each time", async () => {
    answerLists();
    backend.answers.set("toggle_probe_schedule", () => true);
    backend.answers.set("delete_probe_schedule", () => true);
    const { state, alerts } = setup({ id: 3 });
    await state.load();
    const rows = [
      { act: () => state.toggleSchedule(schedule(3, 3, true)), call: { command: "toggle_probe_schedule", args: [3, false] } },
      { act: () => state.toggleSchedule(schedule(3, 3, false)), call: { command: "toggle_probe_schedule", args: [3, true] } },
      { act: () => state.removeSchedule(3), call: { command: "delete_probe_schedule", args: [3] } },
    ];
    for (const row of rows) {
      backend.calls.length = 0;
      await row.act();
      expect(backend.calls[0], row.call.command).toEqual(row.call);
      expect(backend.calls.some((c) => c.command === "list_probe_schedules")).toBe(true);
    }
    backend.answers.set("delete_probe_schedule", () => {
      throw new Error('tavro command "delete_probe_schedule" failed: database is locked');
    });
    await state.removeSchedule(3);
    expect(alerts).toHaveLength(1);
    expect(alerts[0]).toContain("database is locked");
  });
});
