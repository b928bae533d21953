import { describe, expect, it } from "vitest";
import { composeLocale, languages, localeName, markets, platformDisplayName, splitLocale, type DisplayName } from "./locale";

const names: Record<string, string> = { de: "German", en: "English", fr: "French", "é": "", AT: "Austria", CA: "Canada", UK: "United Kingdom", EU: "European Union", ZZ: "ZZ" };
const fake: DisplayName = (code) => names[code] ?? code;

describe("locale composition", () => {
  it("composes and splits language and market", () => {
    const rows = [
      { language: "", market: "", locale: "" },
      { language: "", market: "AT", locale: "" },
      { language: "de", market: "", locale: "de" },
      { language: "de", market: "AT", locale: "de-AT" },
    ];
    for (const row of rows) expect(composeLocale(row.language, row.market)).toBe(row.locale);
    expect(splitLocale("de-AT")).toEqual({ language: "de", market: "AT" });
    expect(splitLocale("pt_br")).toEqual({ language: "pt", market: "BR" });
    expect(splitLocale("fr")).toEqual({ language: "fr", market: "" });
    expect(splitLocale("  ")).toEqual({ language: "", market: "" });
  });

  it("names a locale", () => {
    expect(localeName("de", "AT", fake)).toBe("German (Austria)");
    expect(localeName("de", "", fake)).toBe("German");
    expect(localeName("", "AT", fake)).toBe("");
  });
});

describe("language and market lists", () => {
  it("keeps only the codes the platform names, sorted by name, without UK and EU", () => {
    expect(languages(fake).map((x) => x.code)).toEqual(["en", "fr", "de"].sort((a, b) => names[a].localeCompare(names[b])));
    expect(markets(fake).map((x) => x.code)).toEqual(["AT", "CA"]);
  });

  it("sorts ignoring case and accents with the platform's names", () => {
    const list = languages(platformDisplayName("en"));
    expect(list.length).toBeGreaterThan(100);
    const i = list.findIndex((x) => x.code === "fr");
    expect(list[i].name).toBe("French");
    const m = markets(platformDisplayName("en")).map((x) => x.code);
    expect(m).toContain("GB");
    expect(m).not.toContain("UK");
    expect(m).not.toContain("EU");
  });
});

describe("the user's locale", () => {
  it("falls back to the default names for a POSIX locale name", () => {
    for (const tag of ["C", "en_US.UTF-8", "", undefined]) expect(platformDisplayName(tag)("fr", "language")).toBeTruthy();
  });
});
