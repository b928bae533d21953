// Stand-ins the screens' unit tests share.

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
