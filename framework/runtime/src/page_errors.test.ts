import { describe, expect, it } from "vitest";
import {
  describeThrown,
  locate,
  PageErrorReporter,
  reportFor,
  type PageErrorReport,
} from "./page_errors";

describe("the report's message", () => {
  it("names an error, keeps a text, and writes anything else as JSON", () => {
    expect(describeThrown(new TypeError("x is undefined"))).toBe("TypeError: x is undefined");
    expect(describeThrown("plain")).toBe("plain");
    expect(describeThrown({ code: 3 })).toBe('{"code":3}');
    expect(describeThrown(undefined)).toBe("undefined");
    expect(describeThrown(5n)).toBe("5");
  });

  it("ignores noise the page cannot mend", () => {
    for (const message of ["ResizeObserver loop limit exceeded", "Script error", "Script error."]) {
      expect(reportFor({ thrown: null, fallbackMessage: message, kind: "error" })).toBeUndefined();
    }
    expect(reportFor({ thrown: "Script errors", kind: "rejection" })).toBeDefined();
  });
});

describe("where an error happened", () => {
  const rows: Array<[string, string | undefined, string | null]> = [
    [
      "WebKit",
      "load@tavro://localhost/assets/index-kFWos2zt.js?v=1:12:34\nglobal code@tavro://localhost/:1:1",
      "index-kFWos2zt.js:12",
    ],
    [
      "V8, skipping the line that repeats the message",
      "TypeError: boom\n    at f (/home/u/app/src/main.ts:3:9)",
      "main.ts:3",
    ],
    ["a stack without positions", "f@[native code]", "given.js:8"],
    ["no stack", undefined, "given.js:8"],
  ];
  it.each(rows)("%s", (_, stack, at) => {
    expect(locate(stack, "boom", "tavro://localhost/assets/given.js#x", 8)).toBe(at);
  });

  it("is nothing when neither the stack nor the event says", () => {
    expect(locate(undefined, "boom")).toBeNull();
  });
});

describe("throttling", () => {
  it("sends a repeated error once per 2 s and never more than 20 times a minute", () => {
    let now = 0;
    const sent: Array<PageErrorReport & { when: number }> = [];
    const reporter = new PageErrorReporter(
      async (r) => sent.push({ ...r, when: now }),
      () => now,
    );
    // Ten a second for three minutes, then a pause, then once more.
    for (; now < 180_000; now += 100) reporter.report({ thrown: "tick", kind: "error" });
    for (let i = 1; i < sent.length; i++) {
      expect(sent[i]!.when - sent[i - 1]!.when).toBeGreaterThanOrEqual(2000);
    }
    for (const first of sent) {
      const inMinute = sent.filter((s) => s.when >= first.when && s.when < first.when + 60_000);
      expect(inMinute.length).toBeLessThanOrEqual(20);
    }
    expect(sent.length).toBe(60);
  });

  it("lets a different error through at once", () => {
    let now = 0;
    const sent: string[] = [];
    const reporter = new PageErrorReporter(async (r) => sent.push(r.message), () => now);
    expect(reporter.report({ thrown: "a", kind: "error" })).toBe(true);
    now = 10;
    expect(reporter.report({ thrown: "b", kind: "error" })).toBe(true);
    now = 20;
    expect(reporter.report({ thrown: "b", kind: "error" })).toBe(false);
    expect(reporter.report({ thrown: "b", kind: "rejection" })).toBe(false);
    expect(sent).toEqual(["a", "b"]);
  });

  it("swallows the failures of its own sending", () => {
    const reporter = new PageErrorReporter(() => Promise.reject(new Error("offline")));
    expect(reporter.report({ thrown: new Error("x"), kind: "rejection" })).toBe(true);
    const throwing = new PageErrorReporter(() => {
      throw new Error("no fetch");
    });
    expect(() => throwing.report({ thrown: "y", kind: "error" })).not.toThrow();
  });
});
