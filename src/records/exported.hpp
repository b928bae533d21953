#pragma once

// Every described record and enumeration that crosses to the page, listed once for the page's
// bindings: the interface names the generated type of each, also of a record no command returns
// yet (one it calls a command for by name, or reads out of another record). A record that crosses
// the command boundary joins this list when it is described.

#include "records/answers.hpp"
#include "records/args.hpp"
#include "records/background.hpp"
#include "records/botlogs.hpp"
#include "records/catalogue.hpp"
#include "records/checks.hpp"
#include "records/crawl.hpp"
#include "records/draft.hpp"
#include "records/fix.hpp"
#include "records/generators.hpp"
#include "records/links.hpp"
#include "records/monitors.hpp"
#include "records/page_report.hpp"
#include "records/projects.hpp"
#include "records/reader.hpp"
#include "records/resources.hpp"
#include "records/search_console.hpp"
#include "records/trends.hpp"

namespace tavro_mox::records {

template <class... T>
struct TypeList {};

using Exported = TypeList<
    // answers.hpp
    Relation, Diagnosis, Fidelity, Stance, Claim, Judgment, Retrieval, CitationResult, CitationRow,
    CitationSummary, ProbeSchedule, GapStatus, GapVerdict, GapPoint, GapReport, HostShare,
    WeekPoint, EngineShare, ShareOfVoice, SuggestedQuestion, ClusterQuestion, ClusterEngine,
    ClusterHost, ClusterVerdict, ClusterReport,
    // args.hpp
    TurnRole, FixTurn,
    // catalogue.hpp, checks.hpp
    Status, Category, CheckId, Grade, AuditRecipe, Check, CategoryScore, QaPair, SocialPreview,
    Alternate, EntityFacts,
    // crawl.hpp
    BrokenPage, CrawlMeta, CrawlProgressKind, CrawlProgress, CrawlRow, DupGroup, IssueCount,
    PageSummary, CrawlRedirect, SiteReport,
    // links.hpp
    LinkPlan, LinkProgressKind, LinkProgress, LinkSuggestion, OutcomeStatus, PageOutcome,
    // page_report.hpp
    PageReport, RecentItem, ReportMeta, ReportRow,
    // projects.hpp
    Project, Monitor, BackgroundStatus, CheckRef, Comparison, UrlTrend, Generated, PackResult,
    DraftFormat, DraftReport, DraftCoverage, FixMessageKind, FixMessage, DiffLineKind, DiffLine,
    DiffHunk, WriteRequest, WriteClosed, PathHits, DailyHits, RobotsVerdict, BotActivity,
    BotLogReport, BotTrend, IpStatus, BotIpVerdict, GscProperty, GscStatus, AlertKind, Alert,
    RunKind, RunStatus, RunEntry,
    // reader.hpp
    Passage, ReaderBlock, ReaderView,
    // resources.hpp
    EntityGraph, ImageFormat, ImageStatus, LinkVerdict, LinkStatus, Resources>;

}  // namespace tavro_mox::records
