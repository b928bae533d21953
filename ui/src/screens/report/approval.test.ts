import { describe, expect, it } from "vitest";
import { deferred, writeRequest } from "../../testing/fakes";
import type { WriteRequest } from "../../lib/api";
import { WriteReview } from "./approval.svelte";

function setup(request: WriteRequest) {
  const asked: number[] = [];
  let reply = deferred<string>();
  const review = new WriteReview(() => request, {
    content(id) {
      asked.push(id);
      return reply.promise;
    },
  });
  return { review, asked, answer: (text: string) => reply.resolve(text), fail: (err: unknown) => reply.reject(err), again: () => (reply = deferred<string>()) };
}

const tail = writeRequest({ id: 9, path: "index.html", preview: "<p>hi</p>\n", lines: 601, bytes: 640, whole: false });
const replaced = writeRequest({
  id: 3,
  path: "index.html",
  preview: "<title>New</title>\n",
  replaces: true,
  old_bytes: 19,
  compared: true,
  hunks: [{ old_start: 1, old_lines: 1, new_start: 1, new_lines: 1, lines: [{ kind: "removed", text: "<title>Old</title>", cut: false, count: 1 }, { kind: "added", text: "<title>New</title>", cut: false, count: 1 }] }],
});

describe("what the write approval has shown", () => {
  it.each([
    ["a new file shown whole", writeRequest({ id: 1, path: "a.txt", preview: "one\ntwo\n" }), false, true, "Not everything has been in view: scroll to the end (2 lines)."],
    ["a new file shown in part", tail, false, false, "Only the start of the 601 lines is shown: Show all to read the rest."],
    ["a replaced file, every change in the hunks", replaced, true, true, "Not everything has been in view: scroll to the end (1 line)."],
    ["a replaced file, some changes left out", { ...replaced, hunks_whole: false, lines: 900 }, true, false, "Not every change is shown: Show all to read the whole new file (900 lines)."],
    ["a replaced file it could not compare", { ...replaced, compared: false, hunks: [] }, false, true, "Not everything has been in view: scroll to the end (1 line)."],
  ])("%s says what is unseen until its end is in view", (_, request, diff, complete, unseen) => {
    const { review } = setup(request);
    expect(review.diff).toBe(diff);
    expect(review.complete).toBe(complete);
    expect(review.unseen).toBe(unseen);
    review.atEnd = true;
    expect(review.seen).toBe(complete);
    expect(review.unseen === "").toBe(complete);
  });

  it("fetches the whole content once by the request's id, and the end of it must be seen again", async () => {
    const { review, asked, answer } = setup(tail);
    review.atEnd = true; // the end of the preview
    const showing = review.showAll();
    void review.showAll();
    expect(review.loading).toBe(true);
    answer("<p>hi</p>\n" + "\n".repeat(600) + "<script>payload()</script>\n");
    await showing;
    expect(asked).toEqual([9]);
    expect(review.full).toContain("payload()");
    expect(review.complete).toBe(true);
    expect(review.seen).toBe(false);
    expect(review.unseen).toBe("Not everything has been in view: scroll to the end (601 lines).");
    review.atEnd = true;
    expect(review.seen).toBe(true);
    await review.showAll();
    expect(asked).toEqual([9]);
  });

  it("shows the whole new file instead of the diff once fetched", async () => {
    const { review, answer } = setup({ ...replaced, hunks_whole: false });
    const showing = review.showAll();
    answer("<title>New</title>\n");
    await showing;
    expect(review.diff).toBe(false);
    expect(review.complete).toBe(true);
  });

  it("says why the whole content could not be fetched, and can try again", async () => {
    const { review, asked, fail, again, answer } = setup(tail);
    const first = review.showAll();
    fail(new Error("This write no longer waits for approval."));
    await first;
    expect(review.error).toBe("This write no longer waits for approval.");
    expect(review.full).toBeNull();
    expect(review.loading).toBe(false);
    expect(review.complete).toBe(false);
    again();
    const second = review.showAll();
    expect(review.error).toBe("");
    answer("<p>hi</p>\n");
    await second;
    expect(asked).toEqual([9, 9]);
    expect(review.full).toBe("<p>hi</p>\n");
  });

  it("counts the hidden characters of the path with the content's", () => {
    const { review } = setup(writeRequest({ id: 2, path: "notes\u202etxt.sh\u200b", preview: "x", hidden: 3 }));
    expect(review.hidden).toBe(5);
  });
});
