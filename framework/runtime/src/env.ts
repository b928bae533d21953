// The object the shell injects before any page script runs, and what the runtime reads of it.
// Its presence is what "inside the application" means: a plain browser has none, so the event
// loop and the word bundle stay off there and calls go to the default origin without a token.

export interface TavroInjected {
  readonly origin?: string;
  readonly token?: string;
  readonly version?: string;
  readonly bigint?: boolean;
}

/** The version of this runtime; the shell announces its own in `__TAVRO__.version`. */
export const version = "0.64.0";

const defaultOrigin = "tavro://localhost";

type Globals = {
  __TAVRO__?: TavroInjected;
  __TAVRO_POPOVER__?: unknown;
  __TAVRO_QUICK_LOOK__?: unknown;
};

function globals(): Globals {
  return globalThis as unknown as Globals;
}

/** The injected object, or nothing outside the application. */
export function injected(): TavroInjected | undefined {
  const value = globals().__TAVRO__;
  return value !== null && typeof value === "object" ? value : undefined;
}

/** Whether the page runs inside the application (the shell injected `__TAVRO__`). */
export function inApp(): boolean {
  return injected() !== undefined;
}

/** The base of every back-end URL. */
export function origin(): string {
  const given = injected()?.origin;
  return typeof given === "string" && given !== "" ? given : defaultOrigin;
}

/** The page token, "" when none was injected (the header is then left out). */
export function token(): string {
  const given = injected()?.token;
  return typeof given === "string" ? given : "";
}

/** Whether the window is a popover, and whether it is a quick-look page. */
export function isPopover(): boolean {
  return Boolean(globals().__TAVRO_POPOVER__);
}
export function isQuickLook(): boolean {
  return Boolean(globals().__TAVRO_QUICK_LOOK__);
}

/**
 * The console warning for a shell built with another framework version, or nothing when the
 * versions agree or the shell announced none.
 */
export function versionWarning(shell: string | undefined): string | undefined {
  if (typeof shell !== "string" || shell === "" || shell === version) return undefined;
  return (
    `tavro: this page was built with @tavro/runtime ${version} but the shell is ${shell}; ` +
    `the page and the shell may not agree on the protocol. ` +
    `Run \`brenv upgrade ${shell}\` in the project, then \`brenv check\`.`
  );
}
