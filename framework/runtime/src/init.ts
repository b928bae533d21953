// What the runtime does when the script loads: the version check, the about and update
// subscriptions (which start the event loop inside the application), the print hooks, the
// window keys of popover and quick-look pages, and the page-error listeners.

import "./overlays.css";
import { showAbout, type About } from "./about";
import { injected, versionWarning } from "./env";
import { hub } from "./events";
import { installWindowKeys } from "./keys";
import { installPageErrors } from "./page_errors";
import { installPrint } from "./print";
import { apply, type UpdateState } from "./update";

let started = false;

export function start(): void {
  if (started || typeof window === "undefined" || typeof document === "undefined") return;
  started = true;
  const warning = versionWarning(injected()?.version);
  if (warning) console.warn(warning);
  installPageErrors(window);
  installPrint();
  installWindowKeys(window);
  hub.subscribe<About>("tavro:about", (about) => {
    if (about && typeof about === "object") {
      void showAbout(about).catch((e: unknown) => console.error(e));
    }
  });
  hub.subscribe<UpdateState>("tavro:update", (event) => {
    if (event && typeof event === "object") apply(event);
  });
}
