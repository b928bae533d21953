// What a generator panel shows of a generated file, and what the site overview shows of a
// written agency pack. Pure: the panels only draw these.
import type { Generated, PackResult } from "../api";
import { plural } from "../plural";

/** A generated file as its panel shows it: only the note, or the provenance and the text. */
export type GeneratedView =
  | { kind: "note"; note: string }
  | { kind: "content"; provenance: string; content: string; path: string };

export function generatedView(result: Generated): GeneratedView {
  if (result.note !== "") return { kind: "note", note: result.note };
  return { kind: "content", provenance: result.provenance, content: result.content, path: result.suggested_path };
}

/** The written pack: its folder, the count and names of its files, and what was left out. */
export interface PackSummary {
  dir: string;
  files: string;
  skipped: string[];
}

export function packSummary(result: PackResult): PackSummary {
  return {
    dir: result.dir,
    files: ` — ${plural(result.files.length, ":count file", ":count files")}: ${result.files.join(" · ")}`,
    skipped: result.skipped,
  };
}
