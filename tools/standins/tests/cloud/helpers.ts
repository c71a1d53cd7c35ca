import { createClient, type SupabaseClient } from "@supabase/supabase-js";
import ws from "ws";
import type { LocalBackend } from "../../cloud/index.ts";

export function client(backend: LocalBackend): SupabaseClient {
  return createClient(backend.url, backend.anonKey, {
    auth: { persistSession: false, autoRefreshToken: false, detectSessionInUrl: false },
    // Node 20 has no WebSocket of its own; the realtime part of the client wants one even when unused.
    realtime: { transport: ws as never },
  });
}

export async function signedIn(backend: LocalBackend, email: string, password: string): Promise<{ db: SupabaseClient; id: string; token: string }> {
  const db = client(backend);
  const { data, error } = await db.auth.signInWithPassword({ email, password });
  if (error || !data.session) throw new Error(`sign-in of ${email} failed: ${error?.message}`);
  return { db, id: data.user.id, token: data.session.access_token };
}
