// The in-app assistant as the page sees it: the "/__assistant/<op>" routes and the list of items
// the "tavro:assistant" events build. Everything the model sends is kept as text; the panel
// puts it into the page as text nodes, never as markup.

import { decode } from "./codec";
import { confirm } from "./confirm";
import { el } from "./dom";
import { hub } from "./events";
import { failed, postMsgpack } from "./request";

export type AssistantCitation = { url: string; title?: string; start: number; end: number };

export type AssistantItem =
  | { kind: "question"; text: string }
  | { kind: "answer"; text: string; step?: number; streaming: boolean; citations: AssistantCitation[] }
  | { kind: "tool"; tool: string; done: boolean; ok?: boolean; link?: string; script?: string }
  | { kind: "script"; id: string; done: boolean; code?: string; ok?: boolean; output?: string }
  | { kind: "error"; message: string }
  | { kind: "stopped" };

export type AssistantConfirm = { id: string; tool: string; description: string; arguments: unknown };

export type AssistantEvent =
  | { type: "text"; step: number; text: string }
  | { type: "answer"; text: string; citations?: AssistantCitation[] }
  | { type: "tool"; tool: string; phase: "started" | "finished"; ok: boolean | null; link?: string }
  | { type: "script"; id: string; phase: "started" | "finished"; code?: string; ok?: boolean; output?: string }
  | ({ type: "confirm" } & AssistantConfirm)
  | { type: "error"; message: string }
  | { type: "stopped" };

export type AssistantState = { items: AssistantItem[]; busy: boolean };

export const emptyAssistant: AssistantState = { items: [], busy: false };

function lastIndex(items: AssistantItem[], test: (item: AssistantItem) => boolean): number {
  for (let i = items.length - 1; i >= 0; i--) if (test(items[i])) return i;
  return -1;
}

/** The state after one event (confirmations are answered by the panel, not kept here). */
export function applyAssistantEvent(state: AssistantState, event: AssistantEvent): AssistantState {
  const items = [...state.items];
  const last = items[items.length - 1];
  switch (event.type) {
    case "text":
      if (last?.kind === "answer" && last.streaming && last.step === event.step) {
        items[items.length - 1] = { ...last, text: last.text + event.text };
      } else {
        items.push({ kind: "answer", text: event.text, step: event.step, streaming: true, citations: [] });
      }
      return { ...state, items };
    case "answer": {
      const final: AssistantItem = {
        kind: "answer",
        text: event.text,
        streaming: false,
        citations: event.citations ?? [],
      };
      const streamed = lastIndex(items, (i) => i.kind === "answer" && i.streaming);
      if (streamed >= 0) items[streamed] = final;
      else items.push(final);
      return { items, busy: false };
    }
    case "tool": {
      if (event.phase === "started") {
        const running = lastIndex(items, (i) => i.kind === "script" && !i.done);
        const script = running >= 0 ? (items[running] as { id: string }).id : undefined;
        items.push({ kind: "tool", tool: event.tool, done: false, script });
      } else {
        const at = lastIndex(items, (i) => i.kind === "tool" && i.tool === event.tool && !i.done);
        const done: AssistantItem = { kind: "tool", tool: event.tool, done: true, ok: event.ok === true };
        if (event.link !== undefined && isPageRoute(event.link)) done.link = event.link;
        if (at >= 0) items[at] = { ...(items[at] as object), ...done } as AssistantItem;
        else items.push(done);
      }
      return { ...state, items };
    }
    case "script": {
      const at = lastIndex(items, (i) => i.kind === "script" && i.id === event.id);
      const item: AssistantItem = {
        kind: "script",
        id: event.id,
        done: event.phase === "finished",
        code: event.code,
        ok: event.ok,
        output: event.output,
      };
      if (at >= 0) items[at] = { ...(items[at] as object), ...item, code: event.code ?? (items[at] as { code?: string }).code } as AssistantItem;
      else items.push(item);
      return { ...state, items };
    }
    case "error":
      items.push({ kind: "error", message: event.message });
      return { items, busy: false };
    case "stopped":
      items.push({ kind: "stopped" });
      return { items, busy: false };
    default:
      return state;
  }
}

