// varnok service stand-ins (GitHub, Notion, HubSpot, WordPress, Billingo, WooCommerce):
//   start    runs until interrupted; prints {settings}: the endpoint settings and the credentials each
//            stand-in accepts, to enter in Connections
import { startServiceStandins } from "./index.js";

const [command] = process.argv.slice(2);
if (command !== "start") {
  console.error("usage: services/cli.ts start");
  process.exit(2);
}
const standins = await startServiceStandins();
const gh = standins.github.addRepo("varnok-demo", "hello-world", "A demo repository");
gh.files.set("README.md", { content: Buffer.from("# hello-world\n"), sha: "93a078d1c3f76aa1ca11def8f882a06df1d4a01b" });
gh.issues.push({ number: 1, title: "First issue", state: "open", comments: [] });
console.log(JSON.stringify({ settings: standins.settings() }));
const stop = () => void standins.stop().finally(() => process.exit(0));
process.on("SIGINT", stop);
process.on("SIGTERM", stop);
process.on("SIGHUP", stop);
