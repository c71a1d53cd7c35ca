import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";

import { MemoryCoworkerBackend, setCoworkerBackend } from "../../src/data/collections";
import { EmailPage, REPLY_DRAFT_ID_UNKNOWN, REPLY_SEND_DECLINED, emailConnectErrorText } from "../../src/email/page/EmailPage";
import { fakeGmail, ok, type Handler } from "./fake-gmail";

beforeEach(() => setCoworkerBackend(new MemoryCoworkerBackend()));
afterEach(cleanup);

const INBOX = [
  { id: "m1", from: '"Kiss Anna" <anna@example.test>', subject: "Számla március", snippet: "Csatolva a számla." },
  { id: "m2", from: "bob@example.test", subject: "", snippet: "Hírlevél kivonat" },
];

function mailbox(extra: Record<string, Handler> = {}) {
  return fakeGmail({
    "google.gmail.search": () => ok({ messages: INBOX }),
    "google.gmail.list_labels": () =>
      ok({
        labels: [
          { id: "INBOX", name: "INBOX", type: "system" },
          { id: "Label_1", name: "My Label", type: "user" },
          { id: "Label_2", name: "Ügyfél", type: "user" },
        ],
      }),
    "google.gmail.read_thread": (args) => ok({ messages: [{ id: args.messageId, from: '"Kiss Anna" <anna@example.test>', date: "Tue, 10 Mar 2026 09:00", subject: "Számla március", body: "Kérem a visszaigazolást." }] }),
    ...extra,
  });
}

async function openFirstMail() {
  fireEvent.click(await screen.findByText("Számla március"));
  return screen.findByRole("region", { name: "Szál" });
}

describe("the Email page", () => {
  it("searches the inbox on open, and a label button quotes a name with a blank", async () => {
    const gmail = mailbox();
    render(<EmailPage userId="u1" registry={gmail.registry} complete={async () => "[]"} />);
    expect(await screen.findByText("Kiss Anna")).toBeTruthy();
    expect(screen.getByText("(tárgy nélkül)")).toBeTruthy();
    expect(gmail.calls[0]).toEqual({ tool: "google.gmail.search", args: { query: "in:inbox", max_results: 30 } });
    fireEvent.click(await screen.findByRole("button", { name: "🏷 My Label" }));
    await waitFor(() => expect(gmail.calls.at(-1)).toEqual({ tool: "google.gmail.search", args: { query: 'label:"My Label"', max_results: 30 } }));
    expect(screen.queryByRole("button", { name: "🏷 INBOX" })).toBeNull();
    expect(screen.getByRole("button", { name: "🏷 My Label" }).getAttribute("aria-pressed")).toBe("true");
    fireEvent.click(screen.getByRole("button", { name: "Olvasatlan" }));
    await waitFor(() => expect(gmail.calls.at(-1)?.args.query).toBe("is:unread"));
    expect(screen.getByRole("button", { name: "🏷 My Label" }).getAttribute("aria-pressed")).toBe("false");
  });

  it("a failed search shows the tool's error and empties the list", async () => {
    let fail = false;
    const gmail = mailbox({ "google.gmail.search": () => (fail ? { success: false, output: "", error: "rate_limited: try later" } : ok({ messages: INBOX })) });
    render(<EmailPage userId="u1" registry={gmail.registry} />);
    await screen.findByText("Kiss Anna");
    fail = true;
    fireEvent.click(screen.getByRole("button", { name: "Frissítés" }));
    expect(await screen.findByText("rate_limited: try later")).toBeTruthy();
    expect(screen.queryByText("Kiss Anna")).toBeNull();
    expect(screen.getByText("Nincs találat ehhez a kereséshez.")).toBeTruthy();
  });

  it("sends a reply through the draft it just made, after the user approves", async () => {
    const gmail = mailbox({
      "google.gmail.create_reply_draft": () => ok({ draftId: "r-42" }),
      "google.gmail.send": () => ok({ messageId: "sent-1" }),
    });
    render(<EmailPage userId="u1" registry={gmail.registry} />);
    const thread = await openFirstMail();
    await within(thread).findByText("Kérem a visszaigazolást.");
    fireEvent.change(within(thread).getByPlaceholderText("Válasz írása… (Markdown támogatott)"), { target: { value: "**Köszönöm**, megkaptam." } });
    fireEvent.click(within(thread).getByRole("button", { name: "Válasz küldése" }));
    const approval = await screen.findByTestId("email-reply-approval");
    expect(approval.textContent).toContain("Címzett: \"Kiss Anna\" <anna@example.test>");
    expect(gmail.toolsCalled()).not.toContain("google.gmail.send");
    fireEvent.click(within(approval).getByRole("button", { name: "Jóváhagyás" }));
    expect(await within(thread).findByText("✓ Válasz elküldve.")).toBeTruthy();
    const tail = gmail.calls.slice(-2);
    expect(tail).toEqual([
      { tool: "google.gmail.create_reply_draft", args: { messageId: "m1", body: "**Köszönöm**, megkaptam." } },
      { tool: "google.gmail.send", args: { draftId: "r-42" } },
    ]);
    expect((within(thread).getByPlaceholderText("Válasz írása… (Markdown támogatott)") as HTMLTextAreaElement).value).toBe("");
  });

  it.each([
    ["a draft without an id", ok({}), undefined, REPLY_DRAFT_ID_UNKNOWN],
    ["a failed draft", { success: false, output: "", error: "thread_not_found" }, undefined, "thread_not_found"],
    ["a declined send", ok({ draftId: "r-1" }), "Mégse", REPLY_SEND_DECLINED],
  ] as const)("%s sends nothing", async (_name, draftAnswer, click, text) => {
    const gmail = mailbox({ "google.gmail.create_reply_draft": () => draftAnswer, "google.gmail.send": () => ok() });
    render(<EmailPage userId="u1" registry={gmail.registry} />);
    const thread = await openFirstMail();
    fireEvent.change(within(thread).getByPlaceholderText("Válasz írása… (Markdown támogatott)"), { target: { value: "Rendben." } });
    fireEvent.click(within(thread).getByRole("button", { name: "Válasz küldése" }));
    if (click) fireEvent.click(within(await screen.findByTestId("email-reply-approval")).getByRole("button", { name: click }));
    expect(await within(thread).findByText(text)).toBeTruthy();
    expect(gmail.toolsCalled()).not.toContain("google.gmail.send");
  });

  it("archiving removes the message from the list and closes its thread", async () => {
    const gmail = mailbox({ "google.gmail.modify_labels": () => ok() });
    render(<EmailPage userId="u1" registry={gmail.registry} />);
    const thread = await openFirstMail();
    fireEvent.click(within(thread).getByRole("button", { name: "Archiválás" }));
    await waitFor(() => expect(screen.queryByRole("region", { name: "Szál" })).toBeNull());
    expect(screen.queryByText("Kiss Anna")).toBeNull();
    expect(gmail.calls.at(-1)).toEqual({ tool: "google.gmail.modify_labels", args: { messageIds: ["m1"], removeLabelIds: ["INBOX"] } });
  });

  it("shows the triage with priority dots and applies its labels", async () => {
    const gmail = mailbox({
      "google.gmail.create_label": () => ok({ id: "Label_7" }),
      "google.gmail.modify_labels": () => ok(),
    });
    const answer = '```json\n[{"index":1,"category":"Hírlevél","priority":"alacsony","summary":"Heti hírlevél.","suggestedLabel":"Hírlevél"},{"index":0,"category":"Számla","priority":"Sürgős","summary":"Márciusi számla.","suggestedLabel":"Számla"}]\n```';
    render(<EmailPage userId="u1" registry={gmail.registry} complete={async () => answer} />);
    await screen.findByText("Kiss Anna");
    fireEvent.click(screen.getByRole("button", { name: "AI rendezés" }));
    const card = await screen.findByRole("region", { name: "AI rendezés" });
    expect(await within(card).findByText("2 levél elemezve. Nézd át, majd alkalmazd a javasolt címkéket.")).toBeTruthy();
    expect([...card.querySelectorAll("li")].map((li) => [li.dataset.priority, li.textContent])).toEqual([
      ["high", "Számla március🏷 Számla"],
      ["low", "(tárgy nélkül)🏷 Hírlevél"],
    ]);
    expect(screen.getByText("Márciusi számla.")).toBeTruthy();
    fireEvent.click(within(card).getByRole("button", { name: "Javasolt címkék alkalmazása" }));
    expect(await within(card).findByText("2 levél címkézve.")).toBeTruthy();
  });

  it("a failing triage model shows its error and keeps the snippets", async () => {
    const gmail = mailbox();
    render(<EmailPage userId="u1" registry={gmail.registry} complete={async () => Promise.reject(new Error("model down"))} />);
    await screen.findByText("Kiss Anna");
    fireEvent.click(screen.getByRole("button", { name: "AI rendezés" }));
    const card = await screen.findByRole("region", { name: "AI rendezés" });
    expect(await within(card).findByText("triage_model_failed: model down")).toBeTruthy();
    expect(within(card).getAllByText("🏷 Egyéb", { exact: false })).toHaveLength(2);
    expect(screen.getByText("Csatolva a számla.")).toBeTruthy();
  });
});

