// Window keys of special pages: a popover hides on Escape unless a handler already took the key;
// a quick-look page hides on Escape or Space outside text fields.

import { isPopover, isQuickLook } from "./env";
import { windowOp } from "./operations";

function inTextField(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  return target.isContentEditable || /^(INPUT|TEXTAREA|SELECT)$/.test(target.tagName);
}

export function installWindowKeys(target: Window): void {
  const popover = isPopover();
  const quickLook = isQuickLook();
  if (!popover && !quickLook) return;
  target.addEventListener("keydown", (event: KeyboardEvent) => {
    if (event.defaultPrevented) return;
    if (quickLook && (event.key === "Escape" || event.key === " ") && !inTextField(event.target)) {
      event.preventDefault();
      void windowOp("quick-look-hide").catch((e: unknown) => console.error(e));
    } else if (popover && event.key === "Escape") {
      event.preventDefault();
      void windowOp("hide").catch((e: unknown) => console.error(e));
    }
  });
}
