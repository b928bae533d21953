// The About card: shown on the event "tavro:about" or when called, with the icon, the name,
// the version, the description and up to three rows (website, repository, author) whose values
// copy to the clipboard. "Close", a click outside the card or Escape closes it.

import { decode } from "./codec";
import { el, overlay } from "./dom";
import { loadWords, word } from "./i18n";
import { writeClipboard } from "./operations";
import { failed, msgpackType, request } from "./request";

export type About = {
  name?: string;
  version?: string;
  description?: string;
  website?: string;
  repository?: string;
  author?: string;
  author_url?: string;
  icon?: string;
};

const copiedMs = 1200;

// The built-in mark: three nodes joined in a triangle.
const mark = `<svg viewBox="0 0 64 64" width="64" height="64" aria-hidden="true">
<path d="M32 12 L12 50 L52 50 Z" fill="none" stroke="currentColor" stroke-width="3"/>
<circle cx="32" cy="12" r="6" fill="currentColor"/><circle cx="12" cy="50" r="6" fill="currentColor"/>
<circle cx="52" cy="50" r="6" fill="currentColor"/></svg>`;

let open: { close: () => void } | undefined;

async function fetchAbout(): Promise<About> {
  const response = await request("/__about", { method: "GET", headers: { accept: msgpackType } });
  if (failed(response)) throw new Error(`about ${response.status}`);
  return (decode(await response.arrayBuffer()) ?? {}) as About;
}

async function copy(text: string): Promise<void> {
  try {
    await writeClipboard(text);
  } catch {
    await navigator.clipboard?.writeText(text);
  }
}

function copyButton(shown: string, value: string): HTMLElement {
  const button = el("button", { type: "button", class: "tavro-about-copy", title: value }, shown);
  button.addEventListener("click", () => {
    void copy(value).then(() => {
      button.textContent = word("about", "copied");
      setTimeout(() => (button.textContent = shown), copiedMs);
    });
  });
  return button;
}

function copyRow(label: string, shown: string, value: string): HTMLElement {
  return el("div", { class: "tavro-about-row" }, el("span", {}, label), copyButton(shown, value));
}

/** Shows the About card, with the given information or that of /__about. */
export async function showAbout(payload?: About): Promise<void> {
  const about = payload ?? (await fetchAbout());
  await loadWords();
  open?.close();

  const icon = about.icon
    ? el("img", { class: "tavro-about-icon", src: about.icon, alt: "" })
    : el("div", { class: "tavro-about-icon" });
  if (!about.icon) icon.innerHTML = mark;

  const rows: HTMLElement[] = [];
  if (about.website) rows.push(copyRow(word("about", "website"), about.website, about.website));
  if (about.repository) {
    rows.push(copyRow(word("about", "github"), about.repository, about.repository));
  }
  if (about.author) {
    const row = el("div", { class: "tavro-about-row" }, el("span", {}, word("about", "developedBy")));
    row.append(el("span", { class: "tavro-about-author" }, about.author));
    if (about.author_url) row.append(copyButton(about.author_url, about.author_url));
    rows.push(row);
  }
  const close = el("button", { type: "button", class: "tavro-button" }, word("about", "close"));
  const card = el(
    "div",
    { class: "tavro-card tavro-about", role: "dialog", "aria-modal": "true" },
    icon,
    el("h2", {}, about.name ?? ""),
    el("p", { class: "tavro-about-version" }, word("about", "version", { version: about.version ?? "" })),
    about.description ? el("p", { class: "tavro-about-description" }, about.description) : null,
    rows.length ? el("div", { class: "tavro-about-rows" }, ...rows) : null,
    el("div", { class: "tavro-actions" }, close),
  );
  const layer = overlay("tavro-backdrop", card);
  const onKey = (event: KeyboardEvent) => {
    if (event.key === "Escape") {
      event.preventDefault();
      done();
    }
  };
  const done = () => {
    layer.remove();
    document.removeEventListener("keydown", onKey, true);
    open = undefined;
  };
  layer.addEventListener("click", (event) => {
    if (event.target === layer) done();
  });
  close.addEventListener("click", done);
  document.addEventListener("keydown", onKey, true);
  open = { close: done };
  close.focus();
}
