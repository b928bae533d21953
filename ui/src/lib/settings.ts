// The settings dialog's tables and rules: provider models, key forms, defaults, the request
// timeout, what a save does and the Search Console texts.
import { ANSWER_ENGINES, type AnswerEngineInfo, type BackgroundStatus, type Settings } from "./api";

export type Provider = "openai" | "anthropic";

export const PROVIDERS: readonly { id: Provider; label: string }[] = [
  { id: "openai", label: "OpenAI" },
  { id: "anthropic", label: "Anthropic" },
];

export const MODELS: Record<Provider, readonly { id: string; label: string }[]> = {
  openai: [
    { id: "gpt-5.1", label: "GPT-5.1" },
    { id: "gpt-5", label: "GPT-5" },
    { id: "gpt-5-mini", label: "GPT-5 mini" },
    { id: "gpt-5-nano", label: "GPT-5 nano" },
    { id: "o4", label: "o4 (reasoning)" },
    { id: "o4-mini", label: "o4-mini (reasoning)" },
    { id: "o3", label: "o3 (reasoning)" },
    { id: "gpt-4.1", label: "GPT-4.1" },
    { id: "gpt-4o", label: "GPT-4o" },
    { id: "gpt-4o-mini", label: "GPT-4o mini" },
  ],
  anthropic: [
    { id: "claude-opus-5", label: "Claude Opus 5" },
    { id: "claude-sonnet-5", label: "Claude Sonnet 5" },
    { id: "claude-opus-4-8", label: "Claude Opus 4.8" },
    { id: "claude-opus-4-7", label: "Claude Opus 4.7" },
    { id: "claude-opus-4-6", label: "Claude Opus 4.6" },
    { id: "claude-sonnet-4-6", label: "Claude Sonnet 4.6" },
    { id: "claude-haiku-4-5", label: "Claude Haiku 4.5" },
  ],
};

export function providerOf(id: string): Provider {
  return id === "anthropic" ? "anthropic" : "openai";
}

/** The model a provider starts with when the user switches to it. */
export function firstModel(provider: Provider): string {
  return MODELS[provider][0].id;
}

/** The form of each vendor's key, shown as the key field's placeholder. */
export const KEY_FORMS = {
  openai: "sk-…",
  anthropic: "sk-ant-…",
  typesafe: "ts-…",
  pagespeed: "AIza…",
  gsc_client_id: "…apps.googleusercontent.com",
  gsc_client_secret: "GOCSPX-…",
} as const;

export const ENDPOINTS = {
  typesafe: "https://api.typesafe.ai/v1/systemone",
} as const;

export const GOOGLE_CREDENTIALS_PAGE = "https://console.cloud.google.com/apis/credentials";

/** The settings the dialog shows until (or unless) the back end's arrive. */
export function defaultSettings(): Settings {
  // The answer engines' fields come from their table, which the back end checks against the
  // record's fields.
  return {
    ai_provider: "openai",
    ai_api_key: "",
    ai_model: "gpt-5.1",
    default_locale: "",
    default_recipe: "geo_readiness",
    request_timeout: 20,
    agency_name: "",
    confirm_writes: true,
    pagespeed_enabled: false,
    pagespeed_api_key: "",
    pagespeed_strategy: "mobile",
    gsc_client_id: "",
    gsc_client_secret: "",
    gsc_per_project: false,
    ...engineDefaults(),
    probe_typesafe_key: "",
    probe_typesafe_model: "jev-latest",
    probe_typesafe_endpoint: ENDPOINTS.typesafe,
    background_runner: false,
  } as Settings;
}

/** Each answer engine's key (empty), model and endpoint at their defaults, by field name. */
function engineDefaults(): Record<string, string> {
  const fields: Record<string, string> = {};
  for (const e of ANSWER_ENGINES) {
    fields[e.key_field] = "";
    fields[e.model_field] = e.default_model;
    if (e.endpoint_field !== "") fields[e.endpoint_field] = e.default_endpoint;
  }
  return fields;
}

/** The engines' names as the probe's hint lists them: "ChatGPT, Claude, Perplexity and Gemini". */
export function engineList(): string {
  const names = ANSWER_ENGINES.map((e) => e.label);
  return names.length < 2 ? names.join("") : `${names.slice(0, -1).join(", ")} and ${names[names.length - 1]}`;
}

/** A text field of the settings by name (an engine's key, model or endpoint field); "" for none. */
export function textField(s: Settings, name: string): string {
  const value: unknown = (s as Record<string, unknown>)[name];
  return typeof value === "string" ? value : "";
}

/** Sets a text field of the settings by name; a name of no text field changes nothing. */
export function setTextField(s: Settings, name: string, value: string): void {
  const fields = s as Record<string, unknown>;
  if (typeof fields[name] === "string") fields[name] = value;
}

