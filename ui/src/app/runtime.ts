// The page runtime as the shell uses it. Every runtime function the screens need is reached
// through here, so the screens stay the same while the runtime grows: a function the runtime
// does not offer yet falls back to the nearest plain-browser behaviour (or to an error the user
// can read) instead of breaking the page.
import * as runtime from "@tavro/runtime";

type Unsubscribe = () => void;

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  title?: string | null;
  directory?: boolean;
  multiple?: boolean;
  filters?: DialogFilter[];
  start_dir?: string | null;
}

/** The runtime functions the shell calls, by the names the runtime exports them under. */
export interface RuntimeNeeds {
  invoke<T>(command: string, ...args: unknown[]): Promise<T>;
  channel<T>(name: string): { subscribe(handler: (value: T | undefined) => void): Unsubscribe };
  onMenu(handler: (id: string) => void): Unsubscribe;
  openDialog(options: OpenDialogOptions): Promise<string | string[] | null>;
  openExternal(url: string): Promise<void>;
  notify(title: string, body?: string | null): Promise<void>;
  checkForUpdates(): Promise<void>;
  systemAlert(message: string): Promise<void>;
}

// Looked up by name at run time: the runtime module may not export every one of these yet.
const offered = runtime as unknown as Partial<RuntimeNeeds>;
function need<K extends keyof RuntimeNeeds>(name: K): RuntimeNeeds[K] | undefined {
  return (offered as Record<string, unknown>)[name] as RuntimeNeeds[K] | undefined;
}

/** The page cannot reach the back end: the runtime has no command call. */
export class UnreachableError extends Error {
  constructor(command: string) {
    super(`tavro command "${command}" failed: this page is not connected to Tavro Mox; open it from the application's own window.`);
    this.name = "UnreachableError";
  }
}

export function invoke<T>(command: string, ...args: unknown[]): Promise<T> {
  const call = need("invoke");
  if (!call) return Promise.reject(new UnreachableError(command));
  return call<T>(command, ...args);
}

export function channel<T>(name: string): {
  subscribe(handler: (value: T | undefined) => void): Unsubscribe;
} {
  const open = need("channel");
  if (open) return open<T>(name);
  return { subscribe: () => () => {} };
}

/** Subscribes to clicks of the application's own menu items ("settings", "check-updates"). */
export function onMenu(handler: (id: string) => void): Unsubscribe {
  const on = need("onMenu");
  if (on) return on(handler);
  // Without the runtime's menu hook, the menu channel itself still carries the clicked id;
  // its first delivery is the previously seen payload, which is not a click.
  let first = true;
  return channel<string>("tavro:menu").subscribe((id) => {
    if (first) {
      first = false;
      return;
    }
    if (typeof id === "string") handler(id);
  });
}

export async function chooseFolder(title: string, startDir: string): Promise<string | null> {
  const open = need("openDialog");
  if (!open) throw new Error("Choosing a folder needs the application window; type the path instead.");
  const picked = await open({ title, directory: true, multiple: false, start_dir: startDir || null });
  if (Array.isArray(picked)) return picked[0] ?? null;
  return picked;
}

export async function openExternal(url: string): Promise<void> {
  const open = need("openExternal");
  if (open) return open(url);
  window.open(url, "_blank", "noopener");
}

export async function notify(title: string, body: string): Promise<void> {
  const post = need("notify");
  if (post) return post(title, body);
}

export async function checkForUpdates(): Promise<void> {
  const check = need("checkForUpdates");
  if (check) return check();
}

export async function systemAlert(message: string): Promise<void> {
  const show = need("systemAlert");
  if (show) return show(message);
  window.alert(message);
}
