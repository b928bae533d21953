// The client identifier: computed once per page load and sent as `x-tavro-client-id` on every
// request, so that the back end can bind the page to its window and queue its events.

type Crypto = { randomUUID?: () => string };

/** A fresh identifier: the platform's random UUID, else "c-" + time and random in base 36. */
export function makeClientId(
  crypto: Crypto | undefined = (globalThis as { crypto?: Crypto }).crypto,
  now: () => number = Date.now,
  random: () => number = Math.random,
): string {
  if (typeof crypto?.randomUUID === "function") return crypto.randomUUID();
  const tail = random().toString(36).slice(2, 10).padEnd(8, "0");
  return `c-${now().toString(36)}-${tail}`;
}

/** This page load's identifier. */
export const clientId: string = makeClientId();
