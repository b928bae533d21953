// Languages, markets and the locale the launcher sends: the language alone, or
// "{language}-{market}".

export interface NamedCode {
  code: string;
  name: string;
}

/** Names a code in the user's locale, or returns undefined (or the code) when it has no name. */
export type DisplayName = (code: string, type: "language" | "region") => string | undefined;

export function platformDisplayName(userLocale?: string): DisplayName {
  const locales = usableLocale(userLocale);
  const languages = new Intl.DisplayNames(locales, { type: "language", fallback: "code" });
  const regions = new Intl.DisplayNames(locales, { type: "region", fallback: "code" });
  return (code, type) => {
    try {
      return (type === "language" ? languages : regions).of(code);
    } catch {
      return undefined;
    }
  };
}

/** The user's locale when it is a valid tag; a POSIX name such as "C" falls back to the default. */
function usableLocale(tag?: string): string[] | undefined {
  if (!tag) return undefined;
  try {
    return Intl.getCanonicalLocales(tag);
  } catch {
    return undefined;
  }
}

const LETTERS = "abcdefghijklmnopqrstuvwxyz";
const LEFT_OUT_REGIONS = new Set(["UK", "EU"]);

function byName(list: NamedCode[]): NamedCode[] {
  const collator = new Intl.Collator(undefined, { sensitivity: "base" });
  return list.sort((a, b) => collator.compare(a.name, b.name) || (a.code < b.code ? -1 : 1));
}

function named(type: "language" | "region", name: DisplayName): NamedCode[] {
  const out: NamedCode[] = [];
  for (const a of LETTERS) {
    for (const b of LETTERS) {
      const code = type === "language" ? a + b : (a + b).toUpperCase();
      if (type === "region" && LEFT_OUT_REGIONS.has(code)) continue;
      const shown = name(code, type);
      if (shown && shown !== code) out.push({ code, name: shown });
    }
  }
  return byName(out);
}

/** Every two-letter language the platform can name, sorted by name. */
export function languages(name: DisplayName): NamedCode[] {
  return named("language", name);
}

/** Every two-letter region the platform can name (but "UK" and "EU"), sorted by name. */
export function markets(name: DisplayName): NamedCode[] {
  return named("region", name);
}

/** The locale sent with a run: "" (as served), the language, or language "-" market. */
export function composeLocale(language: string, market: string): string {
  const lang = language.trim();
  if (!lang) return "";
  const region = market.trim();
  return region ? `${lang}-${region}` : lang;
}

/** A stored locale split back into the launcher's two options. */
export function splitLocale(locale: string): { language: string; market: string } {
  const tag = locale.trim().replace(/_/g, "-");
  if (!tag) return { language: "", market: "" };
  const cut = tag.indexOf("-");
  if (cut < 0) return { language: tag.toLowerCase(), market: "" };
  return { language: tag.slice(0, cut).toLowerCase(), market: tag.slice(cut + 1).toUpperCase() };
}

/** "{language name} ({market name})", the language name alone, or "" for none. */
export function localeName(language: string, market: string, name: DisplayName): string {
  if (!language) return "";
  const lang = name(language, "language") ?? language;
  if (!market) return lang;
  return `${lang} (${name(market, "region") ?? market})`;
}
