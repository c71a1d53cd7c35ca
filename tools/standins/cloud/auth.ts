// The sign-in service: password grant, refresh, current user, sign-out and user creation.
import { randomBytes, randomUUID } from "node:crypto";
import type pg from "pg";
import { ACCESS_TOKEN_SECONDS, TokenSigner, checkPassword, hashPassword, sha256Hex } from "./tokens.ts";

export interface UserRow {
  id: string;
  email: string;
  raw_app_meta_data: Record<string, unknown>;
  raw_user_meta_data: Record<string, unknown>;
  created_at: Date;
  updated_at: Date;
  last_sign_in_at: Date | null;
}

export class AuthError extends Error {
  constructor(
    readonly status: number,
    readonly code: string,
    message: string,
  ) {
    super(message);
  }
}

export interface CreatedUser {
  id: string;
  email: string;
}

function iso(value: Date | null): string | null {
  return value ? value.toISOString() : null;
}

export function userJson(row: UserRow): Record<string, unknown> {
  return {
    id: row.id,
    aud: "authenticated",
    role: "authenticated",
    email: row.email,
    email_confirmed_at: iso(row.created_at),
    phone: "",
    confirmed_at: iso(row.created_at),
    last_sign_in_at: iso(row.last_sign_in_at),
    app_metadata: { provider: "email", providers: ["email"], ...row.raw_app_meta_data },
    user_metadata: row.raw_user_meta_data,
    identities: [],
    created_at: iso(row.created_at),
    updated_at: iso(row.updated_at),
    is_anonymous: false,
  };
}

const USER_COLUMNS = "id, email, raw_app_meta_data, raw_user_meta_data, created_at, updated_at, last_sign_in_at";

export class AuthService {
  constructor(
    private readonly pool: pg.Pool,
    private readonly signer: TokenSigner,
  ) {}

  async createUser(email: string, password: string, options: { admin?: boolean } = {}): Promise<CreatedUser> {
    const address = email.trim().toLowerCase();
    if (!address.includes("@")) throw new AuthError(400, "validation_failed", "Unable to validate email address: invalid format");
    if (password.length < 6) throw new AuthError(422, "weak_password", "Password should be at least 6 characters.");
    const hash = await hashPassword(password);
    const client = await this.pool.connect();
    try {
      await client.query("begin");
      const { rows } = await client.query<{ id: string }>(
        "insert into auth.users (email, encrypted_password) values ($1, $2) returning id",
        [address, hash],
      );
      if (options.admin) {
        await client.query("insert into public.varnok_user_roles (user_id, role) values ($1, 'admin')", [rows[0].id]);
      }
      await client.query("commit");
      return { id: rows[0].id, email: address };
    } catch (err) {
      await client.query("rollback").catch(() => undefined);
      if ((err as { code?: string }).code === "23505") {
        throw new AuthError(422, "email_exists", "A user with this email address has already been registered");
      }
      throw err;
    } finally {
      client.release();
    }
  }

  // The user with this address, made now unless it is already there (a lasting database keeps its users
  // and their ids from one start to the next; the password of one already there is left as it is).
  async ensureUser(email: string, password: string, options: { admin?: boolean } = {}): Promise<CreatedUser> {
    const address = email.trim().toLowerCase();
    const found = await this.pool.query<{ id: string }>("select id from auth.users where email = $1", [address]);
    if (!found.rows[0]) return this.createUser(email, password, options);
    const id = found.rows[0].id;
    if (options.admin) {
      await this.pool.query("insert into public.varnok_user_roles (user_id, role) values ($1, 'admin') on conflict do nothing", [id]);
    }
    return { id, email: address };
  }

