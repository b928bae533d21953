// The launcher's fixed table of goals and recipes, and the rules that pick between them.
import type { AuditRecipe } from "./api";

export type GoalId = "audit" | "crawl" | "ai_visibility" | "monitor" | "optimize" | "indexed";
export type GoalAction = "run" | "crawl" | "probe" | "monitor";

export interface Recipe {
  /** The launcher's own id of the recipe. */
  id: string;
  /** The value sent to the back end; several recipes share one. */
  value: AuditRecipe;
  title: string;
  description: string;
}

export interface Goal {
  id: GoalId;
  label: string;
  action: GoalAction;
  description: string;
  recipes: Recipe[];
}

const r = (id: string, value: AuditRecipe, title: string, description: string): Recipe => ({
  id,
  value,
  title,
  description,
});

export const GOALS: readonly Goal[] = [
  {
    id: "audit",
    label: "Audit a page",
    action: "run",
    description: "Find what's blocking a page from ranking or being cited — a full, unbiased scan.",
    recipes: [
      r("full_audit", "audit", "Full audit", "Every signal, balanced weighting"),
      r("top_fixes", "audit", "Top fixes", "One scan, the highest-impact issues"),
      r("content_depth", "research", "Content depth", "Word count & topical structure, before you brief a writer"),
    ],
  },
  {
    id: "crawl",
    label: "Crawl a site",
    action: "crawl",
    description: "Score every page, find duplicates and broken pages, and plan internal links.",
    recipes: [],
  },
  {
    id: "ai_visibility",
    label: "AI visibility",
    action: "probe",
    description:
      "GEO readiness for AI answer engines, then ask ChatGPT, Claude, Perplexity and Gemini whether they cite the page.",
    recipes: [
      r("geo_readiness", "ai_visibility", "GEO readiness", "Crawler access, structured data, llms.txt, Q&A"),
      r("citability", "ai_visibility", "Citability", "Schema & answer-style content"),
    ],
  },
  {
    id: "monitor",
    label: "Track changes",
    action: "monitor",
    description: "Run now and keep running on a schedule; alert on regressions.",
    recipes: [r("health", "monitor", "Health snapshot", "Baseline for change tracking")],
  },
  {
    id: "optimize",
    label: "Fix & optimize",
    action: "run",
    description: "Improve a page that should rank better — titles, metadata, structure.",
    recipes: [
      r("standard_opt", "optimize", "Standard optimize", "Outrank the page above you"),
      r("titles_h1", "optimize", "Titles & H1s", "Metadata + heading structure"),
      r("internal_links", "indexed", "Internal links", "Discovery & crawl depth"),
      r("recover", "optimize", "Recover stuck page", "On-site rescue, one run"),
    ],
  },
  {
    id: "indexed",
    label: "Get indexed",
    action: "run",
    description: "Make sure search engines can crawl, index, and canonicalize the page.",
    recipes: [
      r("index_check", "indexed", "Indexation check", "robots, canonical, sitemap"),
      r("canonical", "indexed", "Canonical review", "Duplicate-content risk"),
    ],
  },
];

export const DEFAULT_GOAL: GoalId = "ai_visibility";
export const DEFAULT_RECIPE = "geo_readiness";

export function goalById(id: GoalId): Goal {
  return GOALS.find((g) => g.id === id) ?? GOALS[0];
}

/** The first recipe of a goal, or "" for a goal without recipes. */
export function firstRecipe(goal: GoalId): string {
  return goalById(goal).recipes[0]?.id ?? "";
}

/** The recipe with this id within the goal, else the goal's first. */
export function recipeIn(goal: GoalId, recipeId: string): Recipe | undefined {
  const g = goalById(goal);
  return g.recipes.find((x) => x.id === recipeId) ?? g.recipes[0];
}

/** The goal that holds a recipe id (a saved default recipe), if any. */
export function goalOfRecipeId(recipeId: string): GoalId | undefined {
  return GOALS.find((g) => g.recipes.some((x) => x.id === recipeId))?.id;
}

/**
 * The goal and recipe id of a stored recipe value (what the back end recorded): the first goal
 * with a recipe of that value, else the first goal; the first matching recipe id is taken.
 */
export function fromRecipeValue(value: string): { goal: GoalId; recipe: string } {
  for (const g of GOALS) {
    const hit = g.recipes.find((x) => x.value === value);
    if (hit) return { goal: g.id, recipe: hit.id };
  }
  return { goal: GOALS[0].id, recipe: firstRecipe(GOALS[0].id) };
}

/**
 * What a stored recipe value is called in the lists of analyses: the goal of that id ("AI
 * visibility" for "ai_visibility"), else the first recipe sending it ("Content depth" for
 * "research"), else the value itself.
 */
export function recipeName(value: string): string {
  const goal = GOALS.find((g) => g.id === value);
  if (goal) return goal.label;
  return GOALS.flatMap((g) => g.recipes).find((x) => x.value === value)?.title ?? value;
}

/** The value sent to the back end for the launcher's current choice ("" for the crawl goal). */
export function recipeValue(goal: GoalId, recipeId: string): string {
  return recipeIn(goal, recipeId)?.value ?? "";
}

export function runLabel(goal: GoalId): string {
  if (goal === "crawl") return "Crawl";
  if (goal === "monitor") return "Run & monitor";
  return "RUN";
}

/** Every recipe of every goal, as the settings dialog offers them as the default recipe. */
export function allRecipeOptions(): { value: string; label: string }[] {
  return GOALS.flatMap((g) => g.recipes.map((x) => ({ value: x.id, label: `${g.label} · ${x.title}` })));
}

export const INTERVALS: readonly { hours: number; label: string }[] = [
  { hours: 1, label: "Hourly" },
  { hours: 6, label: "Every 6 hours" },
  { hours: 24, label: "Daily" },
  { hours: 168, label: "Weekly" },
];

/** The interval's label, or undefined for an interval not in the list. */
export function intervalLabel(hours: number): string | undefined {
  return INTERVALS.find((i) => i.hours === hours)?.label;
}

/** The launcher's summary of its options, e.g. "German (Austria) · 25 pages". */
export function optionsSummary(goal: GoalId, localeName: string, maxPages: number, interval: number): string {
  const parts = [localeName || "As served"];
  if (goal === "crawl") parts.push(`${maxPages} pages`);
  if (goal === "monitor") parts.push(intervalLabel(interval) ?? `every ${interval}h`);
  return parts.join(" · ");
}

/** Max pages of a crawl kept within 1–100 (a blank or broken entry becomes the default 25). */
export function clampPages(n: number): number {
  if (!Number.isFinite(n)) return 25;
  return Math.min(100, Math.max(1, Math.round(n)));
}
