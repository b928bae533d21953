// The page's MessagePack codec. With the big-integer policy on, 64-bit integers travel as
// `bigint` both ways and map keys decoded as big integers become their decimal text; otherwise
// integers are ordinary numbers. The policy follows `__TAVRO__.bigint` unless the generated
// bindings set it with `bigintPolicy`.

import { Decoder, Encoder } from "@msgpack/msgpack";
import { injected } from "./env";

let policy: boolean | undefined;

/** Sets the big-integer policy (the generated bindings call it with the application's flag). */
export function bigintPolicy(on: boolean): void {
  policy = on;
}

/** Whether 64-bit integers travel as big integers. */
export function bigintOn(): boolean {
  return policy ?? injected()?.bigint === true;
}

function typeName(value: unknown): string {
  if (value === null) return "nil";
  if (Array.isArray(value)) return "array";
  if (value instanceof Uint8Array) return "binary";
  return typeof value === "object" ? "map" : typeof value;
}

/** A decoded map key as the page uses it: text and numbers stay, big integers become text. */
export function mapKey(key: unknown): string | number {
  if (typeof key === "string" || typeof key === "number") return key;
  if (typeof key === "bigint") return key.toString();
  throw new Error(`a map key must be a string or a number, not ${typeName(key)}`);
}

const coders = {
  on: {
    encoder: new Encoder({ useBigInt64: true }),
    decoder: new Decoder({ useBigInt64: true, mapKeyConverter: mapKey }),
  },
  off: {
    encoder: new Encoder(),
    decoder: new Decoder({ mapKeyConverter: mapKey }),
  },
};

function current() {
  return bigintOn() ? coders.on : coders.off;
}

/** The MessagePack encoding of a value. */
export function encode(value: unknown): Uint8Array {
  return current().encoder.encode(value);
}

/** The value of a MessagePack body. */
export function decode(bytes: ArrayBuffer | Uint8Array): unknown {
  const view = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
  return current().decoder.decode(view);
}
