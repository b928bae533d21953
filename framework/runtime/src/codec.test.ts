import { decode as rawDecode, encode as rawEncode } from "@msgpack/msgpack";
import { afterEach, describe, expect, it, vi } from "vitest";
import { bigintOn, bigintPolicy, decode, encode } from "./codec";

// A map with one key of the given MessagePack bytes and the value nil.
const oneKeyMap = (...key: number[]) => new Uint8Array([0x81, ...key, 0xc0]);

afterEach(() => {
  (globalThis as { __TAVRO__?: object }).__TAVRO__ = undefined;
  bigintPolicy(false);
});

describe("big-integer policy", () => {
  it("follows __TAVRO__.bigint until the bindings set it", async () => {
    vi.resetModules();
    const fresh = await import("./codec");
    expect(fresh.bigintOn()).toBe(false);
    (globalThis as { __TAVRO__?: object }).__TAVRO__ = { bigint: true };
    expect(fresh.bigintOn()).toBe(true);
    fresh.bigintPolicy(false);
    expect(fresh.bigintOn()).toBe(false);
  });

  it("writes and reads 64-bit integers as big integers when on", () => {
    bigintPolicy(true);
    const big = 2n ** 60n + 1n;
    const bytes = encode([big]);
    expect(bytes[1]).toBe(0xcf); // uint 64
    expect(decode(bytes)).toEqual([big]);
    expect(decode(rawEncode(7))).toBe(7); // small integers stay numbers
  });

  it("reads 64-bit integers as numbers when off", () => {
    const bytes = new Uint8Array([0xcf, 0, 0, 0, 0, 0, 0, 0, 9]);
    expect(decode(bytes)).toBe(9);
  });
});

describe("map keys", () => {
  it("keeps text and number keys and turns big-integer keys into their decimal text", () => {
    bigintPolicy(true);
    expect(decode(rawEncode({ a: 1 }))).toEqual({ a: 1 });
    expect(decode(oneKeyMap(0x05))).toEqual({ 5: null });
    const wideKey = oneKeyMap(0xcf, 0, 0, 0, 0, 0, 0, 0x01, 0x00);
    expect(Object.keys(decode(wideKey) as object)).toEqual(["256"]);
  });

  const refused: Array<[string, number[], string]> = [
    ["a boolean", [0xc3], "boolean"],
    ["nil", [0xc0], "nil"],
    ["an array", [0x90], "array"],
    ["binary", [0xc4, 0x00], "binary"],
  ];
  it.each(refused)("refuses %s as a key", (_, key, type) => {
    expect(() => decode(oneKeyMap(...key))).toThrow(
      `a map key must be a string or a number, not ${type}`,
    );
  });

  it("encodes maps, arrays and binary without extensions", () => {
    const value = { list: [1, "two"], bytes: new Uint8Array([1, 2]) };
    expect(rawDecode(encode(value))).toEqual(value);
  });
});
