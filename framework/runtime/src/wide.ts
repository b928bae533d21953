// Widening of 64-bit integers inside decoded values, driven by the shape the generated bindings
// pass: 1 marks a wide integer, [inner] every element of an array, and a map of members the
// named fields, positions or variants ("*": every value of a map). The decoder returns small
// integers as numbers even with the big-integer policy on; the shape turns them into bigint.

export type WideShape = 1 | WideShape[] | { [member: string]: WideShape };

function widen(value: unknown, shape: WideShape): unknown {
  if (shape === 1) {
    return typeof value === "number" && Number.isInteger(value) ? BigInt(value) : value;
  }
  if (Array.isArray(shape)) {
    const inner = shape[0];
    return Array.isArray(value) && inner !== undefined ? value.map((e) => widen(e, inner)) : value;
  }
  if (value === null || typeof value !== "object" || value instanceof Uint8Array) return value;
  const member = (key: string) => shape[key] ?? shape["*"];
  if (Array.isArray(value)) {
    return value.map((e, i) => {
      const s = member(String(i));
      return s === undefined ? e : widen(e, s);
    });
  }
  const out: Record<string, unknown> = {};
  for (const [key, v] of Object.entries(value as Record<string, unknown>)) {
    const s = member(key);
    out[key] = s === undefined ? v : widen(v, s);
  }
  return out;
}

/** A function that widens the integers a shape marks. */
export function wide<T>(shape: WideShape): (value: unknown) => T {
  return (value) => widen(value, shape) as T;
}
