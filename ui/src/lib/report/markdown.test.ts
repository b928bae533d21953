import { describe, expect, it } from "vitest";
import { ATTRIBUTE_PAYLOAD, SCRIPT_PAYLOAD } from "../../testing/fixtures";
import { escapeMarkdown, markdownUrl } from "./markdown";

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
    // Controls a terminal acts on are dropped: ESC (a colour, a title), BEL, NUL, DEL, C1.
    ["Acme\u001b[31m red\u001b]0;owned\u0007", "Acme\\[31m red\\]0;owned"],
    ["a\u0000b\u0001\u007f", "ab"],
    ["a \u001b b", "a b"],
    ["x\u009b2Jy\u0090z \u00e9", "x2Jyz \u00e9"],
  ])("escapes %j", (text, escaped) => {
    expect(escapeMarkdown(text)).toBe(escaped);
  });
});

describe("markdownUrl", () => {
  it.each([
    ["https://a.test/p?q=1#x", "https://a.test/p?q=1#x"],
    ["https://a.test/a(b) c<d>", "https://a.test/a%28b%29%20c%3Cd%3E"],
    ["https://a.test/[x](javascript:alert(1))", "https://a.test/%5Bx%5D%28javascript:alert%281%29%29"],
    ["https://a.test/\u001b[2J\u009b\u00e9\n`\\", "https://a.test/%1B%5B2J%C2%9B\u00e9%0A%60%5C"],
  ])("encodes %j", (url, written) => {
    expect(markdownUrl(url)).toBe(written);
  });
});
