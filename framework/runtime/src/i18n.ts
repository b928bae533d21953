// Translations: the bundle of /__i18n (fetched lazily inside the application, the first time a
// word is needed; a failed fetch is tried again on a later need), the placeholder rules, plural
// forms, and the runtime's own words with their built-in English.

import { derived, writable, type Readable } from "svelte/store";
import { decode } from "./codec";
import { inApp } from "./env";
import { choose } from "./plural";
import { failed, msgpackType, request } from "./request";

export type Params = Record<string, string | number>;
export type Bundle = { locale: string; messages: Record<string, string> };

/** The runtime's own words in built-in English, by group and word. */
export const frameworkWords = {
  about: {
    version: "Version :version",
    website: "Website",
    github: "GitHub",
    developedBy: "Developed by",
    close: "Close",
    copied: "Copied",
  },
  dialog: { ok: "OK", cancel: "Cancel" },
  update: {
    available: "Update available: :version",
    whatsNew: "What's new",
    hideNotes: "Hide notes",
    install: "Install",
    installAndRestart: "Install & restart",
    later: "Later",
    downloading: "Downloading update… :percent%",
    restarting: "Update ready — restarting…",
    installed: ":version is installed. Restart to use it.",
    restart: "Restart now",
    dismiss: "Dismiss",
    failed: "The update failed: :message",
  },
} as const;

const builtIn = new Map<string, string>();
for (const [group, words] of Object.entries(frameworkWords)) {
  for (const [word, text] of Object.entries(words)) builtIn.set(`tavro.${group}.${word}`, text);
}

const capitalise = (s: string) => s.charAt(0).toUpperCase() + s.slice(1);

/** Replaces ":name" (":NAME" upper-cased, ":Name" capitalised), longer names first. */
export function fillPlaceholders(text: string, params: Params = {}): string {
  const names = Object.keys(params).sort((a, b) => b.length - a.length);
  let out = text;
  for (const name of names) {
    if (name === "") continue;
    const value = String(params[name]);
    out = out
      .split(`:${name.toUpperCase()}`)
      .join(value.toUpperCase())
      .split(`:${capitalise(name)}`)
      .join(capitalise(value))
      .split(`:${name}`)
      .join(value);
  }
  return out;
}

/**
 * The text of a key in a bundle with its parameters filled in: a `count` parameter picks the
 * plural form first, by the bundle's language when the text came from it, else English. A key
 * found nowhere is given back as it stands.
 */
export function lookup(bundle: Bundle | undefined, key: string, params: Params = {}): string {
  const own = bundle?.messages[key];
  const text = own ?? builtIn.get(key) ?? key;
  const locale = own !== undefined && bundle ? bundle.locale : "en";
  const count = params.count;
  const chosen = typeof count === "number" ? choose(text, count, locale) : text;
  return fillPlaceholders(chosen, params);
}

// ---- the bundle ------------------------------------------------------------------------------

const bundle = writable<Bundle | undefined>(undefined);
let loaded: Bundle | undefined;
let pending: Promise<Bundle | undefined> | undefined;
let lastFailure = -Infinity;
// An application without a translator answers /__i18n with an error every time: a need right
// after a failure does not ask again at once, so a busy screen does not flood the back end.
const retryAfterMs = 10_000;

async function fetchBundle(): Promise<Bundle | undefined> {
  const response = await request("/__i18n", { method: "POST", headers: { accept: msgpackType } });
  if (failed(response)) throw new Error(`i18n ${response.status}`);
  const value = decode(await response.arrayBuffer()) as Partial<Bundle> | null;
  const messages: Record<string, string> = {};
  for (const [k, v] of Object.entries(value?.messages ?? {})) {
    if (typeof v === "string") messages[k] = v;
  }
  return { locale: typeof value?.locale === "string" ? value.locale : "en", messages };
}

/** Starts the bundle fetch when it is needed and not yet loaded; resolves once it settles. */
export function loadWords(): Promise<Bundle | undefined> {
  if (loaded) return Promise.resolve(loaded);
  if (!inApp()) return Promise.resolve(undefined);
  if (pending) return pending;
  if (Date.now() - lastFailure < retryAfterMs) return Promise.resolve(undefined);
  pending = fetchBundle().then(
    (b) => {
      loaded = b;
      bundle.set(b);
      pending = undefined;
      return b;
    },
    () => {
      lastFailure = Date.now();
      pending = undefined;
      return undefined;
    },
  );
  return pending;
}

/** The text of a key now (built-in English until the bundle arrives). */
export function translate(key: string, params?: Params): string {
  void loadWords();
  return lookup(loaded, key, params);
}

/** The plural form of a key for a count, with ":count" filled in. */
export function choice(key: string, count: number, params?: Params): string {
  return translate(key, { ...params, count });
}

/** A framework word: the key "tavro." + group + "." + word. */
export function word(group: string, name: string, params?: Params): string {
  return translate(`tavro.${group}.${name}`, params);
}

/** Stores of the lookup functions; they change when the bundle arrives. */
export const t: Readable<(key: string, params?: Params) => string> = derived(bundle, (b) => {
  void loadWords();
  return (key: string, params?: Params) => lookup(b, key, params);
});
export const tc: Readable<(key: string, count: number, params?: Params) => string> = derived(
  bundle,
  (b) => {
    void loadWords();
    return (key: string, count: number, params?: Params) =>
      lookup(b, key, { ...params, count });
  },
);
