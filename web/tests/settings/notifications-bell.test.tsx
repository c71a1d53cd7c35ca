// The bell: badge, answers to invitations and transfers, mark all read, and relative times.
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { formatRelativeTime, type CloudNotification } from "../../src/notifications/cloud-notifications";
import { NotificationsBell, notificationsApiFor, type NotificationsApi } from "../../src/notifications/NotificationsBell";
import { createNotification } from "../../src/agent/core/approvals";
import { MemoryCoworkerBackend, setCoworkerBackend } from "../../src/data/collections";

afterEach(cleanup);
// The panel's texts follow the Language setting; these cases read the English ones.
beforeEach(() => localStorage.setItem("varnok_language", "en"));
afterEach(() => localStorage.clear());

function note(id: string, fields: Partial<CloudNotification> = {}): CloudNotification {
  return { id, userId: "u", type: "info", title: `Title ${id}`, body: "", payload: {}, readAt: null, createdAt: new Date().toISOString(), ...fields };
}

/** A back end in memory: answers change the list the way the cloud does. */
function fakeApi(initial: CloudNotification[], fail: Partial<Record<keyof NotificationsApi, string>> = {}) {
  let rows = initial.map((n) => ({ ...n }));
  const calls: [string, unknown][] = [];
  const step = (name: keyof NotificationsApi, arg?: unknown) => {
    calls.push([name, arg]);
    if (fail[name]) throw new Error(fail[name]);
  };
  const api: NotificationsApi = {
    list: async () => (step("list"), rows.map((n) => ({ ...n }))),
    markRead: async (id) => {
      step("markRead", id);
      rows = rows.map((n) => (n.id === id ? { ...n, readAt: new Date().toISOString() } : n));
    },
    markAllRead: async () => {
      step("markAllRead");
      rows = rows.map((n) => ({ ...n, readAt: n.readAt ?? new Date().toISOString() }));
    },
    acceptInvitation: async (id) => step("acceptInvitation", id),
    declineInvitation: async (id) => step("declineInvitation", id),
    acceptTransfer: async (id) => step("acceptTransfer", id),
    declineTransfer: async (id) => step("declineTransfer", id),
  };
  return { api, calls };
}

async function openBell() {
  fireEvent.click(screen.getByRole("button", { name: "Notifications" }));
  await screen.findByRole("dialog", { name: "Notifications" });
}

describe("formatRelativeTime", () => {
  const now = Date.parse("2026-03-10T12:00:00.000Z");
  const ago = (ms: number) => new Date(now - ms).toISOString();
  it.each([
    [30_000, "just now", "az imént"],
    [5 * 60_000, "5m ago", "5 perce"],
    [59 * 60_000 + 40_000, "1h ago", "1 órája"],
    [23 * 3_600_000, "23h ago", "23 órája"],
    [3 * 86_400_000, "3d ago", "3 napja"],
  ])("%d ms ago reads %s, in Hungarian %s", (ms, english, hungarian) => {
    expect(formatRelativeTime(ago(ms), now)).toBe(english);
    expect(formatRelativeTime(ago(ms), now, "hu")).toBe(hungarian);
  });

  it("shows the date once the rounded days reach 7", () => {
    const then = ago(6 * 86_400_000 + 13 * 3_600_000);
    expect(formatRelativeTime(then, now)).toBe(new Date(then).toLocaleDateString());
  });
});

