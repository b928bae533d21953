// The theme choice: "auto" follows the system's preference, "light" and "dark" hold. The style
// sheet is dark by default; the root's data-theme="light" switches it to light.

export type ThemeChoice = "auto" | "light" | "dark";
export const THEME_KEY = "tavro-mox-theme";

export function parseTheme(stored: string | null | undefined): ThemeChoice {
  return stored === "light" || stored === "dark" || stored === "auto" ? stored : "auto";
}

export function nextTheme(choice: ThemeChoice): ThemeChoice {
  return choice === "auto" ? "light" : choice === "light" ? "dark" : "auto";
}

/** Whether the root carries data-theme="light" for this choice and system preference. */
export function isLight(choice: ThemeChoice, systemPrefersLight: boolean): boolean {
  return choice === "light" || (choice === "auto" && systemPrefersLight);
}
