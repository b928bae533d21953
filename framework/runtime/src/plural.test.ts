import { describe, expect, it } from "vitest";
import { choose, normalizeLocale, pluralIndex } from "./plural";

describe("plural rules", () => {
  const rows: Array<[string, number, number]> = [
    ["en", 1, 0],
    ["en", 0, 1],
    ["en", 2, 1],
    ["pt-BR", 0, 0],
    ["pt-br", 1, 0],
    ["pt-br", 2, 1],
    ["pt", 0, 1],
    ["ja", 1, 0],
    ["zh-Hant", 5, 0],
    ["fr", 0, 0],
    ["fr", 1, 0],
    ["fr", 2, 1],
    ["ru", 1, 0],
    ["ru", 11, 2],
    ["ru", 21, 0],
    ["ru", 22, 1],
    ["ru", 12, 2],
    ["ru", 25, 2],
    ["uk_UA.UTF-8", 3, 1],
    ["cs", 1, 0],
    ["cs", 4, 1],
    ["cs", 5, 2],
    ["ga", 2, 1],
    ["ga", 3, 2],
    ["lt", 1, 0],
    ["lt", 11, 2],
    ["lt", 2, 1],
    ["lt", 12, 2],
    ["lt", 10, 2],
    ["sl", 101, 0],
    ["sl", 102, 1],
    ["sl", 104, 2],
    ["sl", 5, 3],
    ["mk", 11, 0],
    ["mk", 2, 1],
    ["lv", 0, 0],
    ["lv", 21, 1],
    ["lv", 11, 2],
    ["pl", 1, 0],
    ["pl", 22, 1],
    ["pl", 12, 2],
    ["pl", 21, 2],
    ["ro", 1, 0],
    ["ro", 0, 1],
    ["ro", 119, 1],
    ["ro", 20, 2],
    ["ar", 0, 0],
    ["ar", 2, 2],
    ["ar", 103, 3],
    ["ar", 111, 4],
    ["ar", 100, 5],
  ];
  it.each(rows)("%s with %d chooses form %d", (locale, n, index) => {
    expect(pluralIndex(locale, n)).toBe(index);
  });

  it("normalises locale tags before use", () => {
    expect(normalizeLocale(" pt_BR.UTF-8 ")).toBe("pt-br");
    expect(normalizeLocale("sr@latin")).toBe("sr");
  });
});

describe("choose", () => {
  it("takes the first explicit count or range that matches", () => {
    const text = "{0} none|[1,1] one|[2,*] :count many";
    expect(choose(text, 0, "en")).toBe("none");
    expect(choose(text, 1, "en")).toBe("one");
    expect(choose(text, 7, "en")).toBe(":count many");
    expect(choose("[*,-1] below|{0} zero|rest", -3, "en")).toBe("below");
  });

  it("falls back to the language's rule, clamped to the last form", () => {
    const russian = "файл|файла|файлов";
    expect(choose(russian, 21, "ru")).toBe("файл");
    expect(choose(russian, 22, "ru")).toBe("файла");
    expect(choose(russian, 25, "ru")).toBe("файлов");
    expect(choose("one|other", 25, "ru")).toBe("other");
    expect(choose("only", 5, "en")).toBe("only");
    expect(choose("one|other", -1.5, "en")).toBe("one");
  });
});
