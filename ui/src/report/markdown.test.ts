import { describe, expect, it } from "vitest";
import { ATTRIBUTE_PAYLOAD, SCRIPT_PAYLOAD } from "./fixtures";
import { escapeMarkdown } from "./markdown";

describe("escapeMarkdown", () => {
  it.each([
    ["plain words", "plain words"],
    ["  a \n\t b\u00a0\u2028c  ", "a b c"],
    ["\u0085x\u3000", "x"],
    ["[link](https://evil.test)", "\\[link\\](https://evil.test)"],
    ["back\\slash", "back\\\\slash"],
    ["`code`", "\\`code\\`"],
    [SCRIPT_PAYLOAD, "&lt;script>alert(1)&lt;/script>"],
    [ATTRIBUTE_PAYLOAD, '">&lt;img src=x onerror=alert(1)>'],
    ["# *a* _b_ > c &amp;", "# *a* _b_ > c &amp;"],
    ["", ""],
  ])("escapes %j", (text, escaped) => {
    expect(escapeMarkdown(text)).toBe(escaped);
  });
});
