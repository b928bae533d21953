// Plural forms: choosing one of the "|"-separated forms of a text for a count. A form may start
// with an explicit count "{n}" or a range "[a,b]" ("*" for an open end), and the first matching
// one wins; otherwise the language's plural rule picks the form, clamped to the last one.

/** A locale tag as the framework compares it: cut at "@" or ".", trimmed, "-" for "_", lower. */
export function normalizeLocale(tag: string): string {
  return tag.split(/[@.]/, 1)[0]!.trim().replace(/_/g, "-").toLowerCase();
}

const none = new Set(["az", "bo", "dz", "id", "ja", "jv", "ka", "km", "kn", "ko", "ms", "th", "tr", "vi", "zh"]);
const overOne = new Set(["am", "bh", "fil", "fr", "gun", "hi", "hy", "ln", "mg", "nso", "ti", "wa"]);
const slavic = new Set(["be", "bs", "hr", "ru", "sh", "sr", "uk"]);

const inRange = (n: number, low: number, high: number) => n >= low && n <= high;

/** The index of the plural form for n (a non-negative integer) in a locale. */
export function pluralIndex(locale: string, n: number): number {
  const tag = normalizeLocale(locale);
  if (tag === "pt-br") return n > 1 ? 1 : 0;
  const lang = tag.split("-", 1)[0]!;
  const n10 = n % 10;
  const n100 = n % 100;
  if (none.has(lang)) return 0;
  if (overOne.has(lang)) return n > 1 ? 1 : 0;
  if (slavic.has(lang)) {
    if (n10 === 1 && n100 !== 11) return 0;
    return inRange(n10, 2, 4) && !inRange(n100, 12, 14) ? 1 : 2;
  }
  switch (lang) {
    case "cs":
    case "sk":
      return n === 1 ? 0 : inRange(n, 2, 4) ? 1 : 2;
    case "ga":
      return n === 1 ? 0 : n === 2 ? 1 : 2;
    case "lt":
      if (n10 === 1 && n100 !== 11) return 0;
      return n10 >= 2 && !inRange(n100, 10, 19) ? 1 : 2;
    case "sl":
      return n100 === 1 ? 0 : n100 === 2 ? 1 : n100 === 3 || n100 === 4 ? 2 : 3;
    case "mk":
      return n10 === 1 ? 0 : 1;
    case "lv":
      return n === 0 ? 0 : n10 === 1 && n100 !== 11 ? 1 : 2;
    case "pl":
      return n === 1 ? 0 : inRange(n10, 2, 4) && !inRange(n100, 12, 14) ? 1 : 2;
    case "ro":
      return n === 1 ? 0 : n === 0 || inRange(n100, 1, 19) ? 1 : 2;
    case "ar":
      if (n <= 2) return n;
      return inRange(n100, 3, 10) ? 3 : n100 >= 11 ? 4 : 5;
    default:
      return n === 1 ? 0 : 1;
  }
}

const explicitForm = /^\s*(\{\s*(-?\d+(?:\.\d+)?)\s*\}|\[\s*([^,\]]*)\s*,\s*([^\]]*)\s*\])\s*/;

function bound(text: string, open: number): number {
  const t = text.trim();
  return t === "*" ? open : Number(t);
}

/** The form of `text` for `count` in `locale`. */
export function choose(text: string, count: number, locale: string): string {
  const forms = text.split("|");
  const stripped: string[] = [];
  for (const form of forms) {
    const m = explicitForm.exec(form);
    if (!m) {
      stripped.push(form);
      continue;
    }
    const rest = form.slice(m[0].length);
    if (m[2] !== undefined) {
      if (Number(m[2]) === count) return rest;
    } else {
      const low = bound(m[3]!, -Infinity);
      const high = bound(m[4]!, Infinity);
      if (count >= low && count <= high) return rest;
    }
    stripped.push(rest);
  }
  const n = Math.floor(Math.abs(count));
  const index = Math.min(pluralIndex(locale, n), stripped.length - 1);
  return stripped[index]!;
}
