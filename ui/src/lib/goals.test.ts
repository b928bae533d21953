import { describe, expect, it } from "vitest";
import {
  allRecipeOptions,
  clampPages,
  firstRecipe,
  fromRecipeValue,
  goalOfRecipeId,
  optionsSummary,
  recipeName,
  recipeValue,
  runLabel,
  type GoalId,
} from "./goals";

describe("recipes", () => {
  it("maps a stored recipe value to the first goal and recipe that carry it", () => {
    const rows: { value: string; goal: GoalId; recipe: string }[] = [
      { value: "audit", goal: "audit", recipe: "full_audit" },
      { value: "research", goal: "audit", recipe: "content_depth" },
      { value: "ai_visibility", goal: "ai_visibility", recipe: "geo_readiness" },
      { value: "monitor", goal: "monitor", recipe: "health" },
      { value: "optimize", goal: "optimize", recipe: "standard_opt" },
      // "indexed" is first carried by the optimize goal's internal-links recipe.
      { value: "indexed", goal: "optimize", recipe: "internal_links" },
      { value: "unknown", goal: "audit", recipe: "full_audit" },
      { value: "", goal: "audit", recipe: "full_audit" },
    ];
    for (const row of rows) expect(fromRecipeValue(row.value), row.value).toEqual({ goal: row.goal, recipe: row.recipe });
  });

  it("names a stored recipe value as the launcher does", () => {
    const rows: [string, string][] = [
      ["ai_visibility", "AI visibility"],
      ["audit", "Audit a page"],
      ["indexed", "Get indexed"],
      ["research", "Content depth"],
      ["unknown", "unknown"],
    ];
    for (const [value, name] of rows) expect(recipeName(value), value).toBe(name);
  });

  it("finds the goal of a default recipe id and the value each choice sends", () => {
    expect(goalOfRecipeId("canonical")).toBe("indexed");
    expect(goalOfRecipeId("geo_readiness")).toBe("ai_visibility");
    expect(goalOfRecipeId("nope")).toBeUndefined();
    expect(recipeValue("optimize", "internal_links")).toBe("indexed");
    expect(recipeValue("audit", "content_depth")).toBe("research");
    // A recipe id from another goal falls back to the goal's first recipe.
    expect(recipeValue("indexed", "citability")).toBe("indexed");
    expect(recipeValue("crawl", "")).toBe("");
    expect(firstRecipe("crawl")).toBe("");
    expect(firstRecipe("optimize")).toBe("standard_opt");
  });

  it("offers every recipe of every goal as a default", () => {
    const options = allRecipeOptions();
    expect(options).toHaveLength(12);
    expect(options[0]).toEqual({ value: "full_audit", label: "Audit a page · Full audit" });
    expect(options.at(-1)).toEqual({ value: "canonical", label: "Get indexed · Canonical review" });
  });
});

describe("launcher texts", () => {
  it("labels the run button and summarises the options", () => {
    const rows: { goal: GoalId; locale: string; run: string; summary: string }[] = [
      { goal: "crawl", locale: "", run: "Crawl", summary: "As served · 25 pages" },
      { goal: "monitor", locale: "German", run: "Run & monitor", summary: "German · Daily" },
      { goal: "audit", locale: "French (Canada)", run: "RUN", summary: "French (Canada)" },
    ];
    for (const row of rows) {
      expect(runLabel(row.goal)).toBe(row.run);
      expect(optionsSummary(row.goal, row.locale, 25, 24)).toBe(row.summary);
    }
    expect(optionsSummary("monitor", "", 25, 12)).toBe("As served · every 12h");
  });

  it("keeps max pages within 1–100", () => {
    for (const [given, kept] of [[0, 1], [1, 1], [100, 100], [250, 100], [NaN, 25], [7.6, 8]]) {
      expect(clampPages(given)).toBe(kept);
    }
  });
});
