// The event store and the long poll of /__events. A listener set per channel and the last
// payload seen on each; subscribing replays that payload first. While any channel has a
// listener (and the page runs in the application) one loop polls; a failed poll is retried
// after 100 ms, doubling up to 2 s; a ForbiddenError ends the loop for good.

import { decode } from "./codec";
import { inApp } from "./env";
import { ForbiddenError } from "./errors";
import { msgpackType, request } from "./request";

export type Listener<T = unknown> = (payload: T | undefined) => void;
export type Batch = Array<[string, unknown]>;

export const firstRetryMs = 100;
export const maxRetryMs = 2000;

/** The wait before the next poll after a failure, given the previous one (0 after a success). */
export function nextRetryDelay(previous: number): number {
  return previous <= 0 ? firstRetryMs : Math.min(previous * 2, maxRetryMs);
}

export type HubDeps = {
  poll: () => Promise<Batch>;
  sleep: (ms: number) => Promise<void>;
  shouldRun: () => boolean;
  report: (message: string) => void;
};

export class EventHub {
  private readonly listeners = new Map<string, Set<Listener>>();
  private readonly last = new Map<string, unknown>();
  private running = false;
  private ended = false;

  constructor(private readonly deps: HubDeps) {}

  /**
   * Adds a listener to a channel, first calling it with the channel's last payload unless
   * `replay` is false; the returned function removes it.
   */
  subscribe<T>(channel: string, listener: Listener<T>, replay = true): () => void {
    const run = listener as Listener;
    if (replay) run(this.last.get(channel));
    let set = this.listeners.get(channel);
    if (!set) {
      set = new Set();
      this.listeners.set(channel, set);
    }
    set.add(run);
    this.start();
    let removed = false;
    return () => {
      if (removed) return;
      removed = true;
      const current = this.listeners.get(channel);
      if (!current) return;
      current.delete(run);
      if (current.size === 0) this.listeners.delete(channel);
    };
  }

  /** The payload last delivered on a channel. */
  lastPayload(channel: string): unknown {
    return this.last.get(channel);
  }

  /** Hands one batch of [channel, payload] pairs to the listeners, in order. */
  deliver(batch: Batch): void {
    for (const pair of batch) {
      if (!Array.isArray(pair) || typeof pair[0] !== "string") continue;
      const [channel, payload] = pair;
      this.last.set(channel, payload);
      for (const listener of [...(this.listeners.get(channel) ?? [])]) {
        try {
          listener(payload);
        } catch (e) {
          // One broken listener must not starve the others; the error still reaches the
          // page-error report through the console's unhandled path.
          queueMicrotask(() => {
            throw e;
          });
        }
      }
    }
  }

  /** Whether the poll loop is running. */
  get polling(): boolean {
    return this.running;
  }

  private start(): void {
    if (this.running || this.ended || this.listeners.size === 0 || !this.deps.shouldRun()) return;
    this.running = true;
    void this.loop();
  }

  private async loop(): Promise<void> {
    let delay = 0;
    try {
      while (this.listeners.size > 0) {
        try {
          const batch = await this.deps.poll();
          delay = 0;
          this.deliver(batch);
        } catch (e) {
          if (e instanceof ForbiddenError) {
            this.deps.report(e.message);
            this.ended = true;
            return;
          }
          delay = nextRetryDelay(delay);
          await this.deps.sleep(delay);
        }
      }
    } finally {
      this.running = false;
    }
  }
}

/** One GET of /__events: the batch, empty on a time-out. */
export async function pollEvents(): Promise<Batch> {
  const response = await request("/__events", { method: "GET", headers: { accept: msgpackType } });
  if (!response.ok) throw new Error(`events ${response.status}`);
  const bytes = new Uint8Array(await response.arrayBuffer());
  if (bytes.length === 0) return [];
  const batch = decode(bytes);
  return Array.isArray(batch) ? (batch as Batch) : [];
}

export const hub = new EventHub({
  poll: pollEvents,
  sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
  shouldRun: inApp,
  report: (message) => console.error(message),
});

/** An event channel by name; each subscription first receives the last payload seen. */
export function channel<T>(name: string): {
  subscribe: (handler: (value: T | undefined) => void) => () => void;
} {
  return { subscribe: (handler) => hub.subscribe<T>(name, handler) };
}

/** Reacts to clicked application menu items; the handler gets each item's id, no replay. */
export function onMenu(handler: (id: string) => void): () => void {
  return hub.subscribe<unknown>(
    "tavro:menu",
    (id) => {
      if (typeof id === "string") handler(id);
    },
    false,
  );
}
