// The sparkline both the trends and the AI crawler views draw: a polyline of the values in a small
// box. A score series' vertical scale runs from min(values, 0) to max(values, 100), so that it
// reads against the whole 0–100 range; a count series' from 0 to its own peak (at least 1), so
// that a crawler's handful of visits a day is a shape, not a flat line at the bottom.

export type SparkTone = "good" | "poor" | "muted" | "neutral";

export interface Spark {
  width: number;
  height: number;
  /** The polyline's points ("x,y x,y …"), empty for fewer than two values. */
  points: string;
  /** A single value is a dot in the middle of the box. */
  dot: { x: number; y: number } | null;
  /**
   * Good when the last value is at least the first, poor when lower, muted with fewer than two; a
   * neutral line (counts whose rise or fall is neither good nor bad) is always neutral.
   */
  tone: SparkTone;
}

function round(n: number): number {
  return Math.round(n * 10) / 10;
}

export function sparkline(
  values: readonly number[],
  width = 120,
  height = 30,
  neutral = false,
  counts = neutral,
): Spark {
  const lo = Math.min(0, ...values);
  const hi = Math.max(counts ? 1 : 100, ...values);
  const y = (v: number) => round(height - ((v - lo) / (hi - lo)) * height);
  if (values.length === 0) return { width, height, points: "", dot: null, tone: "muted" };
  if (values.length === 1) return { width, height, points: "", dot: { x: width / 2, y: y(values[0]) }, tone: "muted" };
  const step = width / (values.length - 1);
  const points = values.map((v, i) => `${round(i * step)},${y(v)}`).join(" ");
  const tone = neutral ? "neutral" : values[values.length - 1] >= values[0] ? "good" : "poor";
  return { width, height, points, dot: null, tone };
}
