// Page-error reporting: uncaught errors and unhandled rejections of the page go to
// POST /__page-error as {message, at, kind}. Noise the page cannot act on is ignored, a repeat
// of the last report within 2 s is dropped, and at most 20 reports leave in any 60 s. Reporting
// never fails the page: its own failures are swallowed.

import { postMsgpack } from "./request";

export type PageErrorKind = "error" | "rejection";
export type PageErrorReport = { message: string; at: string | null; kind: PageErrorKind };

export const repeatWindowMs = 2000;
export const perMinute = 20;
const minuteMs = 60_000;

/** The report's message for whatever was thrown. */
export function describeThrown(value: unknown): string {
  if (value instanceof Error) return `${value.name}: ${value.message}`;
  if (typeof value === "string") return value;
  try {
    const json = JSON.stringify(value);
    if (json !== undefined) return json;
  } catch {
    // a cycle or a big integer: fall through to the string form
  }
  return String(value);
}

/** Messages that say nothing the page could mend. */
export function ignoredMessage(message: string): boolean {
  return (
    message.startsWith("ResizeObserver loop") ||
    message === "Script error" ||
    message === "Script error."
  );
}

const located = /((?:[A-Za-z][A-Za-z0-9+.-]*:\/\/|\/)[^\s()]*?):(\d+):(\d+)\)?$/;

function lastSegment(path: string): string {
  const plain = path.split(/[?#]/, 1)[0]!;
  return plain.slice(plain.lastIndexOf("/") + 1);
}

/**
 * "file:line" of the first stack line that does not repeat the message and ends in a URL or an
 * absolute path with ":line:column"; else the event's file name and line; else nothing.
 */
export function locate(
  stack: string | undefined,
  message: string,
  fileName?: string,
  line?: number,
): string | null {
  for (const raw of (stack ?? "").split("\n")) {
    const text = raw.trim();
    if (text === "" || (message !== "" && text.includes(message))) continue;
    const m = located.exec(text);
    if (m) return `${lastSegment(m[1]!)}:${m[2]}`;
  }
  if (fileName && line) return `${lastSegment(fileName)}:${line}`;
  return null;
}

/** The sending rule: the repeat window and the per-minute cap, on an injected clock. */
export class ReportThrottle {
  private sent: number[] = [];
  private last: { message: string; at: string | null; when: number } | undefined;

  /** Whether a report may go now; a report that may is counted as sent. */
  admit(message: string, at: string | null, now: number): boolean {
    if (
      this.last &&
      this.last.message === message &&
      this.last.at === at &&
      now - this.last.when < repeatWindowMs
    ) {
      return false;
    }
    this.sent = this.sent.filter((when) => now - when < minuteMs);
    if (this.sent.length >= perMinute) return false;
    this.sent.push(now);
    this.last = { message, at, when: now };
    return true;
  }
}

export type ErrorSource = {
  thrown: unknown;
  fallbackMessage?: string;
  fileName?: string;
  line?: number;
  kind: PageErrorKind;
};

/** The report for one error or rejection, or nothing when it is ignored. */
export function reportFor(source: ErrorSource): PageErrorReport | undefined {
  const thrown = source.thrown ?? source.fallbackMessage ?? "";
  const message = describeThrown(thrown);
  if (ignoredMessage(message) || ignoredMessage(source.fallbackMessage ?? "")) return undefined;
  const stack = thrown instanceof Error ? thrown.stack : undefined;
  const plain = thrown instanceof Error ? thrown.message : message;
  return { message, at: locate(stack, plain, source.fileName, source.line), kind: source.kind };
}

export class PageErrorReporter {
  private readonly throttle = new ReportThrottle();

  constructor(
    private readonly send: (report: PageErrorReport) => Promise<unknown>,
    private readonly now: () => number = Date.now,
  ) {}

  /** Reports one error or rejection; whether a report was sent. */
  report(source: ErrorSource): boolean {
    const report = reportFor(source);
    if (!report || !this.throttle.admit(report.message, report.at, this.now())) return false;
    try {
      this.send(report).catch(() => undefined);
    } catch {
      // the report is best effort
    }
    return true;
  }
}

/** Listens to the window's error and unhandled-rejection events. */
export function installPageErrors(target: Window): void {
  const reporter = new PageErrorReporter((report) => postMsgpack("/__page-error", report));
  target.addEventListener("error", (event: ErrorEvent) => {
    reporter.report({
      thrown: event.error,
      fallbackMessage: event.message,
      fileName: event.filename,
      line: event.lineno,
      kind: "error",
    });
  });
  target.addEventListener("unhandledrejection", (event: PromiseRejectionEvent) => {
    reporter.report({ thrown: event.reason, kind: "rejection" });
  });
}
