// The confirmation dialog offered to the screens: a modal card with an optional title, the
// message (line breaks kept) and two buttons. Escape or a click outside answers cancel, Enter
// the primary button. Resolves to true (confirmed) or false.

import { el, overlay } from "./dom";
import { loadWords, word } from "./i18n";

export type ConfirmOptions = {
  title?: string;
  message: string;
  okLabel?: string;
  cancelLabel?: string;
  danger?: boolean;
};

export async function confirm(options: ConfirmOptions | string): Promise<boolean> {
  const o = typeof options === "string" ? { message: options } : options;
  await loadWords();
  return new Promise((resolve) => {
    const ok = el(
      "button",
      { type: "button", class: o.danger ? "tavro-button primary danger" : "tavro-button primary" },
      o.okLabel ?? word("dialog", "ok"),
    );
    const cancel = el("button", { type: "button", class: "tavro-button" }, o.cancelLabel ?? word("dialog", "cancel"));
    const card = el(
      "div",
      { class: "tavro-card tavro-confirm", role: "alertdialog", "aria-modal": "true" },
      o.title ? el("h2", {}, o.title) : null,
      el("p", { class: "tavro-confirm-message" }, o.message),
      el("div", { class: "tavro-actions" }, cancel, ok),
    );
    const previous = document.activeElement as HTMLElement | null;
    const layer = overlay("tavro-backdrop", card);
    const answer = (value: boolean) => {
      document.removeEventListener("keydown", onKey, true);
      layer.remove();
      previous?.focus?.();
      resolve(value);
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") {
        event.preventDefault();
        event.stopPropagation();
        answer(false);
      } else if (event.key === "Enter") {
        event.preventDefault();
        event.stopPropagation();
        answer(true);
      } else if (event.key === "Tab") {
        // Keep the focus inside the dialog.
        event.preventDefault();
        (document.activeElement === ok ? cancel : ok).focus();
      }
    };
    document.addEventListener("keydown", onKey, true);
    layer.addEventListener("click", (event) => {
      if (event.target === layer) answer(false);
    });
    ok.addEventListener("click", () => answer(true));
    cancel.addEventListener("click", () => answer(false));
    ok.focus();
  });
}
