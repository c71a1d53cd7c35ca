// Edge-function entry on the hosted back end.
import { createProxyHandler } from "./handler.ts";

declare const Deno: {
  env: { get(name: string): string | undefined };
  serve(handler: (req: Request) => Promise<Response>): unknown;
};

const projectUrl = Deno.env.get("SUPABASE_URL") ?? "";

Deno.serve(
  createProxyHandler({
    upstreamUrl: Deno.env.get("OPENROUTER_URL") ?? "https://openrouter.ai/api/v1/chat/completions",
    upstreamKey: Deno.env.get("OPENROUTER_API_KEY") ?? "",
    authUrl: `${projectUrl}/auth/v1`,
    anonKey: Deno.env.get("SUPABASE_ANON_KEY") ?? "",
  }),
);
