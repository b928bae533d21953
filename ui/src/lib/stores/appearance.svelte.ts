// The theme: the user's choice (kept in the page's storage) and the system's, applied to the page.
import { isLight, nextTheme, parseTheme, THEME_KEY, type ThemeChoice } from "../theme";

export class Appearance {
  theme = $state<ThemeChoice>("auto");
  systemLight = $state(false);

  /** Follows the saved choice and the system's scheme; the returned function stops following. */
  follow(): () => void {
    this.theme = parseTheme(safeStorage()?.getItem(THEME_KEY));
    const query = window.matchMedia?.("(prefers-color-scheme: light)");
    this.systemLight = query?.matches ?? false;
    this.apply();
    if (!query) return () => {};
    const change = (e: MediaQueryListEvent) => {
      this.systemLight = e.matches;
      this.apply();
    };
    query.addEventListener("change", change);
    return () => query.removeEventListener("change", change);
  }

  cycle(): void {
    this.theme = nextTheme(this.theme);
    safeStorage()?.setItem(THEME_KEY, this.theme);
    this.apply();
  }

  private apply(): void {
    const root = document.documentElement;
    if (isLight(this.theme, this.systemLight)) root.setAttribute("data-theme", "light");
    else root.removeAttribute("data-theme");
  }
}

function safeStorage(): Storage | undefined {
  try {
    return window.localStorage;
  } catch {
    return undefined;
  }
}
