// The update notice: one notice at the bottom centre whose state is merged from each
// "tavro:update" event (and from the menu item "check-updates", which runs /__update/check).
// The phases are "available", "downloading", "ready", "error" and "up-to-date".

import { decode } from "./codec";
import { el, overlay } from "./dom";
import { loadWords, word } from "./i18n";
import { failed, msgpackType, request } from "./request";

export type UpdatePhase = "available" | "downloading" | "ready" | "error" | "up-to-date";
export type UpdateState = {
  phase?: UpdatePhase;
  version?: string;
  notes?: string;
  restart?: string;
  progress?: number;
  message?: string;
};

let state: UpdateState | undefined;
let notesOpen = false;
let layer: HTMLElement | undefined;

/** The state after an event: merged into the shown one; "up-to-date" removes all but "ready". */
export function mergeUpdate(
  shown: UpdateState | undefined,
  event: UpdateState,
): UpdateState | undefined {
  if (event.phase === "up-to-date") return shown?.phase === "ready" ? shown : undefined;
  return { ...shown, ...event };
}

function hide(): void {
  state = undefined;
  notesOpen = false;
  layer?.remove();
  layer = undefined;
}

function button(label: string, action: () => void, primary = false): HTMLButtonElement {
  const b = el("button", { type: "button", class: primary ? "tavro-button primary" : "tavro-button" }, label);
  b.addEventListener("click", action);
  return b;
}

async function post(path: string): Promise<Response> {
  return request(path, { method: "POST" });
}

function install(): void {
  apply({ phase: "downloading", progress: 0 });
  void post("/__update/install").catch((e: unknown) =>
    apply({ phase: "error", message: e instanceof Error ? e.message : String(e) }),
  );
}

async function restart(): Promise<void> {
  try {
    const response = await post("/__update/restart");
    if (failed(response)) throw new Error(await response.text());
  } catch (e) {
    const text = e instanceof Error ? e.message : String(e);
    apply({ phase: "error", message: `restart to update failed: ${text}` });
  }
}

function render(): void {
  layer?.remove();
  layer = undefined;
  if (!state?.phase) return;
  const s = state;
  const version = s.version ?? "";
  const parts: (HTMLElement | string)[] = [];
  const actions: HTMLElement[] = [];
  switch (s.phase) {
    case "available": {
      const [before, after] = word("update", "available", { version: "\u0000" }).split("\u0000");
      parts.push(el("span", {}, before ?? "", el("strong", {}, version), after ?? ""));
      if (s.notes) {
        actions.push(
          button(word("update", notesOpen ? "hideNotes" : "whatsNew"), () => {
            notesOpen = !notesOpen;
            render();
          }),
        );
      }
      const label = s.restart === "ask" ? "install" : "installAndRestart";
      actions.push(button(word("update", label), install, true));
      actions.push(button(word("update", "later"), hide));
      break;
    }
    case "downloading": {
      // The updater reports whole percents.
      const shown = Math.max(0, Math.min(100, s.progress ?? 0));
      parts.push(el("span", {}, word("update", "downloading", { percent: Math.round(shown) })));
      const bar = el("div", { class: "tavro-progress" }, el("div", { style: `width:${shown}%` }));
      parts.push(bar);
      break;
    }
    case "ready":
      if (s.restart === "ask") {
        parts.push(el("span", {}, word("update", "installed", { version })));
        actions.push(button(word("update", "restart"), () => void restart(), true));
        actions.push(button(word("update", "later"), hide));
      } else {
        parts.push(el("span", {}, word("update", "restarting")));
      }
      break;
    case "error":
      parts.push(el("span", {}, word("update", "failed", { message: s.message ?? "" })));
      actions.push(button(word("update", "dismiss"), hide));
      break;
    default:
      return;
  }
  const notice = el(
    "div",
    { class: "tavro-update", role: "status" },
    el("div", { class: "tavro-update-line" }, ...parts),
    s.phase === "available" && notesOpen && s.notes ? el("pre", { class: "tavro-update-notes" }, s.notes) : null,
    actions.length ? el("div", { class: "tavro-actions" }, ...actions) : null,
  );
  layer = overlay("tavro-update-layer", notice);
}

/** Merges one update event into the notice and shows it. */
export function apply(event: UpdateState): void {
  state = mergeUpdate(state, event);
  void loadWords().then(render);
}

type CheckReply = {
  ready?: boolean;
  available?: boolean;
  version?: string;
  notes?: string;
  restart?: string;
  /** Why the check could not tell (the manifest could not be fetched or read). */
  error?: string;
};

/** What an update check found: an update installed and ready, one to install, or none. */
export type UpdateFound = "ready" | "available" | "current";

/**
 * The menu item "check-updates": asks the updater and shows what it found in the update notice;
 * answers what that was, so that the caller can say "up to date" when the notice has nothing to
 * show. A failed check rejects with the updater's reason.
 */
export async function checkForUpdates(): Promise<UpdateFound> {
  const response = await request("/__update/check", { method: "GET", headers: { accept: msgpackType } });
  if (failed(response)) throw new Error(`update check failed: ${await response.text()}`);
  const reply = (decode(await response.arrayBuffer()) ?? {}) as CheckReply;
  // A check that could not tell is no "up to date": the updater's reason goes to the caller.
  if (!reply.ready && !reply.available && reply.error) throw new Error(`update check failed: ${reply.error}`);
  const base = { version: reply.version, notes: reply.notes, restart: reply.restart };
  if (reply.ready) apply({ ...base, phase: "ready" });
  else if (reply.available) apply({ ...base, phase: "available" });
  return reply.ready ? "ready" : reply.available ? "available" : "current";
}
