/** The administrator flag, refreshed from the back end at sign-in; the developer-mode flag. */
import type { SupabaseClient } from "@supabase/supabase-js";
import { cloudClientOrNull, getCloudClient } from "./cloud";

export interface AdminState {
  isAdmin: boolean;
  roles: string[];
}

const ADMIN_KEY = "varnok_admin";
const DEVELOPER_KEY = "developer_mode";

/** The back end's role procedure, asked through `client` (the application's by default); false on any failure. */
export async function checkIsAdmin(client: SupabaseClient | null = cloudClientOrNull()): Promise<boolean> {
  if (!client) return false;
  try {
    const { data, error } = await client.rpc("is_admin");
    return !error && data === true;
  } catch {
    return false;
  }
}

export async function fetchCurrentUserRoles(): Promise<string[]> {
  try {
    const { data, error } = await getCloudClient().rpc("current_user_roles");
    return !error && Array.isArray(data) ? data.map(String) : [];
  } catch {
    return [];
  }
}

export function setAdminFlag(isAdmin: boolean): void {
  try {
    if (isAdmin) localStorage.setItem(ADMIN_KEY, "true");
    else localStorage.removeItem(ADMIN_KEY);
  } catch {
    // storage failures are ignored
  }
}

export function clearAdminFlag(): void {
  setAdminFlag(false);
}

export async function refreshAdminFlag(): Promise<AdminState> {
  let isAdmin = await checkIsAdmin();
  const roles = await fetchCurrentUserRoles();
  if (roles.includes("admin")) isAdmin = true;
  setAdminFlag(isAdmin);
  return { isAdmin, roles };
}

export async function isAdminUser(): Promise<boolean> {
  try {
    return (await refreshAdminFlag()).isAdmin;
  } catch {
    return false;
  }
}

export function isDeveloperMode(isAdmin: boolean): boolean {
  if (!isAdmin) return false;
  try {
    return localStorage.getItem(DEVELOPER_KEY) === "true";
  } catch {
    return false;
  }
}
