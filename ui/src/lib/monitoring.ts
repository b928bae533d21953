// Texts and rules of the alert polling and of creating a monitor from the shell.
import type { Alert, Monitor } from "./api";
import { intervalLabel } from "./goals";

export const TICK_MS = 60_000;

/** The system notification for an alert, or none for an improvement. */
export function alertNotice(alert: Alert): { title: string; body: string } | undefined {
  if (alert.kind === "improved") return undefined;
  return { title: `Tavro Mox — ${alert.kind.replace(/_/g, " ")}`, body: `${alert.url}: ${alert.message}` };
}

export function alertToast(n: number): string {
  return `${n} new monitor ${n === 1 ? "alert" : "alerts"}`;
}

/** The monitor that already watches this address (trailing slashes ignored), if any. */
export function watching(monitors: Monitor[], url: string): Monitor | undefined {
  const key = url.trim().replace(/\/+$/, "");
  return monitors.find((m) => m.url.trim().replace(/\/+$/, "") === key);
}

function every(hours: number): string {
  return intervalLabel(hours)?.toLowerCase() ?? `every ${hours}h`;
}

export function alreadyMonitored(m: Monitor): string {
  return `Already monitored ${every(m.interval_hours)} — see Monitors.`;
}

export function monitoring(hours: number): string {
  const label = intervalLabel(hours);
  return `Monitoring ${label ? label.toLowerCase() : "on a schedule"} — see Monitors.`;
}
