// varnok X API stand-in:
//   start    runs until interrupted; adds a demo user and prints {url, appBearer, userToken, settings}
import { startXStandin } from "./index.ts";

const [command] = process.argv.slice(2);
if (command !== "start") {
  console.error("usage: x/cli.ts start");
  process.exit(2);
}
const standin = await startXStandin();
const { user, token } = standin.addUser({ username: "varnokdemo", name: "Varnok Demo", description: "Demo account of the local X stand-in." });
standin.addPost({ text: "Hello from the local X stand-in.", author_id: user.id });
console.log(JSON.stringify({ url: standin.url, appBearer: standin.appBearer, userToken: token, settings: { VARNOK_X_API_BASE: standin.url, X_APP_BEARER: standin.appBearer } }));
const stop = () => void standin.stop().finally(() => process.exit(0));
process.on("SIGINT", stop);
process.on("SIGTERM", stop);