describe("NotificationsBell", () => {
  it.each([
    [10, "9+"],
    [9, "9"],
  ])("shows %d unread as %s", async (count, badge) => {
    const { api } = fakeApi([...Array.from({ length: count }, (_, i) => note(`n${i}`)), note("read", { readAt: "2026-01-01T00:00:00.000Z" })]);
    render(<NotificationsBell api={api} />);
    expect(await screen.findByTestId("notifications-badge")).toHaveProperty("textContent", badge);
  });

  it("shows no badge and the caught-up text when nothing is there", async () => {
    const { api, calls } = fakeApi([]);
    render(<NotificationsBell api={api} />);
    await waitFor(() => expect(calls.length).toBeGreaterThan(0));
    expect(screen.queryByTestId("notifications-badge")).toBeNull();
    await openBell();
    screen.getByText("You're all caught up.");
  });

  it("accepting a transfer refreshes the projects, activates its project and marks the entry read", async () => {
    const { api, calls } = fakeApi([note("t1", { type: "project_ownership_transfer_received", payload: { request_id: "r-9", project_id: "p-7" } })]);
    const order: string[] = [];
    const onProjectsChanged = vi.fn(() => void order.push("refresh"));
    const onActivateProject = vi.fn((id: string) => void order.push(`activate:${id}`));
    render(<NotificationsBell api={api} onProjectsChanged={onProjectsChanged} onActivateProject={onActivateProject} />);
    await openBell();
    fireEvent.click(await screen.findByRole("button", { name: "Accept ownership" }));
    await waitFor(() => expect(screen.queryByRole("button", { name: "Accept ownership" })).toBeNull());
    expect(calls.filter(([n]) => n !== "list")).toEqual([
      ["acceptTransfer", "r-9"],
      ["markRead", "t1"],
    ]);
    expect(order).toEqual(["refresh", "activate:p-7"]);
  });

  it("shows a refused invitation's message and keeps it unread with its buttons", async () => {
    const { api, calls } = fakeApi([note("i1", { type: "project_invitation_received", payload: {} })], { acceptInvitation: "This invitation is no longer available." });
    render(<NotificationsBell api={api} />);
    await openBell();
    fireEvent.click(await screen.findByRole("button", { name: "Accept" }));
    expect((await screen.findByRole("alert")).textContent).toBe("This invitation is no longer available.");
    expect(calls.find(([n]) => n === "acceptInvitation")).toEqual(["acceptInvitation", ""]);
    expect(calls.some(([n]) => n === "markRead")).toBe(false);
    expect((screen.getByRole("button", { name: "Accept" }) as HTMLButtonElement).disabled).toBe(false);
    expect(screen.getByTestId("notifications-badge").textContent).toBe("1");
  });

  it("Mark all read removes the answer buttons and the link", async () => {
    const { api } = fakeApi([note("i1", { type: "project_invitation_received", payload: { invitation_id: "inv-1" } }), note("plain")]);
    render(<NotificationsBell api={api} />);
    await openBell();
    await screen.findByRole("button", { name: "Accept" });
    fireEvent.click(screen.getByRole("button", { name: "Mark all read" }));
    await waitFor(() => expect(screen.queryByRole("button", { name: "Accept" })).toBeNull());
    expect(screen.queryByRole("button", { name: "Decline" })).toBeNull();
    expect(screen.queryByText("Mark all read")).toBeNull();
    expect(screen.queryByTestId("notifications-badge")).toBeNull();
  });

  it("pressing an unread informational entry marks it read; an actionable one is left alone", async () => {
    const { api, calls } = fakeApi([note("plain"), note("i1", { type: "project_invitation_received", payload: { invitation_id: "inv-1" } })]);
    render(<NotificationsBell api={api} />);
    await openBell();
    fireEvent.click(await screen.findByText("Title i1"));
    fireEvent.click(screen.getByText("Title plain"));
    await waitFor(() => expect(screen.getByTestId("notifications-badge").textContent).toBe("1"));
    expect(calls.filter(([n]) => n === "markRead")).toEqual([["markRead", "plain"]]);
  });

  it.each([
    { name: "beside the cloud ones", cloudFails: false },
    { name: "when the cloud list cannot be read", cloudFails: true },
  ])("shows the user's own failed automation runs $name, and marks them read", async ({ cloudFails }) => {
    setCoworkerBackend(new MemoryCoworkerBackend());
    await createNotification({ userId: "u1", kind: "automation_failed", title: "Automation failed: Daily brief", body: "setup failed", createdAt: "2026-03-10T10:00:00.000Z" });
    await createNotification({ userId: "other", kind: "automation_failed", title: "Automation failed: Not mine", body: "", createdAt: "2026-03-10T10:00:00.000Z" });
    const cloud = fakeApi([note("c1", { createdAt: "2026-03-10T09:00:00.000Z" })], cloudFails ? { list: "offline" } : {});
    render(<NotificationsBell api={notificationsApiFor("u1", cloud.api)} />);
    await openBell();
    const titles = async () => (await screen.findAllByTestId("notification")).map((e) => e.querySelector(".notif-title")?.textContent);
    expect(await titles()).toEqual(cloudFails ? ["Automation failed: Daily brief"] : ["Automation failed: Daily brief", "Title c1"]);
    fireEvent.click(screen.getByText("Automation failed: Daily brief"));
    await waitFor(() => expect(screen.queryByTestId("notifications-badge")?.textContent ?? null).toBe(cloudFails ? null : "1"));
    expect(cloud.calls.filter(([n]) => n === "markRead")).toEqual([]);
  });

  it("polls every 20 seconds and stops when it goes away", async () => {
    vi.useFakeTimers();
    try {
      const { api, calls } = fakeApi([]);
      const view = render(<NotificationsBell api={api} />);
      const lists = () => calls.filter(([n]) => n === "list").length;
      expect(lists()).toBe(1);
      await act(async () => void vi.advanceTimersByTime(20_000));
      expect(lists()).toBe(2);
      view.unmount();
      await act(async () => void vi.advanceTimersByTime(60_000));
      expect(lists()).toBe(2);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("the app's own notifications as sentences", () => {
  const raw = 'Model call failed: OpenRouter error 500: {"error":{"message":"upstream exploded while generating","code":500}}';
  const failed = (metadata: Record<string, unknown>, body = raw): CloudNotification =>
    note("note-1-abc", { type: "task_failed", title: "Feladat sikertelen", body, payload: metadata });
  it.each([
    {
      name: "an automation's run, English",
      lang: "en",
      n: failed({ automationId: "a1", automationName: "Daily sales digest", task: "Summarise yesterday's sales" }),
      title: "Automation failed: Daily sales digest",
      body: "The automation “Daily sales digest” failed. The AI service had a problem on its side and could not answer. It said: “upstream exploded while generating”. Try again in a minute.",
    },
    {
      name: "an automation's run, Hungarian",
      lang: "hu",
      n: failed({ automationId: "a1", automationName: "Napi összesítő" }),
      title: "Sikertelen automatizálás: Napi összesítő",
      body: "A(z) „Napi összesítő” automatizálás nem sikerült. Az AI-szolgáltatás hibát jelzett a saját oldalán, és nem tudott válaszolni. Üzenet: „upstream exploded while generating”. Próbáld újra egy perc múlva.",
    },
    {
      name: "an automation's setup, English",
      lang: "en",
      n: failed({ automationName: "Invoice filing", automationPhase: "setup" }, "Interrupted: the application stopped while this task was running."),
      title: "Setup failed: Invoice filing",
      body: "The setup of “Invoice filing” failed. Interrupted: the application stopped while this task was running.",
    },
    {
      name: "a task without an automation, named by its first line",
      lang: "en",
      n: failed({ task: "Write the weekly report\nwith all the details the team asked for" }),
      title: "Task failed",
      body: "The task “Write the weekly report” failed. The AI service had a problem on its side and could not answer. It said: “upstream exploded while generating”. Try again in a minute.",
    },
    {
      name: "a record made before names were kept",
      lang: "hu",
      n: failed({}),
      title: "Feladat sikertelen",
      body: "Egy feladat nem sikerült. Az AI-szolgáltatás hibát jelzett a saját oldalán, és nem tudott válaszolni. Üzenet: „upstream exploded while generating”. Próbáld újra egy perc múlva.",
    },
  ] as const)("$name", async (c) => {
    localStorage.setItem("varnok_language", c.lang);
    const { api } = fakeApi([c.n]);
    render(<NotificationsBell api={api} />);
    fireEvent.click(screen.getByRole("button", { name: c.lang === "en" ? "Notifications" : "Értesítések" }));
    const entry = await screen.findByTestId("notification");
    expect(entry.querySelector(".notif-title")?.textContent).toBe(c.title);
    expect(entry.querySelector(".notif-body")?.textContent).toBe(c.body);
    expect(entry.textContent).not.toMatch(/[{}]|error 500|OpenRouter/);
    // its time too is in the panel's language
    expect(entry.querySelector(".notif-time")?.textContent).not.toMatch(c.lang === "hu" ? /ago|just now/ : /perce|órája|napja|imént/);
  });

  it("shortens a long reason", async () => {
    const long = `Read failed: ${"the file was not where it was expected to be, ".repeat(10)}`;
    const { api } = fakeApi([failed({ automationName: "Filing" }, long)]);
    render(<NotificationsBell api={api} />);
    await openBell();
    const body = (await screen.findByTestId("notification")).querySelector(".notif-body")!.textContent!;
    expect(body.length).toBeLessThanOrEqual(240);
    expect(body.endsWith("…")).toBe(true);
    expect(body.startsWith("The automation “Filing” failed. Read failed: the file")).toBe(true);
  });

  it("leaves a cloud notification's own words alone", async () => {
    const { api } = fakeApi([note("5b1c1f0e-1111-4222-8333-944455556666", { title: "Invited to Marketing", body: "Anna invited you" })]);
    render(<NotificationsBell api={api} />);
    await openBell();
    expect((await screen.findByTestId("notification")).textContent).toContain("Invited to Marketing");
  });
});

describe("Esc on the panel", () => {
  it("closes it from anywhere and gives the bell the focus back", async () => {
    const { api } = fakeApi([note("n1")]);
    render(<NotificationsBell api={api} />);
    await openBell();
    fireEvent.keyDown(document.body, { key: "Escape" });
    expect(screen.queryByRole("dialog", { name: "Notifications" })).toBeNull();
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Notifications" }));
  });
});