describe("connecting and new mail", () => {
  it.each([
    ["oauth_loopback_unavailable: no port", "A csatlakozás a Varnok asztali appot igényli."],
    ["oauth_cancelled", "A bejelentkezés megszakadt vagy lejárt."],
    ["developer_setup_missing: google-workspace", "A Google OAuth alkalmazás nincs beállítva (hiányzó Client ID)."],
    ["token endpoint 500", "A csatlakozás nem sikerült: token endpoint 500"],
  ])("%s → %s", (message, text) => {
    expect(emailConnectErrorText(message)).toBe(text);
  });

  it("without a Gmail connection offers to connect and reads nothing", () => {
    render(<EmailPage userId="u1" />);
    expect(screen.getByRole("button", { name: "Gmail csatlakoztatása" })).toBeTruthy();
    expect(screen.getByText("Kösd be a Gmail-fiókodat a levelek kereséséhez, olvasásához és küldéséhez.")).toBeTruthy();
    expect(screen.queryByPlaceholderText("Gmail keresés (pl. from:ügyfél is:unread)…")).toBeNull();
  });

  it("Új email opens an empty local draft card in place of the mailbox, and back returns", async () => {
    const gmail = mailbox();
    render(<EmailPage userId="u1" registry={gmail.registry} />);
    await screen.findByText("Kiss Anna");
    fireEvent.click(screen.getByRole("button", { name: "Új email" }));
    expect(await screen.findByText("Vissza a postafiókhoz")).toBeTruthy();
    expect(screen.queryByText("Kiss Anna")).toBeNull();
    fireEvent.click(screen.getByText("Vissza a postafiókhoz"));
    expect(await screen.findByText("Kiss Anna")).toBeTruthy();
  });
});
