// The request wrapper every call to the back end goes through: the token and client headers on
// the way out, and a ForbiddenError for a 403 of the kind "forbidden" on the way back.

import { clientId } from "./client";
import { encode } from "./codec";
import { origin, token } from "./env";
import { ForbiddenError } from "./errors";

export const msgpackType = "application/msgpack";

/** Sends a request to `origin` + path; every answer but a forbidden one goes to the caller. */
export async function request(path: string, init: RequestInit = {}): Promise<Response> {
  const url = origin() + path;
  const headers = new Headers(init.headers);
  const page = token();
  if (page !== "") headers.set("x-tavro-token", page);
  headers.set("x-tavro-client-id", clientId);
  const response = await fetch(url, { ...init, headers });
  if (response.status === 403 && response.headers.get("x-tavro-error-kind") === "forbidden") {
    throw new ForbiddenError(url, await response.text());
  }
  return response;
}

/** A POST whose body is the MessagePack encoding of `value`. */
export function postMsgpack(path: string, value: unknown): Promise<Response> {
  return request(path, {
    method: "POST",
    headers: { "content-type": msgpackType, accept: msgpackType },
    body: encode(value) as Uint8Array<ArrayBuffer>,
  });
}

/** Whether a reply is an error reply: `x-tavro-status` "error" or a status that is no success. */
export function failed(response: Response): boolean {
  return response.headers.get("x-tavro-status") === "error" || !response.ok;
}
