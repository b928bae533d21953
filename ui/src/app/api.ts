// The back end as the screens see it: the generated bindings, plus the commands of the command
// table that the bindings do not carry yet. This is the only module that names the bindings.
//
// While the page runtime does not yet export `invoke` and `channel`, the bindings module cannot
// be loaded, so the calls go by name through the runtime adapter, typed by the bindings.
import type { api as Generated } from "../../../tests/bindings_ts/bindings";
import { invoke } from "./runtime";

export type {
  GscProperty,
  GscStatus,
  PageReport,
  Project,
  Settings,
} from "../../../tests/bindings_ts/bindings";
import type { PageReport } from "../../../tests/bindings_ts/bindings";

/** A stored report with its payload. */
export type ReportRow = { id: number; report: PageReport };
/** A stored report without its payload (the history list). */
export type ReportMeta = {
  id: number;
  url: string;
  keyword: string;
  recipe: string;
  score: number;
  created_at: string;
};
/** One recent analysis across projects. */
export type RecentItem = {
  id: number;
  project_id: number;
  project_name: string;
  url: string;
  keyword: string;
  recipe: string;
  score: number;
  created_at: string;
};
export type Alert = {
  kind: string;
  url: string;
  message: string;
  created_at: string;
  read: boolean;
};
export type Monitor = {
  id: number;
  url: string;
  keyword: string;
  interval_hours: number;
  enabled: boolean;
  last_score: number;
  last_run_at: number;
  failures: number;
};

/** Commands of the command table that the bindings do not carry yet. */
export type Pending = {
  analyze_and_save(
    project_id: number,
    url: string,
    keyword: string,
    recipe: string,
    locale: string,
  ): Promise<ReportRow>;
  list_reports(project_id: number): Promise<ReportMeta[]>;
  recent_reports(limit: number): Promise<RecentItem[]>;
  get_report(id: number): Promise<ReportRow>;
  delete_report(id: number): Promise<null>;
  tick_monitors(): Promise<Alert[]>;
  list_monitors(project_id: number): Promise<Monitor[]>;
  create_monitor(
    project_id: number,
    url: string,
    keyword: string,
    recipe: string,
    interval_hours: number,
  ): Promise<Monitor>;
  unread_alerts(): Promise<number>;
  mark_alerts_read(): Promise<null>;
};

/** Every generated command, and each pending one where the back end's bindings offer it. */
export type Api = typeof Generated & Partial<Pending>;

// The switch to the generated module is this one line (then delete runtime-pending.d.ts):
//   import { api as generated } from "../../../tests/bindings_ts/bindings";
const generated = byName<typeof Generated>();

export const api: Api = generated;

/** Every command called by its name through the runtime, as the generated functions do. */
function byName<T extends object>(): T {
  return new Proxy({} as T, {
    // Not a promise: "then" and symbols are no commands.
    get: (_target, name) =>
      typeof name === "string" && name !== "then" ? (...args: unknown[]) => invoke(name, ...args) : undefined,
  });
}

/** The error sentence a screen shows for a failed call. */
export function errorText(err: unknown): string {
  if (err instanceof Error) return err.message;
  return String(err);
}

/** A pending command, or an error the user can read when this build does not offer it. */
export function command<K extends keyof Pending>(name: K): Pending[K] {
  const call = api[name];
  if (call) return call as Pending[K];
  return (() =>
    Promise.reject(
      new Error(`tavro command "${name}" failed: this build of the application does not offer it yet.`),
    )) as unknown as Pending[K];
}
