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

// The dialogs answer the files the user chose as granted files (id, path, name, kind); a screen
// asks for paths, and writes a saved file through its grant (`saveFile`).
type Chosen = { id: string; path: string };

function pathOf(entry: unknown): string | null {
  if (typeof entry === "string") return entry;
  if (entry && typeof entry === "object" && typeof (entry as Chosen).path === "string") return (entry as Chosen).path;
  return null;
}

/** The file or folder dialog: a path, a list of paths with `multiple`, or null when cancelled. */
export async function openDialog(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
  const multiple = options.multiple ?? false;
  const reply = await system<unknown>("dialog.open", {
    title: options.title ?? null,
    directory: options.directory ?? false,
    multiple,
    filters: options.filters ?? [],
    start_dir: options.start_dir ?? null,
  });
  const entries = Array.isArray(reply) ? reply : reply == null ? [] : [reply];
  const paths = entries.map(pathOf).filter((p): p is string => p !== null);
  if (multiple) return paths;
  return paths[0] ?? null;
}

export type SaveDialogOptions = {
  title?: string | null;
  default_name?: string | null;
  filters?: FileFilter[];
  start_dir?: string | null;
};

function saveDialogChosen(options: SaveDialogOptions): Promise<unknown> {
  return system<unknown>("dialog.save", {
    title: options.title ?? null,
    default_name: options.default_name ?? null,
    filters: options.filters ?? [],
    start_dir: options.start_dir ?? null,
  });
}

/** The save dialog: the chosen path, or null when cancelled. */
export async function saveDialog(options: SaveDialogOptions = {}): Promise<string | null> {
  return pathOf(await saveDialogChosen(options));
}

/**
 * Asks where to save with the save dialog and writes `contents` there (the page may write only
 * a file the user chose in that dialog): the path written, or null when the dialog was cancelled.
 */
export async function saveFile(options: SaveDialogOptions, contents: string | Uint8Array): Promise<string | null> {
  const chosen = await saveDialogChosen(options);
  if (chosen == null) return null;
  const id = typeof chosen === "object" ? (chosen as Chosen).id : undefined;
  if (typeof id !== "string") throw operationFailure("system", "dialog.save", "the dialog answered no file to write");
  const bytes = typeof contents === "string" ? new TextEncoder().encode(contents) : contents;
  const written = await system<unknown>("file.write", { id, bytes });
  return typeof written === "string" ? written : pathOf(chosen);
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
