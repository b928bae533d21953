// Counted words: the form of a text for a count, chosen by the translator's plural rules (the
// runtime's `choice`), so that a translation can give a language its own forms. The English
// forms are the text itself, "one|other", with ":count" where the number goes.
import { choice } from "@tavro/runtime";

/** "1 page", "2 pages": `one` and `other` with ":count" filled in. */
export function plural(count: number, one: string, other: string): string {
  return choice(`${one}|${other}`, count);
}
