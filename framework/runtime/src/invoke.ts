// Calling a command: POST /__cmd/<name> with the arguments as one MessagePack array; the result
// is the decoded body, a failure a CommandError or ValidationError.

import { decode } from "./codec";
import { CommandError, commandFailure } from "./errors";
import { failed, postMsgpack } from "./request";

export async function invoke<T>(command: string, ...args: unknown[]): Promise<T> {
  const response = await postMsgpack(`/__cmd/${encodeURIComponent(command)}`, args);
  if (failed(response)) {
    throw commandFailure(command, response.headers.get("x-tavro-error-kind"), await response.text());
  }
  const body = await response.arrayBuffer();
  try {
    return decode(body) as T;
  } catch (e) {
    // A success reply that cannot be read is a failure, never an empty success.
    const reason = e instanceof Error ? e.message : String(e);
    throw new CommandError(command, "decode", `the reply could not be read: ${reason}`);
  }
}
