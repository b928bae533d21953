import { describe, expect, it } from "vitest";
import { crawlNotice } from "./notice";

describe("the launcher's notice", () => {
  it("says where a running crawl is, and nothing when none runs", () => {
    expect(crawlNotice(" https://a.test/ ")).toBe("A crawl of https://a.test/ is running in Site crawl; new runs wait until it ends or is stopped.");
    expect(crawlNotice("")).toBe("");
  });
});
