// Stores over a command's result for the generated bindings of live commands. This application
// has no live command and the page starts no live subscription (/__live/): a store runs its
// command once when its first subscriber arrives and keeps the result until the last one leaves.

import { invoke } from "./invoke";

export interface LiveStore<T> {
  subscribe(run: (value: T | undefined) => void): () => void;
}

export function liveWith<T>(
  widen: (value: unknown) => T,
  command: string,
  ...args: unknown[]
): LiveStore<T> {
  const runs = new Set<(value: T | undefined) => void>();
  let value: T | undefined;
  let generation = 0;
  return {
    subscribe(run) {
      runs.add(run);
      run(value);
      if (runs.size === 1) {
        const mine = ++generation;
        invoke<unknown>(command, ...args).then(
          (result) => {
            if (mine !== generation || runs.size === 0) return;
            value = widen(result);
            for (const r of [...runs]) r(value);
          },
          (e: unknown) => console.error(e instanceof Error ? e.message : String(e)),
        );
      }
      return () => {
        runs.delete(run);
        if (runs.size === 0) {
          generation++;
          value = undefined;
        }
      };
    },
  };
}

export function live<T>(command: string, ...args: unknown[]): LiveStore<T> {
  return liveWith<T>((value) => value as T, command, ...args);
}