/** The seconds the page fetcher allows one request at least and at most. */
export const TIMEOUT_RANGE = { min: 3, max: 120 } as const;

/**
 * The request timeout saved for what the field holds, and the sentence that says what the save
 * made of it ("" when it is kept as entered): 20 for an empty, zero or non-numeric entry, a
 * fraction rounded to whole seconds, a number outside 3 to 120 held to the nearer end (the
 * fetcher would hold it there anyway, without a word).
 */
export function requestTimeout(entered: unknown): { seconds: number; note: string } {
  const text = String(entered ?? "").trim();
  const n = typeof entered === "number" ? entered : Number(text || NaN);
  if (n === 0) return { seconds: 20, note: "A request timeout of 0 seconds is not allowed; it is set to 20." };
  if (!Number.isFinite(n)) {
    const what = text === "" || text === "NaN" ? "An empty request timeout" : `A request timeout of “${text}”`;
    return { seconds: 20, note: `${what} is not a number of seconds; it is set to 20.` };
  }
  const seconds = Math.min(TIMEOUT_RANGE.max, Math.max(TIMEOUT_RANGE.min, Math.round(n)));
  if (seconds === n) return { seconds, note: "" };
  const range = `${TIMEOUT_RANGE.min} to ${TIMEOUT_RANGE.max}`;
  const why = Number.isInteger(n) ? `is outside ${range} seconds` : "is not a whole number of seconds";
  return { seconds, note: `A request timeout of ${text} ${why}; it is set to ${seconds}.` };
}

/** The commands a save of the settings may call. */
export interface SaveCalls {
  get_settings(): Promise<Settings>;
  save_settings(settings: Settings): Promise<unknown>;
  set_background_runner(enabled: boolean): Promise<BackgroundStatus>;
}

/**
 * The record a save writes: the settings as stored now, with the fields the dialog changed (those
 * of `edited` that differ from `read`, what it showed when it opened) taken from `edited`. A field
 * the dialog left alone keeps what is stored, so a change made meanwhile elsewhere is not undone.
 */
export function changedOnto(stored: Settings, read: Settings, edited: Settings): Settings {
  const out: Record<string, unknown> = { ...stored };
  for (const [key, value] of Object.entries(edited)) {
    if (value !== (read as unknown as Record<string, unknown>)[key]) out[key] = value;
  }
  return out as unknown as Settings;
}

/** Reads the stored settings and writes the dialog's changes onto them; answers what it wrote. */
export async function saveChanges(
  calls: Pick<SaveCalls, "get_settings" | "save_settings">,
  read: Settings,
  edited: Settings,
): Promise<Settings> {
  const written = changedOnto(await calls.get_settings(), read, edited);
  await calls.save_settings(written);
  return written;
}

/**
 * Saves the fields of `next` that differ from `read` (`saveChanges`); when its background-runner
 * switch differs from `runnerWas` (the value the dialog read), the agent is installed or removed
 * as well, so the switch does what its hint says without waiting for the next start. Answers the
 * toast ("Settings saved.", followed by `note`, what the save made of an entry it could not keep;
 * or the agent's problem as an error when it could not follow) and whether the switch changed. A failing command rejects (nothing after it runs).
 */
export async function saveSettings(
  calls: SaveCalls,
  next: Settings,
  runnerWas: boolean,
  read: Settings,
  note = "",
): Promise<{ text: string; error: boolean; switched: boolean }> {
  await saveChanges(calls, read, next);
  const switched = next.background_runner !== runnerWas;
  if (switched) {
    const status = await calls.set_background_runner(next.background_runner);
    if (status.error) {
      const change = next.background_runner ? "installed" : "removed";
      const text = `Settings saved, but the background runner could not be ${change}: ${status.error}`;
      return { text, error: true, switched };
    }
  }
  return { text: note ? `Settings saved. ${note}` : "Settings saved.", error: false, switched };
}

/** The probe key's placeholder: the agent's key stands in when the providers match. */
/** An engine's key placeholder: the AI agent's key stands in when the engine borrows it. */
export function probeKeyPlaceholder(s: Settings, engine: AnswerEngineInfo): string {
  if (engine.vendor !== "" && providerOf(s.ai_provider) === engine.vendor && s.ai_api_key.trim() !== "") {
    return "Using the AI agent key";
  }
  return engine.key_form;
}

export function propertiesHeading(n: number): string {
  return `${n} ${n === 1 ? "property" : "properties"}`;
}

/** Whether "Connect Google" may be pressed. */
export function canConnect(s: Settings, projectId: number, busy: boolean): boolean {
  if (busy) return false;
  if (!s.gsc_client_id.trim() || !s.gsc_client_secret.trim()) return false;
  return !(s.gsc_per_project && projectId === 0);
}
