// Reads what the stand-ins printed at start (JSON files in the folder given) and writes the app's start
// settings, one JSON object, to standard output. The credentials a user enters in the Connect dialogs
// are not start settings: they are printed to standard error, one line per pack.
import { readFileSync } from "node:fs";
import { join } from "node:path";

const dir = process.argv[2];
const read = (name) => {
  try {
    return JSON.parse(readFileSync(join(dir, `${name}.json`), "utf8"));
  } catch {
    return {};
  }
};
const backend = read("backend");
const services = read("services").settings ?? {};
const x = read("x");
const oauth = read("oauth").settings ?? {};
const mcp = read("mcp");

// Addresses and the stand-in OAuth apps' ids are settings of the application; keys, tokens and passwords
// belong to the user's accounts.
const isAppSetting = (key) => key.startsWith("VARNOK_") || /_CLIENT_(ID|SECRET)$/.test(key) || key === "X_APP_BEARER";
const settings = {};
const credentials = {};
for (const source of [backend.google ?? {}, services, x.settings ?? {}, oauth]) {
  for (const [key, value] of Object.entries(source)) (isAppSetting(key) ? settings : credentials)[key] = String(value);
}

// GitHub, Notion, X and Google connect by OAuth: the local OAuth stand-in signs the user in and issues
// the token each service stand-in accepts.
const packs = [
  ["HubSpot", "HUBSPOT_"],
  ["WordPress", "WORDPRESS_"],
  ["Billingo", "BILLINGO_"],
  ["WooCommerce", "WOOCOMMERCE_"],
];
const say = (line) => process.stderr.write(`run: ${line}\n`);
say("stand-ins for the service packs are running; connect each in Connections with:");
for (const [name, prefix] of packs) {
  const mine = Object.entries(credentials).filter(([key]) => key.startsWith(prefix));
  if (mine.length) say(`  ${name}: ${mine.map(([key, value]) => `${key}=${value}`).join("  ")}`);
}
say(`  GitHub, Notion, X${settings.VARNOK_GOOGLE_API_BASE ? ", Google" : ""}: press Connect; the local OAuth stand-in signs you in (your browser opens its address)`);
if (mcp.url) say(`  MCP: add a server with the address ${mcp.url}`);
process.stdout.write(JSON.stringify(settings));
