import { describe, expect, it } from "vitest";
import { listenFromNow } from "./channel";

describe("listening from now", () => {
  it("drops the payload a new listener is replayed and keeps the later ones", () => {
    let listener: ((v: string | undefined) => void) | undefined;
    let stopped = false;
    const channel = {
      subscribe(handler: (v: string | undefined) => void) {
        handler("from an earlier crawl");
        listener = handler;
        return () => (stopped = true);
      },
    };
    const seen: string[] = [];
    const stop = listenFromNow(channel, (v) => seen.push(v));
    listener!("now");
    stop();
    expect(seen).toEqual(["now"]);
    expect(stopped).toBe(true);
  });
});
