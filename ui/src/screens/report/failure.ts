// How a report that is not a page's verdict says so: an audit whose fetch failed is a failure in
// plain words (what happened to which host), not a score; a page that answered with an error
// status says so at the top, whatever its checks made of the error page.
import type { PageReport } from "../../lib/api";

export interface FetchFailure {
  /** What happened, in the words a user reads. */
  sentence: string;
  /** The client's own diagnostic, for whoever needs it. */
  detail: string;
}

function hostOf(r: Pick<PageReport, "url" | "final_url">): string {
  for (const url of [r.final_url, r.url]) {
    try {
      const host = new URL(url).host;
      if (host) return host;
    } catch {
      // Not an address: try the next, else say "the site".
    }
  }
  return "the site";
}

/** The causes told apart, tried in order against the client's diagnostic. */
const CAUSES: { test: RegExp; sentence: (host: string) => string }[] = [
  { test: /^Invalid URL/i, sentence: () => "That is not a web address the page could be fetched from." },
  {
    test: /private or local addresses/i,
    sentence: (host) => `${host} points only to private or local addresses, which are fetched only when typed in.`,
  },
  {
    test: /resolve|lookup|name or service not known|no address associated|nodename|not known/i,
    sentence: (host) => `No such host: ${host} could not be found. Check the address for a typo.`,
  },
  { test: /timed? ?out/i, sentence: (host) => `${host} did not answer in time.` },
  {
    test: /refused|couldn't connect|could not connect|failed to connect/i,
    sentence: (host) => `${host} refused the connection: nothing answered at that address.`,
  },
  { test: /ssl|tls|certificate/i, sentence: (host) => `A secure connection to ${host} could not be made.` },
  { test: /^Could not read body/i, sentence: (host) => `${host} answered, but the page could not be read.` },
];

/** Whether the report is of a fetch that never produced a page (no status, an error). */
export function fetchFailed(r: Pick<PageReport, "error" | "status_code">): boolean {
  return r.error.trim() !== "" && r.status_code === 0;
}

/**
 * Whether the report holds no page to act on: the fetch or the reading of its answer failed
 * (the error says why), so nothing was analysed.
 */
export function noPage(r: Pick<PageReport, "error">): boolean {
  return r.error.trim() !== "";
}

/** The failure of a report whose fetch failed, or null for a report of a page. */
export function fetchFailure(r: PageReport): FetchFailure | null {
  if (!r.error.trim()) return null;
  const detail = r.error.trim();
  const host = hostOf(r);
  const cause = CAUSES.find((c) => c.test.test(detail));
  const sentence = cause
    ? cause.sentence(host)
    : r.status_code
      ? `The page at ${host} could not be analysed.`
      : `The page at ${host} could not be fetched.`;
  return { sentence, detail };
}

const REASONS: Record<number, string> = {
  400: "Bad Request",
  401: "Unauthorized",
  403: "Forbidden",
  404: "Not Found",
  405: "Method Not Allowed",
  408: "Request Timeout",
  410: "Gone",
  429: "Too Many Requests",
  451: "Unavailable For Legal Reasons",
  500: "Internal Server Error",
  502: "Bad Gateway",
  503: "Service Unavailable",
  504: "Gateway Timeout",
};

/** The line at the top of a report of a page answered with 4xx or 5xx, else "". */
export function httpProblem(r: Pick<PageReport, "status_code">): string {
  const s = r.status_code;
  if (s < 400 || s > 599) return "";
  const reason = REASONS[s] ? ` (${REASONS[s]})` : "";
  const side = s < 500 ? "an error page" : "a server error";
  return `The server answered HTTP ${s}${reason}: this is ${side}, not the page, whatever its score says.`;
}
