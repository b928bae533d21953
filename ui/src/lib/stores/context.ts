// The stores the shell makes once and provides to every screen through Svelte's context: a screen
// takes the ones it reads with `useStores()` instead of being handed the whole shell as a prop.
import { getContext, setContext } from "svelte";
import type { Alerts } from "./alerts.svelte";
import type { Appearance } from "./appearance.svelte";
import type { LauncherRuns } from "./launcher.svelte";
import type { Projects } from "./projects.svelte";
import type { SavedReports } from "./saved.svelte";
import type { Toasts } from "./toasts.svelte";
import type { Views } from "./views.svelte";

export interface Stores {
  readonly projects: Projects;
  readonly launcher: LauncherRuns;
  readonly saved: SavedReports;
  readonly alerts: Alerts;
  readonly appearance: Appearance;
  readonly toasts: Toasts;
  readonly views: Views;
}

const KEY = Symbol("tavro-mox stores");

/** Called once by the shell's root component, before any screen is made. */
export function provideStores(stores: Stores): void {
  setContext(KEY, stores);
}

export function useStores(): Stores {
  const stores = getContext<Stores | undefined>(KEY);
  if (!stores) throw new Error("useStores() called outside the shell");
  return stores;
}