  private async session(user: UserRow, sessionId: string): Promise<Record<string, unknown>> {
    const accessToken = await this.signer.sign(
      {
        sub: user.id,
        aud: "authenticated",
        role: "authenticated",
        email: user.email,
        session_id: sessionId,
        app_metadata: { provider: "email", providers: ["email"] },
        user_metadata: user.raw_user_meta_data,
        is_anonymous: false,
      },
      ACCESS_TOKEN_SECONDS,
    );
    const refreshToken = randomBytes(24).toString("base64url");
    await this.pool.query("insert into auth.refresh_tokens (token_hash, user_id, session_id) values ($1, $2, $3)", [
      sha256Hex(refreshToken),
      user.id,
      sessionId,
    ]);
    return {
      access_token: accessToken,
      token_type: "bearer",
      expires_in: ACCESS_TOKEN_SECONDS,
      expires_at: Math.floor(Date.now() / 1000) + ACCESS_TOKEN_SECONDS,
      refresh_token: refreshToken,
      user: userJson(user),
    };
  }

  async signInWithPassword(email: unknown, password: unknown): Promise<Record<string, unknown>> {
    if (typeof email !== "string" || typeof password !== "string" || !email || !password) {
      throw new AuthError(400, "validation_failed", "missing email or phone");
    }
    const { rows } = await this.pool.query<UserRow & { encrypted_password: string }>(
      `select ${USER_COLUMNS}, encrypted_password from auth.users where lower(email) = lower($1)`,
      [email.trim()],
    );
    const user = rows[0];
    if (!user || !(await checkPassword(password, user.encrypted_password))) {
      throw new AuthError(400, "invalid_credentials", "Invalid login credentials");
    }
    const updated = await this.pool.query<UserRow>(
      `update auth.users set last_sign_in_at = now() where id = $1 returning ${USER_COLUMNS}`,
      [user.id],
    );
    return this.session(updated.rows[0], randomUUID());
  }

  // Refresh tokens are single use: each refresh revokes the old one and hands out a new one.
  async refresh(refreshToken: unknown): Promise<Record<string, unknown>> {
    if (typeof refreshToken !== "string" || !refreshToken) {
      throw new AuthError(400, "validation_failed", "Refresh Token is required");
    }
    const { rows } = await this.pool.query<{ user_id: string; session_id: string }>(
      "update auth.refresh_tokens set revoked = true where token_hash = $1 and not revoked returning user_id, session_id",
      [sha256Hex(refreshToken)],
    );
    if (rows.length === 0) throw new AuthError(400, "refresh_token_not_found", "Invalid Refresh Token: Refresh Token Not Found");
    const user = await this.userById(rows[0].user_id);
    if (!user) throw new AuthError(400, "user_not_found", "User from sub claim in JWT does not exist");
    return this.session(user, rows[0].session_id);
  }

  async userById(id: string): Promise<UserRow | null> {
    const { rows } = await this.pool.query<UserRow>(`select ${USER_COLUMNS} from auth.users where id = $1`, [id]);
    return rows[0] ?? null;
  }

  // The user behind a signed-in session's access token; a signed-out session no longer counts.
  async userForToken(token: string): Promise<UserRow> {
    const claims = await this.signer.verify(token);
    if (!claims || claims.role !== "authenticated" || typeof claims.sub !== "string") {
      throw new AuthError(403, "bad_jwt", "invalid JWT: unable to parse or verify signature, token is invalid");
    }
    const live = await this.pool.query(
      "select 1 from auth.refresh_tokens where session_id = $1 and not revoked limit 1",
      [String(claims.session_id ?? "")],
    );
    if (live.rowCount === 0) throw new AuthError(403, "session_not_found", "Session from session_id claim in JWT does not exist");
    const user = await this.userById(claims.sub);
    if (!user) throw new AuthError(403, "user_not_found", "User from sub claim in JWT does not exist");
    return user;
  }

  async signOut(token: string, scope: string): Promise<void> {
    const claims = await this.signer.verify(token);
    if (!claims || typeof claims.sub !== "string") throw new AuthError(401, "bad_jwt", "invalid JWT");
    if (scope === "global") {
      await this.pool.query("update auth.refresh_tokens set revoked = true where user_id = $1", [claims.sub]);
    } else if (scope === "others") {
      await this.pool.query("update auth.refresh_tokens set revoked = true where user_id = $1 and session_id <> $2", [
        claims.sub,
        String(claims.session_id ?? ""),
      ]);
    } else {
      await this.pool.query("update auth.refresh_tokens set revoked = true where session_id = $1", [String(claims.session_id ?? "")]);
    }
  }
}
