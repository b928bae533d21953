// The two runtime functions the generated bindings import, declared until the page runtime
// exports them, so the bindings' types can be checked with the page. Remove this file when
// "@tavro/runtime" exports `invoke` and `channel`.
export {};
declare module "@tavro/runtime" {
  export function invoke<T>(command: string, ...args: unknown[]): Promise<T>;
  export function channel<T>(name: string): {
    subscribe: (handler: (value: T | undefined) => void) => () => void;
  };
}
