/** Whether the signed-in caller is an administrator, as the back end's role procedure answers it. */
import type { SupabaseClient } from "@supabase/supabase-js";
import { checkIsAdmin } from "../frame/admin";
import { cloudClientOrNull } from "../frame/cloud";

type ClientSource = () => SupabaseClient | null | undefined;

let clientSource: ClientSource = cloudClientOrNull;

/** Tests point this at a client signed in to a local back end; null restores the frame's client. */
export function setAdminCheckClient(source: ClientSource | null): void {
  clientSource = source ?? cloudClientOrNull;
}

/** True only when the back end says so; no client, an error or any other answer is false. */
export function isAdminInBackend(): Promise<boolean> {
  return checkIsAdmin(clientSource() ?? null);
}
