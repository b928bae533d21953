// The launcher's own words.

/**
 * The word under the launcher while a crawl runs elsewhere: which site, and where to watch it;
 * "" when none runs. The launcher starts nothing else until the crawl ends.
 */
export function crawlNotice(runningSeed: string): string {
  const seed = runningSeed.trim();
  return seed ? `A crawl of ${seed} is running in Site crawl; new runs wait until it ends or is stopped.` : "";
}
