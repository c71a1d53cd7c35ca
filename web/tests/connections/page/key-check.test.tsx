// A key is checked when it is saved, against the stand-ins of the four key-based services: a refused key is not
// kept and the key saved before it stays as it was, an unreachable service leaves the key "not verified", and a
// good key is connected and verified.
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";

import { startBillingoStandin, startHubspotStandin, startWoocommerceStandin, startWordpressStandin } from "../../../../tools/standins/services";
import { freshRun, type Modules } from "../setup";
import { httpRequestHandler } from "../standin-bridge";

let m: Modules;
let dialog: typeof import("../../../src/connections/page/ConnectDialog");
let model: typeof import("../../../src/connections/page/model");

type Stop = () => Promise<unknown>;
const stops: Stop[] = [];
let closedUrl: string;
let forbiddenUrl: string;

/** A service address where nothing listens. */
async function closedAddress(): Promise<string> {
  const probe = createServer();
  await new Promise<void>((done) => probe.listen(0, "127.0.0.1", done));
  const { port } = probe.address() as AddressInfo;
  await new Promise<void>((done) => probe.close(() => done()));
  return `http://127.0.0.1:${port}`;
}

interface Service {
  id: string;
  name: string;
  /** Build settings that point the pack at its stand-in (services whose address is not a typed field). */
  settings: Record<string, string>;
  good: Record<string, string>;
  wrong: Record<string, string>;
  /** The settings and fields of a service that cannot be reached. */
  unreachable: () => { settings: Record<string, string>; fields: Record<string, string> };
}

const services: Record<string, Service> = {};

beforeAll(async () => {
  const [billingo, hubspot, woocommerce, wordpress] = await Promise.all([startBillingoStandin(), startHubspotStandin(), startWoocommerceStandin(), startWordpressStandin()]);
  stops.push(() => billingo.stop(), () => hubspot.stop(), () => woocommerce.stop(), () => wordpress.stop());
  // A Billingo that refuses every key with 403, for the other refusal status.
  const forbidding: Server = createServer((_req, res) => {
    res.writeHead(403, { "content-type": "application/json" });
    res.end(JSON.stringify({ error: { message: "Forbidden." } }));
  });
  await new Promise<void>((done) => forbidding.listen(0, "127.0.0.1", done));
  stops.push(() => new Promise((done) => forbidding.close(done)));
  forbiddenUrl = `http://127.0.0.1:${(forbidding.address() as AddressInfo).port}/v3`;
  closedUrl = await closedAddress();

  const billingoSettings = billingo.settings();
  const woo = woocommerce.settings();
  const wp = wordpress.settings();
  services.billingo = {
    id: "billingo",
    name: "Billingo",
    settings: { VARNOK_BILLINGO_API_URL: billingoSettings.VARNOK_BILLINGO_API_URL! },
    good: { BILLINGO_API_KEY: billingoSettings.BILLINGO_API_KEY! },
    wrong: { BILLINGO_API_KEY: "not-the-key" },
    unreachable: () => ({ settings: { VARNOK_BILLINGO_API_URL: `${closedUrl}/v3` }, fields: { BILLINGO_API_KEY: "any-key" } }),
  };
  services.hubspot = {
    id: "hubspot",
    name: "HubSpot",
    settings: hubspot.settings(),
    good: { HUBSPOT_PRIVATE_APP_TOKEN: hubspot.token },
    wrong: { HUBSPOT_PRIVATE_APP_TOKEN: "pat-na1-not-the-token" },
    unreachable: () => ({ settings: { VARNOK_HUBSPOT_API_URL: closedUrl }, fields: { HUBSPOT_PRIVATE_APP_TOKEN: "pat-na1-any" } }),
  };
  services.woocommerce = {
    id: "woocommerce",
    name: "WooCommerce",
    settings: {},
    good: woo,
    wrong: { ...woo, WOOCOMMERCE_CONSUMER_SECRET: "cs_not_the_secret" },
    unreachable: () => ({ settings: {}, fields: { ...woo, WOOCOMMERCE_STORE_URL: closedUrl } }),
  };
  services.wordpress = {
    id: "wordpress",
    name: "WordPress",
    settings: {},
    good: wp,
    wrong: { ...wp, WORDPRESS_APP_PASSWORD: "xxxx xxxx xxxx xxxx" },
    unreachable: () => ({ settings: {}, fields: { ...wp, WORDPRESS_SITE_URL: closedUrl } }),
  };
});
afterAll(async () => {
  for (const stop of stops) await stop();
});
afterEach(() => {
  cleanup();
  delete window.__VARNOK__;
});

const U = "u1";
const ctx = { userId: U };

