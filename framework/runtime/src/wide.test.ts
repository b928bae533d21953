import { describe, expect, it } from "vitest";
import { wide } from "./wide";

describe("wide", () => {
  it("widens the integers a shape marks and leaves the rest", () => {
    const widen = wide<unknown>({ id: 1, items: [{ size: 1 }], counts: { "*": 1 } });
    expect(
      widen({ id: 3, name: "x", items: [{ size: 4, note: 5 }], counts: { a: 1, b: 2 } }),
    ).toEqual({ id: 3n, name: "x", items: [{ size: 4n, note: 5 }], counts: { a: 1n, b: 2n } });
  });

  it("follows tuple positions and keeps nil, big integers and floats", () => {
    const widen = wide<unknown>({ "2": 1, "10": 1 });
    const tuple = [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11];
    const out = widen(tuple) as unknown[];
    expect(out[2]).toBe(2n);
    expect(out[10]).toBe(10n);
    expect(out[3]).toBe(3);
    expect(wide<unknown>(1)(null)).toBeNull();
    expect(wide<unknown>(1)(9n)).toBe(9n);
    expect(wide<unknown>(1)(1.5)).toBe(1.5);
    expect(wide<unknown>([1])(undefined)).toBeUndefined();
  });
});
