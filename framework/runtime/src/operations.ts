// The system and window operations (/__sys/<op>, /__window/<op>): a MessagePack body (nil when
// none) and a MessagePack result; a failure is an ordinary error naming the operation.

import { decode } from "./codec";
import { operationFailure } from "./errors";
import { failed, postMsgpack } from "./request";

async function operation(area: "system" | "window", path: string, op: string, body: unknown) {
  const response = await postMsgpack(path + op, body === undefined ? null : body);
  if (failed(response)) throw operationFailure(area, op, await response.text());
  const bytes = new Uint8Array(await response.arrayBuffer());
  return bytes.length === 0 ? null : decode(bytes);
}

/** A system operation ("dialog.open", "shell.open", "notify", "clipboard.read", …). */
export function system<T = unknown>(op: string, body?: unknown): Promise<T> {
  return operation("system", "/__sys/", op, body) as Promise<T>;
}

export type WindowOperation =
  | "minimize"
  | "toggle_maximize"
  | "toggle_fullscreen"
  | "close"
  | "focus"
  | "show"
  | "hide"
  | "center"
  | "set_title"
  | "set_size"
  | "print"
  | "quick-look-show"
  | "quick-look-hide";

/** An operation on the calling window; "set_title" takes the text, "set_size" [width, height]. */
export function windowOp<T = unknown>(op: WindowOperation, body?: unknown): Promise<T> {
  return operation("window", "/__window/", op, body) as Promise<T>;
}

export type FileFilter = { name: string; extensions: string[] };

export type OpenDialogOptions = {
  title?: string | null;
  directory?: boolean;
  multiple?: boolean;
  filters?: FileFilter[];
  start_dir?: string | null;
};

/** The file or folder dialog: a path, a list of paths with `multiple`, or null when cancelled. */
export function openDialog(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
  return system("dialog.open", {
    title: options.title ?? null,
    directory: options.directory ?? false,
    multiple: options.multiple ?? false,
    filters: options.filters ?? [],
    start_dir: options.start_dir ?? null,
  });
}

export type SaveDialogOptions = {
  title?: string | null;
  default_name?: string | null;
  filters?: FileFilter[];
  start_dir?: string | null;
};

/** The save dialog: the chosen path, or null when cancelled. */
export function saveDialog(options: SaveDialogOptions = {}): Promise<string | null> {
  return system("dialog.save", {
    title: options.title ?? null,
    default_name: options.default_name ?? null,
    filters: options.filters ?? [],
    start_dir: options.start_dir ?? null,
  });
}

/** Opens a URL in the default browser. */
export async function openExternal(url: string): Promise<void> {
  await system("shell.open", url);
}

/** Posts a system notification. */
export async function notify(title: string, body?: string | null): Promise<void> {
  await system("notify", { title, body: body ?? null });
}

export function readClipboard(): Promise<string | null> {
  return system("clipboard.read");
}
export async function writeClipboard(text: string): Promise<void> {
  await system("clipboard.write", text);
}
export async function writeClipboardImage(bytes: Uint8Array): Promise<void> {
  await system("clipboard.image", bytes);
}
