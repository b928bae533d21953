// The back end as the screens see it: the generated bindings (every record the back end sends,
// and its vocabularies), plus the commands of the command table that the bindings do not carry
// yet. This is the only module that names the bindings.
import { invoke } from "@tavro/runtime";
import {
  ANSWER_ENGINES,
  api as generated,
  type CitationRow,
  type CitationSummary,
  type GapReport,
  type PageReport,
  type ShareOfVoice,
} from "./bindings";

export type {
  Alert,
  AnswerEngine,
  AnswerEngineInfo,
  AuditRecipe,
  BotActivity,
  BotIpVerdict,
  BotLogProgress,
  BotLogReport,
  BotTrend,
  BackgroundStatus,
  Category,
  CategoryScore,
  Check,
  CheckId,
  CitationResult,
  CitationRow,
  CitationSummary,
  Claim,
  ClusterEngine,
  ClusterHost,
  ClusterQuestion,
  ClusterReport,
  Comparison,
  DailyHits,
  ClusterVerdict,
  Diagnosis,
  DiffHunk,
  DiffLine,
  DiffLineKind,
  DraftCoverage,
  DraftReport,
  EngineShare,
  Fidelity,
  FixMessage,
  FixMessageKind,
  FixTurn,
  GapPoint,
  GapReport,
  GapStatus,
  GapVerdict,
  Generated,
  GscProperty,
  GscStatus,
  HostShare,
  ImageStatus,
  IpStatus,
  Judgment,
  LinkStatus,
  LinkVerdict,
  Monitor,
  PackResult,
  PageReport,
  Passage,
  ProbeSchedule,
  Project,
  ReaderBlock,
  ReaderView,
  RecentItem,
  ReportMeta,
  ReportRow,
  Resources,
  Retrieval,
  RobotsVerdict,
  RunEntry,
  Settings,
  ShareOfVoice,
  SocialPreview,
  Stance,
  Status,
  SuggestedQuestion,
  UrlTrend,
  WeekPoint,
  WriteClosed,
  WriteRequest,
} from "./bindings";

export type {
  BrokenPage,
  CrawlMeta,
  CrawlProgress,
  CrawlRedirect,
  CrawlRow,
  DupGroup,
  IssueCount,
  LinkPlan,
  LinkProgress,
  LinkSuggestion,
  PageOutcome,
  PageSummary,
  SiteReport,
} from "./bindings";

/** Commands of the command table that the bindings do not carry yet. */
export type Pending = {
  list_gap_reports(project_id: number, url: string): Promise<GapReport[]>;
};

/** The generated commands. */
export const api = generated;

/** The answer engines of the citation probe, in the fixed order (the back end's table). */
export { ANSWER_ENGINES };

/** Whether a failure is the back end's answer to a command it does not know. */
function unknownCommand(err: unknown): boolean {
  return err instanceof Error && err.message.includes("failed: unknown command: ");
}

/** The error sentence a screen shows for a failed call. */
export function errorText(err: unknown): string {
  if (err instanceof Error) return err.message;
  return String(err);
}

/**
 * A pending command, called by name as the generated functions do (so it works as soon as the
 * back end offers it), or an error the user can read when this build does not offer it yet.
 */
export function command<K extends keyof Pending>(name: K): Pending[K] {
  return (async (...args: unknown[]) => {
    try {
      return await invoke(name, ...args);
    } catch (err) {
      if (!unknownCommand(err)) throw err;
      throw new Error(`tavro command "${name}" failed: this build of the application does not offer it yet.`);
    }
  }) as Pending[K];
}
