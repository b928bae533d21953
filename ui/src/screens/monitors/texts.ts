// The monitors view's words: relative times, the run log's labels and next steps, the alerts'
// labels and colours, and the background runner's panel. Times are Unix seconds.
import type { Alert, BackgroundStatus, ProbeSchedule, RunEntry } from "../../lib/bindings";
import { engineName } from "../../lib/report/words";

export type Tone = "good" | "warn" | "bad" | "muted" | "info";

/** "never", "just now", "{n}m ago", "{n}h ago", "{n}d ago". */
export function ago(at: number, now: number): string {
  if (at <= 0) return "never";
  const s = Math.max(0, now - at);
  if (s < 60) return "just now";
  if (s < 3600) return `${Math.floor(s / 60)}m ago`;
  if (s < 86400) return `${Math.floor(s / 3600)}h ago`;
  return `${Math.floor(s / 86400)}d ago`;
}

/** "now" when due, "in {n}m" under an hour (rounded up), "in {n}h" under a day, else "in {n}d". */
export function inTime(at: number, now: number): string {
  const s = at - now;
  if (s <= 0) return "now";
  if (s < 3600) return `in ${Math.ceil(s / 60)}m`;
  if (s < 86400) return `in ${Math.floor(s / 3600)}h`;
  return `in ${Math.floor(s / 86400)}d`;
}

/** Short date and time, "—" for none; the same form as the alerts' stored times (`shownTime`). */
export function shortTime(at: number, locale?: string): string {
  if (at <= 0) return "—";
  return new Date(at * 1000).toLocaleString(locale, { dateStyle: "short", timeStyle: "short" });
}

/** An address shown as its path (and query); the address itself when it does not parse. */
export function pathOf(url: string): string {
  try {
    const u = new URL(url);
    return u.pathname + u.search;
  } catch {
    return url;
  }
}

const KIND_WORDS: Record<string, string> = { monitor: "Monitor", probe: "Probe", tick: "Background pass" };

export function runKind(kind: string): string {
  return KIND_WORDS[kind] ?? kind;
}

export function runTone(status: string): Tone {
  if (status === "ok") return "good";
  if (status === "failed") return "bad";
  if (status === "skipped") return "warn";
  if (status === "running") return "info";
  return "muted";
}

/** The label of a run: a background pass's as it is, else its part before " — " as a path. */
export function runLabel(entry: Pick<RunEntry, "kind" | "label">): string {
  if (entry.kind === "tick") return entry.label;
  const at = entry.label.indexOf(" — ");
  if (at < 0) return pathOf(entry.label);
  return `${pathOf(entry.label.slice(0, at))} · ${entry.label.slice(at + 3)}`;
}

/** What the run says of itself: "· {error}" or "· {detail}", or nothing. */
export function runNote(entry: Pick<RunEntry, "error" | "detail">): string {
  if (entry.error) return `· ${entry.error}`;
  if (entry.detail) return `· ${entry.detail}`;
  return "";
}

/** When the job runs next, as the run left it. */
export function runNext(
  entry: Pick<RunEntry, "status" | "error" | "started_at" | "next_attempt_at">,
  now: number,
): string {
  if (entry.status === "running") return `running since ${shortTime(entry.started_at)}`;
  if (entry.status === "failed") {
    if (entry.next_attempt_at > 0 && entry.error.includes("retrying with backoff")) {
      return `retries ${inTime(entry.next_attempt_at, now)} (${shortTime(entry.next_attempt_at)})`;
    }
    return "next attempt at the normal interval";
  }
  if (entry.status === "skipped") return `next pass ${inTime(entry.next_attempt_at, now)}`;
  return entry.next_attempt_at > 0 ? `next ${inTime(entry.next_attempt_at, now)}` : "";
}

const RED_LINES: Record<string, string> = {
  ai_blocked: "red line · AI crawlers blocked",
  noindex: "red line · noindex",
  nosnippet: "red line · nosnippet",
  canonical_changed: "red line · canonical moved",
  content_drop: "red line · main text shrank",
};

export function alertLabel(kind: string): string {
  return RED_LINES[kind] ?? kind.replace(/_/g, " ");
}

export function alertTone(kind: Alert["kind"]): Tone {
  if (kind === "error") return "warn";
  if (kind === "improved" || kind === "citation_gained") return "good";
  if (kind === "regression" || kind === "citation_lost" || kind === "citation_misrepresented" || kind in RED_LINES) {
    return "bad";
  }
  return "muted";
}

/** A monitor's interval, e.g. "Daily" or "12h". */
export function intervalWord(hours: number, label: string | undefined): string {
  return label ?? `${hours}h`;
}

/**
 * A scheduled probe's line under its question: "{interval} · last run {when} · {engines}", the
 * engines by name or "every engine with a key" for none named, and " · paused" when paused.
 */
export function scheduleDetail(
  s: Pick<ProbeSchedule, "interval_hours" | "last_run_at" | "engines" | "enabled">,
  intervalLabel: string | undefined,
  now: number,
): string {
  const engines = s.engines.length > 0 ? s.engines.map(engineName).join(", ") : "every engine with a key";
  const paused = s.enabled ? "" : " · paused";
  return `${intervalWord(s.interval_hours, intervalLabel)} · last run ${ago(s.last_run_at, now)} · ${engines}${paused}`;
}

/** The background runner's panel: its sentence and whether all is well. */
export function runnerPanel(status: BackgroundStatus, now: number): { text: string; good: boolean } {
  const good = status.enabled && status.installed;
  if (good && status.last_tick > 0 && now - status.last_tick > 2 * status.interval_secs) {
    return {
      text:
        `No background run for ${ago(status.last_tick, now).replace(/ ago$/, "")} — the agent is installed but has ` +
        `not reported in. Check ${status.log_path}; the run log below shows the last pass it recorded.`,
      good,
    };
  }
  if (good) {
    const last = status.last_tick > 0 ? ago(status.last_tick, now) : "not yet";
    return {
      text: `Running in the background every ${Math.round(status.interval_secs / 60)} minutes, also while Mox is closed. Last background run: ${last}.`,
      good,
    };
  }
  if (status.enabled) {
    return { text: `Background runs are on, but the agent is not installed${status.error ? ` (${status.error})` : ""}.`, good };
  }
  return { text: "Monitors run only while Mox is open. Turn on background runs to make a daily monitor daily.", good };
}