/** A link the page follows: a route starting with "/" (not "//") without white space or "\". */
export function isPageRoute(link: string): boolean {
  return link.startsWith("/") && !link.startsWith("//") && !/[\s\\]/.test(link);
}

/** The dialog text of a confirmation: the description, else the tool's name with spaces. */
export function confirmMessage(c: AssistantConfirm): string {
  const what = c.description !== "" ? c.description : c.tool.replaceAll("_", " ");
  return `${what}\n\n${JSON.stringify(c.arguments, null, 2)}`;
}

async function call(op: string, body: unknown = null): Promise<unknown> {
  const response = await postMsgpack(`/__assistant/${op}`, body);
  if (failed(response)) throw new Error(await response.text());
  return decode(new Uint8Array(await response.arrayBuffer()));
}

/** The assistant routes of the calling page. */
export const assistant = {
  ask: (text: string, route?: string) => call("prompt", { text: text.trim(), route: route ?? null }),
  stop: () => call("stop") as Promise<boolean>,
  reset: () => call("reset") as Promise<boolean>,
  answer: (id: string, accept: boolean) => call("confirm", { id, accept }) as Promise<boolean>,
  select: (kind: string, ids: unknown[], route?: string) =>
    call("selected", { kind, ids, route: route ?? null }),
  tools: () => call("tools") as Promise<string[]>,
  source: () => call("source") as Promise<string>,
  /** Every "tavro:assistant" event, in order, from now on. */
  events: (handler: (event: AssistantEvent) => void) =>
    hub.subscribe<AssistantEvent>(
      "tavro:assistant",
      (e) => {
        if (e && typeof e === "object") handler(e);
      },
      false,
    ),
};

function itemNode(item: AssistantItem): HTMLElement {
  switch (item.kind) {
    case "question":
      return el("div", { class: "tavro-assistant-question" }, item.text);
    case "answer":
      return el("div", { class: item.streaming ? "tavro-assistant-answer streaming" : "tavro-assistant-answer" }, item.text);
    case "tool": {
      const state = !item.done ? "running" : item.ok ? "ok" : "failed";
      return el("div", { class: `tavro-assistant-tool ${state}`, "data-tool": item.tool }, `${item.tool.replaceAll("_", " ")} · ${state}`);
    }
    case "script":
      return el("div", { class: "tavro-assistant-script" }, item.output ?? item.code ?? "");
    case "error":
      return el("div", { class: "tavro-assistant-error", role: "alert" }, item.message);
    case "stopped":
      return el("div", { class: "tavro-assistant-stopped" }, "Stopped.");
  }
}

/** The assistant panel in `root`: the conversation, a question box, stop, and confirmations. */
export function mountAssistantPanel(root: HTMLElement, route: () => string = () => location.pathname): () => void {
  let state: AssistantState = emptyAssistant;
  const list = el("div", { class: "tavro-assistant-items", "aria-live": "polite" });
  const input = el("textarea", { class: "tavro-assistant-input", rows: "2" });
  const send = el("button", { type: "button", class: "tavro-button primary tavro-assistant-send" }, "Ask");
  const stop = el("button", { type: "button", class: "tavro-button tavro-assistant-stop" }, "Stop");
  const render = () => {
    list.replaceChildren(...state.items.map(itemNode));
    root.toggleAttribute("data-busy", state.busy);
    stop.disabled = !state.busy;
  };
  send.addEventListener("click", () => {
    const text = input.value.trim();
    if (text === "") return;
    state = { items: [...state.items, { kind: "question", text }], busy: true };
    input.value = "";
    render();
    assistant.ask(text, route()).catch((e: unknown) => {
      state = applyAssistantEvent(state, { type: "error", message: e instanceof Error ? e.message : String(e) });
      render();
    });
  });
  stop.addEventListener("click", () => void assistant.stop());
  const off = assistant.events((event) => {
    if (event.type === "confirm") {
      void confirm({ title: "Allow this?", message: confirmMessage(event), danger: true }).then((yes) =>
        assistant.answer(event.id, yes),
      );
      return;
    }
    state = applyAssistantEvent(state, event);
    render();
  });
  root.replaceChildren(list, el("div", { class: "tavro-assistant-bar" }, input, send, stop));
  render();
  return off;
}
