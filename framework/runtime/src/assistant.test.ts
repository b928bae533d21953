import { describe, expect, it } from "vitest";

import { applyAssistantEvent, confirmMessage, emptyAssistant, isPageRoute, type AssistantEvent } from "./assistant";

function run(events: AssistantEvent[]) {
  return events.reduce(applyAssistantEvent, { ...emptyAssistant, busy: true });
}

describe("assistant events", () => {
  it("streams text per step and replaces it by the answer", () => {
    const s = run([
      { type: "text", step: 0, text: "Hel" },
      { type: "text", step: 0, text: "lo" },
      { type: "tool", tool: "list_notes", phase: "started", ok: null },
      { type: "tool", tool: "list_notes", phase: "finished", ok: true, link: "/notes/1" },
      { type: "text", step: 1, text: "<b>two</b>" },
      { type: "answer", text: "<b>two</b> notes", citations: [{ url: "u", start: 0, end: 3 }] },
    ]);
    expect(s.busy).toBe(false);
    expect(s.items.map((i) => i.kind)).toEqual(["answer", "tool", "answer"]);
    expect(s.items[0]).toMatchObject({ text: "Hello", streaming: true });
    expect(s.items[1]).toMatchObject({ done: true, ok: true, link: "/notes/1" });
    expect(s.items[2]).toMatchObject({ text: "<b>two</b> notes", streaming: false });
  });

  it("ends the busy state on errors and stops, and drops links that are no page route", () => {
    expect(run([{ type: "error", message: "no model" }]).busy).toBe(false);
    expect(run([{ type: "stopped" }]).items).toEqual([{ kind: "stopped" }]);
    const s = run([{ type: "tool", tool: "t", phase: "finished", ok: false, link: "//evil.example" }]);
    expect(s.items[0]).toEqual({ kind: "tool", tool: "t", done: true, ok: false });
    for (const [link, ok] of [["/a b", false], ["/a\\b", false], ["/a/b", true], ["https://x", false]] as const) {
      expect(isPageRoute(link)).toBe(ok);
    }
  });

  it("lists a tool started during a script under it", () => {
    const s = run([
      { type: "script", id: "s1", phase: "started", code: "x()" },
      { type: "tool", tool: "get_note", phase: "started", ok: null },
      { type: "script", id: "s1", phase: "finished", ok: true, output: "1" },
    ]);
    expect(s.items[1]).toMatchObject({ kind: "tool", script: "s1" });
    expect(s.items[0]).toMatchObject({ kind: "script", done: true, code: "x()", output: "1" });
  });

  it("asks with the description, else the tool's name", () => {
    expect(confirmMessage({ id: "c", tool: "delete_note", description: "", arguments: { id: 1 } })).toBe(
      'delete note\n\n{\n  "id": 1\n}',
    );
    expect(confirmMessage({ id: "c", tool: "x", description: "Deletes.", arguments: {} })).toBe("Deletes.\n\n{}");
  });
});
