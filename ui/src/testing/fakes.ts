// Stand-ins the screens' unit tests share.
import type { WriteRequest } from "../lib/api";

/** A channel as the runtime gives it: a new listener first receives the last payload. */
export function fakeChannel<T>(last?: T) {
  const handlers = new Set<(value: T | undefined) => void>();
  return {
    subscribe(handler: (value: T | undefined) => void) {
      handlers.add(handler);
      handler(last);
      return () => void handlers.delete(handler);
    },
    emit(value: T) {
      last = value;
      for (const h of handlers) h(value);
    },
    get listeners() {
      return handlers.size;
    },
  };
}

/** A promise with its resolve and reject at hand, settled when the test says. */
export function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (err: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

/** A write waiting for approval as the back end sends it: a new file whose preview is the whole. */
export function writeRequest(fields: Partial<WriteRequest> & Pick<WriteRequest, "id" | "path" | "preview">): WriteRequest {
  return {
    bytes: new TextEncoder().encode(fields.preview).length,
    lines: fields.preview === "" ? 0 : fields.preview.split("\n").length - (fields.preview.endsWith("\n") ? 1 : 0),
    hidden: 0,
    whole: true,
    replaces: false,
    old_bytes: 0,
    compared: false,
    hunks: [],
    hunks_whole: true,
    ...fields,
  };
}
