// varnok OAuth stand-in:
//   start    runs until interrupted; prints {issuerUrl, extrasUrl, settings} (the app settings that point
//            every OAuth provider here, with stand-in client ids)
//   --access-token SLUG=TOKEN   issue TOKEN to every client of provider SLUG (github, notion, ...), the
//            token its service stand-in accepts
import { startOAuthStandin } from "./index.ts";

const [command, ...rest] = process.argv.slice(2);
const accessTokens: Record<string, string> = {};
for (let i = 0; i < rest.length; i++) {
  const pair = rest[i] === "--access-token" ? rest[++i] : undefined;
  const eq = pair?.indexOf("=") ?? -1;
  if (!pair || eq < 1) {
    console.error("usage: oauth/cli.ts start [--access-token SLUG=TOKEN]...");
    process.exit(2);
  }
  accessTokens[pair.slice(0, eq)] = pair.slice(eq + 1);
}
if (command !== "start") {
  console.error("usage: oauth/cli.ts start");
  process.exit(2);
}
const standin = await startOAuthStandin({ accessTokens });
console.log(JSON.stringify({ issuerUrl: standin.issuerUrl, extrasUrl: standin.extrasUrl, settings: standin.settings() }));
const stop = () => void standin.stop().finally(() => process.exit(0));
process.on("SIGINT", stop);
process.on("SIGTERM", stop);
