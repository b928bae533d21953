// The errors the runtime throws to the screens, and how a failed reply becomes one of them.
// A screen shows `message`, so every message names what failed and why in one sentence.

const tokenHint =
  "The IPC token is injected only into pages the app itself loaded. Only pages loaded by the " +
  "app can call native APIs.";
const grantHint =
  "The app has not granted this to the frontend — see App::allow_frontend / App::allow_ability.";

/** A request the shell refused with 403 and the kind "forbidden". */
export class ForbiddenError extends Error {
  readonly detail: string;
  readonly url: string;

  constructor(url: string, body: string) {
    const detail = body.trim() || "missing or invalid IPC token";
    const hint = /token/i.test(detail) ? tokenHint : grantHint;
    super(`tavro IPC rejected (403) for ${url}: ${detail}. ${hint}`);
    this.name = "ForbiddenError";
    this.url = url;
    this.detail = detail;
  }
}

/** A command that answered with an error reply. */
export class CommandError extends Error {
  readonly command: string;
  readonly kind: string;
  readonly detail: string;

  constructor(command: string, kind: string, text: string, detail: string = text) {
    super(`tavro command "${command}" failed: ${text}`);
    this.name = "CommandError";
    this.command = command;
    this.kind = kind;
    this.detail = detail;
  }
}

/** A command error of the kind "validation": one message per field. */
export class ValidationError extends CommandError {
  readonly errors: Record<string, string>;

  constructor(command: string, errors: Record<string, string>, detail: string) {
    super(command, "validation", Object.keys(errors).join(", "), detail);
    this.name = "ValidationError";
    this.errors = errors;
  }
}

function fieldErrors(text: string): Record<string, string> | undefined {
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return undefined;
  }
  if (parsed === null || typeof parsed !== "object" || Array.isArray(parsed)) return undefined;
  const errors: Record<string, string> = {};
  for (const [field, message] of Object.entries(parsed as Record<string, unknown>)) {
    errors[field] = typeof message === "string" ? message : JSON.stringify(message);
  }
  return errors;
}

/**
 * The error for a failed command reply: a ValidationError when the kind is "validation" and the
 * text is a JSON object, else a CommandError with the kind ("command" when none was given).
 */
export function commandFailure(command: string, kind: string | null, text: string): CommandError {
  const word = kind || "command";
  if (word === "validation") {
    const errors = fieldErrors(text);
    if (errors) return new ValidationError(command, errors, text);
  }
  return new CommandError(command, word, text);
}

/** The ordinary error of a failed system or window operation. */
export function operationFailure(area: "system" | "window", op: string, text: string): Error {
  return new Error(`tavro ${area} "${op}" failed: ${text}`);
}
