import { describe, expect, it } from "vitest";
import { pageReport } from "../../testing/fixtures";
import { fetchFailed, fetchFailure, httpProblem } from "./failure";

const failed = (error: string, status_code = 0) =>
  pageReport({ url: "https://shop.example/a", final_url: "https://shop.example/a", error, status_code, fetched_ok: false });

describe("a fetch that failed", () => {
  it("says what happened in plain words, and keeps the client's text as the detail", () => {
    const rows: { error: string; sentence: string }[] = [
      {
        error:
          "Request failed: error sending request for url (https://shop.example/a): error trying to connect: Could not resolve host: shop.example",
        sentence: "No such host: shop.example could not be found. Check the address for a typo.",
      },
      {
        error:
          "Request failed: error sending request for url (https://shop.example/a): error trying to connect: Failed to connect to shop.example port 443: Connection refused",
        sentence: "shop.example refused the connection: nothing answered at that address.",
      },
      {
        error: "Request failed: error sending request for url (https://shop.example/a): operation timed out",
        sentence: "shop.example did not answer in time.",
      },
      {
        error:
          "Request failed: error sending request for url (https://shop.example/a): shop.example resolves only to private or local addresses, which this app does not fetch unless you entered the host yourself",
        sentence: "shop.example points only to private or local addresses, which are fetched only when typed in.",
      },
      {
        error: "Request failed: error sending request for url (https://shop.example/a): error trying to connect: SSL certificate problem",
        sentence: "A secure connection to shop.example could not be made.",
      },
      { error: "Invalid URL: empty host", sentence: "That is not a web address the page could be fetched from." },
      { error: "Request failed: something new", sentence: "The page at shop.example could not be fetched." },
    ];
    for (const row of rows) {
      const got = fetchFailure(failed(row.error));
      expect(got, row.error).toEqual({ sentence: row.sentence, detail: row.error });
      expect(fetchFailed(failed(row.error))).toBe(true);
    }
  });

  it("is no failure for a fetched page, and an analysis failure of a fetched page is not a fetch failure", () => {
    expect(fetchFailure(pageReport())).toBeNull();
    expect(fetchFailed(pageReport())).toBe(false);
    const parse = failed("HTML parsing failed: out of memory", 200);
    expect(fetchFailed(parse)).toBe(false);
    expect(fetchFailure(parse)?.sentence).toBe("The page at shop.example could not be analysed.");
  });
});

describe("an error status", () => {
  it("is said at the top for 4xx and 5xx only", () => {
    const rows: [number, string][] = [
      [200, ""],
      [301, ""],
      [0, ""],
      [404, "The server answered HTTP 404 (Not Found): this is an error page, not the page, whatever its score says."],
      [418, "The server answered HTTP 418: this is an error page, not the page, whatever its score says."],
      [503, "The server answered HTTP 503 (Service Unavailable): this is a server error, not the page, whatever its score says."],
    ];
    for (const [status_code, want] of rows) expect(httpProblem({ status_code }), String(status_code)).toBe(want);
  });
});
