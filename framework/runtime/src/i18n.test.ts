import { describe, expect, it } from "vitest";
import { fillPlaceholders, lookup } from "./i18n";

describe("placeholders", () => {
  it("replaces longer names first and follows the placeholder's case", () => {
    expect(fillPlaceholders(":name and :names", { name: "a", names: "b" })).toBe("a and b");
    expect(fillPlaceholders(":NAME / :Name / :name", { name: "ada" })).toBe("ADA / Ada / ada");
    expect(fillPlaceholders("no :placeholder here", {})).toBe("no :placeholder here");
  });
});

describe("lookup", () => {
  const bundle = { locale: "ru-RU", messages: { files: ":count файл|:count файла|:count файлов" } };

  it("uses the bundle's text with its language's plural rule", () => {
    expect(lookup(bundle, "files", { count: 22 })).toBe("22 файла");
  });

  it("falls back to the built-in English words, then to the key", () => {
    expect(lookup(undefined, "tavro.about.version", { version: "1.2" })).toBe("Version 1.2");
    expect(lookup(bundle, "tavro.update.downloading", { percent: 40 })).toBe(
      "Downloading update… 40%",
    );
    expect(lookup(bundle, "missing.key")).toBe("missing.key");
  });

  it("chooses English forms for words that are not from the bundle", () => {
    const english = { locale: "ru", messages: {} };
    expect(lookup(english, "{1} one|:count many", { count: 21 })).toBe("21 many");
  });
});
