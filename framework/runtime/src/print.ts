// Printing. A print style shows `data-print="only"` elements only in print, never prints
// `data-print="hide"` elements or the runtime's overlays, and, when one element is printed,
// hides everything that is neither that element, inside it, nor one of its ancestors. An element
// with `data-tavro-report` "a4" or "letter" (optionally " landscape") sets the page size. The
// light theme is used while printing unless the root has `data-print-theme="current"`.

import { inApp } from "./env";
import { windowOp } from "./operations";

const styleId = "tavro-print";
const pageStyleId = "tavro-print-page";
const target = "data-tavro-print-target";
const path = "data-tavro-print-path";
const printingOne = "data-tavro-printing-one";

const printStyle = `
@media not print { [data-print="only"] { display: none !important; } }
@media print {
  [data-print="hide"], [data-tavro-overlay] { display: none !important; }
  html[${printingOne}] body *:not([${path}]):not([${target}]):not([${target}] *) {
    display: none !important;
  }
}`;

type Handler = () => void | Promise<void>;
const handlers = new Set<Handler>();

/** The @page rule of a `data-tavro-report` value, or nothing. */
export function pageRule(report: string | null): string | undefined {
  const [paper, orientation] = (report ?? "").trim().toLowerCase().split(/\s+/);
  const sizes: Record<string, [string, string]> = {
    a4: ["210mm", "297mm"],
    letter: ["215.9mm", "279.4mm"],
  };
  const size = sizes[paper ?? ""];
  if (!size) return undefined;
  const [w, h] = orientation === "landscape" ? [size[1], size[0]] : size;
  return `@page { size: ${w} ${h}; margin: 0; }`;
}

function frame(): Promise<void> {
  return new Promise((resolve) => requestAnimationFrame(() => resolve()));
}

let browserPrint: (() => void) | undefined;
let printing = false;

/** Prints the page, or only `element` when given. */
export async function print(element?: Element): Promise<void> {
  if (printing) return;
  printing = true;
  const root = document.documentElement;
  const marked: Element[] = [];
  const added: Element[] = [];
  const previousTheme = root.getAttribute("data-theme");
  const switchTheme = root.getAttribute("data-print-theme") !== "current";

  if (element) {
    element.setAttribute(target, "");
    marked.push(element);
    for (let e = element.parentElement; e; e = e.parentElement) {
      e.setAttribute(path, "");
      marked.push(e);
    }
    root.setAttribute(printingOne, "");
  }
  const report = (element ?? document).querySelector?.("[data-tavro-report]") ?? null;
  const rule = pageRule(
    element?.getAttribute("data-tavro-report") ?? report?.getAttribute("data-tavro-report") ?? null,
  );
  if (rule) {
    const style = document.createElement("style");
    style.id = pageStyleId;
    style.textContent = rule;
    document.head.appendChild(style);
    added.push(style);
  }
  if (switchTheme) root.setAttribute("data-theme", "light");

  let cleaned = false;
  const cleanup = () => {
    if (cleaned) return;
    cleaned = true;
    for (const e of marked) {
      e.removeAttribute(target);
      e.removeAttribute(path);
    }
    root.removeAttribute(printingOne);
    for (const e of added) e.remove();
    if (switchTheme) {
      if (previousTheme === null) root.removeAttribute("data-theme");
      else root.setAttribute("data-theme", previousTheme);
    }
    window.removeEventListener("afterprint", cleanup);
    window.removeEventListener("pointerdown", cleanup, true);
    window.removeEventListener("keydown", cleanup, true);
    printing = false;
    window.dispatchEvent(new Event("tavro:afterprint"));
  };

  window.dispatchEvent(new Event("tavro:beforeprint"));
  await frame();
  await frame();
  window.addEventListener("afterprint", cleanup);
  window.addEventListener("pointerdown", cleanup, true);
  window.addEventListener("keydown", cleanup, true);
  try {
    if (inApp()) await windowOp("print");
    else (browserPrint ?? window.print.bind(window))();
  } catch (e) {
    cleanup();
    throw e;
  }
}

/** Registers what the native Print menu item runs instead of printing the whole page. */
export function onPrint(handler: Handler): () => void {
  handlers.add(handler);
  return () => handlers.delete(handler);
}

/** Installs the print style and, inside the application, the page's print entry points. */
export function installPrint(): void {
  if (!document.getElementById(styleId)) {
    const style = document.createElement("style");
    style.id = styleId;
    style.textContent = printStyle;
    document.head.appendChild(style);
  }
  if (!inApp()) return;
  const w = window as unknown as Record<string, unknown>;
  browserPrint = window.print.bind(window);
  w.__TAVRO_BROWSER_PRINT__ = browserPrint;
  window.print = () => void print().catch((e: unknown) => console.error(e));
  w.__TAVRO_PRINT__ = () => {
    if (handlers.size === 0) {
      void print().catch((e: unknown) => console.error(e));
      return;
    }
    for (const handler of [...handlers]) {
      Promise.resolve()
        .then(handler)
        .catch((e: unknown) => console.error(e));
    }
  };
}
