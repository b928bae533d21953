// Calls through the generated bindings as the page writes them; the compiler must accept these
// and refuse the lines marked as errors.

import {
  api,
  channel,
  type Check,
  type CheckId,
  type PageReport,
  type Project,
  type RobotsVerdict,
  type TavroEventName,
} from "../../ui/src/lib/bindings";

export async function overview(): Promise<number> {
  const projects: Project[] = await api.list_projects();
  const report: PageReport = await api.analyze_page("https://example.com/", "", "audit", "");
  const gone: null = await api.delete_project(projects[0]?.id ?? 0);
  void gone;
  const settings = await api.get_settings();
  settings.request_timeout = 30;
  await api.save_settings(settings);
  // @ts-expect-error: an id is a number
  await api.delete_project("1");
  // @ts-expect-error: create_project takes three texts
  await api.create_project("name");
  return report.resources.og_image?.width ?? report.score;
}

export function follow(): () => void {
  const name: TavroEventName = "crawl";
  const stop = channel(name).subscribe((progress) => {
    const score: number | undefined = progress?.score;
    void score;
  });
  channel("ai:confirm").subscribe((write) => void write?.bytes);
  // @ts-expect-error: no such channel
  channel("crawls");
  return stop;
}

export function vocabularies(check: Check, verdict: RobotsVerdict): boolean {
  const id: CheckId = "hreflang_x_default";
  // @ts-expect-error: no check has this id
  const typo: CheckId = "hreflang_xdefault";
  // A stored report may hold a status a later version wrote: an open vocabulary keeps it.
  const later: Check["status"] = "skipped";
  const blocked: RobotsVerdict = "blocked";
  // @ts-expect-error: a closed vocabulary takes only its own words
  const unknown: RobotsVerdict = "maybe";
  void [typo, later, unknown];
  return check.status === "pass" && check.id === id && verdict !== blocked;
}
