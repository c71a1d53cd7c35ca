// OpenID user information of the signed-in account (/oauth2/v3/userinfo).
import type { StandinReply, StandinRequest } from "./http.js";

export interface AccountState {
  email: string;
  name: string;
}

export function handleUserinfo(req: StandinRequest, account: AccountState): StandinReply | null {
  if (req.path !== "/oauth2/v3/userinfo" || req.method !== "GET") return null;
  return { status: 200, body: { sub: "100000000000000000001", email: account.email, email_verified: true, name: account.name } };
}
