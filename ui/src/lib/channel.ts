// Channels seen from a screen: the runtime's broadcast of a long run's progress.

/**
 * Subscribes to a channel for the payloads that arrive from now on: the runtime hands a new
 * listener the channel's last payload first, which belongs to an earlier run and is dropped.
 */
export function listenFromNow<T>(
  channel: { subscribe: (handler: (value: T | undefined) => void) => () => void },
  handler: (value: T) => void,
): () => void {
  let live = false;
  const stop = channel.subscribe((value) => {
    if (live && value !== undefined) handler(value);
  });
  live = true;
  return stop;
}
