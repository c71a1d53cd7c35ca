/** Whether the signed-in caller is an administrator, as the back end's role procedure answers it. */
import type { SupabaseClient } from "@supabase/supabase-js";
import { getCloudClient } from "../frame/cloud";

type ClientSource = () => SupabaseClient | null | undefined;

function frameClient(): SupabaseClient | null {
  try {
    return getCloudClient();
  } catch {
    return null;
  }
}

let clientSource: ClientSource = frameClient;

/** Tests point this at a client signed in to a local back end; null restores the frame's client. */
export function setAdminCheckClient(source: ClientSource | null): void {
  clientSource = source ?? frameClient;
}

/** True only when the back end says so; no client, an error or any other answer is false. */
export async function isAdminInBackend(): Promise<boolean> {
  const client = clientSource();
  if (!client) return false;
  try {
    const { data, error } = await client.rpc("is_admin");
    return !error && data === true;
  } catch {
    return false;
  }
}
