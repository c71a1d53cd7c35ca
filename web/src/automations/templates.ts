/** The editor's starting points: thirteen light templates shown when a user has no automation yet. */
import { DEFAULT_CONNECTION_CONTEXT } from "../connections/accounts";
import { normalizeProviderId } from "../connections/credentials";
import { listConnectorHubEntries } from "../connections/hub";
import { isUsableRuntimeState } from "../connections/registry";
import { mentionReference } from "../chat/references";
import type { AutomationTrigger, ReferenceItem, VerificationCheck, VerificationCheckKind } from "./types";

export interface AutomationTemplate {
  id: string;
  name: string;
  iconProviderId: string;
  description: string;
  prompt: string;
  suggestedTrigger: AutomationTrigger;
  suggestedConnectionIds: string[];
  verification: VerificationCheck[];
}

export interface TemplateEditorInput {
  name: string;
  prompt: string;
  references: ReferenceItem[];
  trigger: AutomationTrigger;
  verification: VerificationCheck[];
}

export function machineTimeZone(): string {
  try {
    return Intl.DateTimeFormat().resolvedOptions().timeZone || "UTC";
  } catch {
    return "UTC";
  }
}

const cron = (expression: string): AutomationTrigger => ({ kind: "schedule", cron: expression, timezone: machineTimeZone() });
const check = (title: string, kind: VerificationCheckKind): VerificationCheck => ({ id: `v-${kind}`, title, kind, required: true });

