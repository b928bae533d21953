// Compile-time only (svelte-check): this runtime offers at least the surface that the generated
// bindings are checked against on their own (tests/bindings_ts/runtime.d.ts), with the same
// types. Nothing imports this file, so it adds nothing to the bundle.

import type * as Declared from "../../../../tests/bindings_ts/runtime";
import type * as Real from "./index";

type Offers<Have, Need> = { [K in keyof Need]: K extends keyof Have ? (Have[K] extends Need[K] ? true : false) : false };
type AllTrue<T> = T[keyof T] extends true ? true : false;

export const runtimeOffersTheDeclaredSurface: AllTrue<Offers<typeof Real, typeof Declared>> = true;