async function open(service: Service, settings: Record<string, string>) {
  localStorage.clear();
  // WordPress is reached through the native http_request command, played here for real.
  m = await freshRun({ http_request: httpRequestHandler }, settings);
  const collections = await import("../../../src/data/collections");
  collections.setCoworkerBackend(new collections.MemoryCoworkerBackend());
  dialog = await import("../../../src/connections/page/ConnectDialog");
  model = await import("../../../src/connections/page/model");
  const entry = m.hub.listConnectorHubEntries({ userId: U }).find((e) => e.id === service.id)!;
  render(<dialog.ConnectDialog providerId={service.id} provider={entry} name={service.name} userId={U} isAdmin={false} projectId={null} onClose={() => {}} onSaved={() => {}} />);
}

/** Types the fields and presses Connect; the message line once the check has ended. */
async function connectWith(service: Service, fields: Record<string, string>): Promise<HTMLElement> {
  for (const field of model.credentialFieldsForProvider(service.id)) fireEvent.change(screen.getByLabelText(field.label), { target: { value: fields[field.key] ?? "" } });
  fireEvent.click(screen.getByRole("button", { name: "Connect" }));
  await waitFor(() => expect(screen.getByRole("button", { name: "Connect" })).toBeTruthy(), { timeout: 20_000 });
  return screen.getByRole("status");
}

const storedValues = (service: Service) => m.accounts.readUserCredentials(ctx, service.id, Object.keys(service.good));

describe.each(["billingo", "hubspot", "woocommerce", "wordpress"])("the key check of %s", (id) => {
  it("connects and verifies a good key; a refused key is not kept and the key saved before stays as it was", async () => {
    const service = services[id]!;
    await open(service, service.settings);
    const verified = await connectWith(service, service.good);
    expect(verified.textContent).toMatch(new RegExp(`^Connected and verified: ${service.name} accepted the credentials`));
    expect(verified.classList.contains("failure-note")).toBe(false);
    const [before] = m.accounts.listProviderAccounts(service.id, ctx);
    expect(before).toMatchObject({ status: "connected", lastTestResult: "passed" });
    expect(await storedValues(service)).toEqual(service.good);

    const refused = await connectWith(service, service.wrong);
    expect(refused.textContent).toMatch(new RegExp(`^Not connected: ${service.name} did not accept these credentials, so they were not kept\\..* The credentials saved before stay as they were\\.`));
    // Drawn as the app draws a failure, not in the text colour.
    expect(refused.classList.contains("failure-note")).toBe(true);
    expect(refused.getAttribute("style") ?? "").not.toContain("--text-primary");
    expect(m.accounts.listProviderAccounts(service.id, ctx)).toEqual([before]);
    expect(await storedValues(service)).toEqual(service.good);
    const row = document.querySelector(`.connected-account[data-account="${before!.id}"]`) as HTMLElement;
    expect(row.querySelector(".account-status")!.textContent).not.toContain("not verified");

    // The key that stayed still works.
    fireEvent.click(within(row).getByText("Test"));
    await waitFor(() => expect(screen.getByRole("status").textContent).not.toMatch(/^Not connected/), { timeout: 20_000 });
    expect(screen.getByRole("status").classList.contains("failure-note")).toBe(false);
  }, 60_000);

  it("keeps a key it cannot check, as not verified, when the service cannot be reached", async () => {
    const service = services[id]!;
    const { settings, fields } = service.unreachable();
    await open(service, settings);
    const line = await connectWith(service, fields);
    // In plain words; what the connection said goes under Details.
    expect(line.firstChild!.textContent).toBe(`Saved, not verified: ${service.name} could not be reached.`);
    expect(line.querySelector("details code")!.textContent).not.toBe("");
    const [account] = m.accounts.listProviderAccounts(service.id, ctx);
    expect(account).toMatchObject({ status: "connected" });
    expect(await storedValues(service)).toEqual(fields);
    expect(document.querySelector(`.connected-account[data-account="${account!.id}"] .account-status`)!.textContent).toMatch(/test failed|not verified/);
  }, 60_000);
});

it("a key refused with 403 is not kept either, and a first refused key leaves nothing behind", async () => {
  const service = { ...services.billingo!, settings: { VARNOK_BILLINGO_API_URL: forbiddenUrl } };
  await open(service, service.settings);
  const refused = await connectWith(service, { BILLINGO_API_KEY: "some-key" });
  expect(refused.textContent).toBe("Not connected: Billingo did not accept these credentials, so they were not kept. Check them and connect again.Details" + refused.querySelector("code")!.textContent);
  expect(refused.querySelector("code")!.textContent).toMatch(/403/);
  expect(m.accounts.listProviderAccounts("billingo", ctx)).toEqual([]);
  expect(await m.accounts.readUserCredentials(ctx, "billingo", ["BILLINGO_API_KEY"])).toEqual({});
}, 60_000);