export const AUTOMATION_TEMPLATES: readonly AutomationTemplate[] = [
  {
    id: "daily-exec-brief",
    name: "Daily executive brief",
    iconProviderId: "gmail",
    description: "Every morning, summarize unread Gmail and calendar events into a short brief.",
    prompt: "Summarize my unread emails from @Gmail and today's events from @Google Calendar into a concise executive brief, and save it as a local markdown file.",
    suggestedTrigger: cron("0 8 * * *"),
    suggestedConnectionIds: ["gmail", "google-calendar"],
    verification: [check("Brief file exists", "file_exists"), check("Brief was read back", "file_read_back")],
  },
  {
    id: "weekly-marketing-report",
    name: "Weekly marketing report",
    iconProviderId: "google-ads",
    description: "Every Friday, pull ads, analytics and search figures into one weekly report.",
    prompt: "Collect last week's campaign results from @Google Ads, traffic from @GA4 and search performance from @Search Console, and write a weekly marketing report as a Google Doc.",
    suggestedTrigger: cron("0 9 * * 5"),
    suggestedConnectionIds: ["google-ads", "ga4", "search-console"],
    verification: [check("Doc exists and can be read", "doc_read_back")],
  },
  {
    id: "invoice-folder",
    name: "Invoice folder processor",
    iconProviderId: "google-sheets",
    description: "When a PDF invoice lands in a folder, extract its fields into a sheet.",
    prompt: "When a new invoice PDF arrives in the watched folder, extract vendor, invoice number, dates and amounts, and append them as one row to my @Google Sheets invoice sheet. Ask before changing any existing row.",
    suggestedTrigger: { kind: "folder_watch", path: "", pattern: "*.pdf" },
    suggestedConnectionIds: ["google-sheets"],
    verification: [check("Sheet values were read back", "sheet_values_match")],
  },
  {
    id: "github-triage",
    name: "GitHub issue triage",
    iconProviderId: "github",
    description: "Every morning, sort new GitHub issues by urgency into a triage summary.",
    prompt: "Read the new and updated issues in my @GitHub repositories, group them by urgency and area, and save a triage summary as a local markdown file. Ask before labelling or commenting on any issue.",
    suggestedTrigger: cron("0 9 * * *"),
    suggestedConnectionIds: ["github"],
    verification: [check("Triage summary file exists", "file_exists"), check("Summary was read back", "file_read_back")],
  },
  {
    id: "meta-spend",
    name: "Meta Ads spend monitor",
    iconProviderId: "meta-ads",
    description: "Every evening, check Meta Ads spend against budget and flag overspend.",
    prompt: "Check today's spend of my @Meta Ads campaigns against their budgets, flag campaigns that overspend or underdeliver, and save a short report as a local file.",
    suggestedTrigger: cron("0 18 * * *"),
    suggestedConnectionIds: ["meta-ads"],
    verification: [check("Report file exists", "file_exists")],
  },
  {
    id: "social-ideas",
    name: "Social post idea generator",
    iconProviderId: "twitter",
    description: "Every Monday, draft a list of post ideas from recent activity on X.",
    prompt: "Look at my recent posts and mentions on @X and draft ten post ideas for this week into a local file. Do not publish anything; ask first if a post should go out.",
    suggestedTrigger: cron("0 9 * * 1"),
    suggestedConnectionIds: ["twitter"],
    verification: [check("Ideas file exists", "file_exists")],
  },
  {
    id: "lead-research",
    name: "New lead research",
    iconProviderId: "hubspot",
    description: "Research a new lead and enrich its HubSpot record.",
    prompt: "Research the newest lead in @HubSpot from public sources and prepare a short company profile for its record. Ask before updating the HubSpot record.",
    suggestedTrigger: { kind: "manual" },
    suggestedConnectionIds: ["hubspot"],
    verification: [check("Connection call succeeded", "connection_read_back")],
  },
  {
    id: "sheet-cleanup",
    name: "Google Sheet cleanup",
    iconProviderId: "google-sheets",
    description: "Find duplicates, blanks and broken values in a sheet and fix them.",
    prompt: "Check my @Google Sheets sheet for duplicate rows, empty required cells and invalid dates, and prepare the narrowest fix. Ask before writing any change to the sheet.",
    suggestedTrigger: { kind: "manual" },
    suggestedConnectionIds: ["google-sheets"],
    verification: [check("Sheet values were read back", "sheet_values_match")],
  },
  {
    id: "competitor-monitor",
    name: "Competitor monitoring",
    iconProviderId: "github",
    description: "Every Monday, summarize what competitors shipped and announced.",
    prompt: "Check the public websites, changelogs and repositories of my competitors for what they shipped or announced last week, and save a comparison report as a local markdown file.",
    suggestedTrigger: cron("0 9 * * 1"),
    suggestedConnectionIds: [],
    verification: [check("Report file exists", "file_exists"), check("Report was read back", "file_read_back")],
  },
  {
    id: "meeting-prep",
    name: "Meeting prep",
    iconProviderId: "google-calendar",
    description: "Every morning, prepare a brief for each of today's meetings.",
    prompt: "For each of today's meetings in @Google Calendar, prepare a brief with the attendees, the purpose and open questions, and save it as a local markdown file.",
    suggestedTrigger: cron("0 7 * * *"),
    suggestedConnectionIds: ["google-calendar"],
    verification: [check("Prep brief file exists", "file_exists")],
  },
  {
    id: "daily-calendar-summary",
    name: "Daily calendar summary",
    iconProviderId: "google-workspace",
    description: "Every morning, list today's events with gaps and overlaps.",
    prompt: "Read today's events from @Google Workspace calendar and summarize them in order, with overlaps, tight gaps and missing preparation.",
    suggestedTrigger: cron("0 8 * * *"),
    suggestedConnectionIds: ["google-workspace"],
    verification: [check("Calendar events were read", "connection_read_back")],
  },
  {
    id: "weekly-calendar-summary",
    name: "Weekly calendar summary",
    iconProviderId: "google-workspace",
    description: "Every Friday afternoon, review this week's meetings and next week's schedule.",
    prompt: "Read this week's and next week's events from @Google Workspace calendar, summarize where the time went and what is coming, and flag overloaded days.",
    suggestedTrigger: cron("0 16 * * 5"),
    suggestedConnectionIds: ["google-workspace"],
    verification: [check("Calendar events were read", "connection_read_back")],
  },
  {
    id: "calendar-meeting-watch",
    name: "Calendar meeting watch",
    iconProviderId: "google-workspace",
    description: "When a meeting, demo or call is added to the calendar, prepare for it.",
    prompt: "When a meeting, demo or call appears in my @Google Workspace calendar, read the event and prepare a short brief about the attendees and the agenda.",
    suggestedTrigger: { kind: "connection_event", providerId: "google-workspace", eventType: "calendar_watch", filter: { keywords: ["meeting", "demo", "call"] } },
    suggestedConnectionIds: ["google-workspace"],
    verification: [check("Calendar event was read", "connection_read_back")],
  },
];

/** The editor's starting values; a Google alias counts as connected when Google Workspace is. */
export function templateEditorInput(template: AutomationTemplate, ctx: { userId: string }): TemplateEditorInput {
  const entries = listConnectorHubEntries({ ...DEFAULT_CONNECTION_CONTEXT, userId: ctx.userId });
  const byId = new Map(entries.map((e) => [e.id, e]));
  const references = template.suggestedConnectionIds.map((id) => {
    const named = byId.get(id);
    const live = named ?? byId.get(normalizeProviderId(id));
    return mentionReference({
      kind: "connection",
      refId: id,
      label: named?.name ?? id,
      detail: "",
      available: live ? isUsableRuntimeState(live.runtime) : false,
      metadata: {},
    });
  });
  return {
    name: template.name,
    prompt: template.prompt,
    references,
    trigger: structuredClone(template.suggestedTrigger),
    verification: template.verification.map((v) => ({ ...v })),
  };
}
