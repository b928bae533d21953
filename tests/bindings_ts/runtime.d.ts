// The surface of the page's runtime module "@tavro/runtime" that the generated bindings import,
// as the bindings use it. The runtime itself is written with the page; this declaration lets the
// compiler check the generated module on its own.

export function invoke<T>(command: string, ...args: unknown[]): Promise<T>;

export interface LiveStore<T> {
  subscribe(run: (value: T | undefined) => void): () => void;
}
export function live<T>(command: string, ...args: unknown[]): LiveStore<T>;
export function liveWith<T>(
  widen: (value: unknown) => T,
  command: string,
  ...args: unknown[]
): LiveStore<T>;

export function channel<T>(name: string): {
  subscribe: (handler: (value: T | undefined) => void) => () => void;
};

export type WideShape = 1 | WideShape[] | { [member: string]: WideShape };
export function bigintPolicy(on: boolean): void;
export function wide<T>(shape: WideShape): (value: unknown) => T;

type Readable<T> = { subscribe(run: (value: T) => void): () => void };
export const t: Readable<(key: string, params?: Record<string, string | number>) => string>;
export const tc: Readable<
  (key: string, count: number, params?: Record<string, string | number>) => string
>;
export function translate(key: string, params?: Record<string, string | number>): string;
export function choice(
  key: string,
  count: number,
  params?: Record<string, string | number>,
): string;
