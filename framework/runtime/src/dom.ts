// A small element builder for the runtime's overlays (about card, update notice, confirmation
// dialog), which live outside the application's component tree and never print.

type Child = Node | string | null | undefined | false;

export function el<K extends keyof HTMLElementTagNameMap>(
  tag: K,
  attrs: Record<string, string> = {},
  ...children: Child[]
): HTMLElementTagNameMap[K] {
  const e = document.createElement(tag);
  for (const [name, value] of Object.entries(attrs)) e.setAttribute(name, value);
  for (const child of children) {
    if (child === null || child === undefined || child === false) continue;
    e.append(child);
  }
  return e;
}

/** A layer above the page: a backdrop holding `content`; marked so that it never prints. */
export function overlay(className: string, content: HTMLElement): HTMLElement {
  const layer = el("div", { class: className, "data-tavro-overlay": "" }, content);
  document.body.appendChild(layer);
  return layer;
}
