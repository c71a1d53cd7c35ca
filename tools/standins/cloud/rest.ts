// Table and procedure endpoints in the wire format of the back end's REST layer. Every statement runs in
// a transaction as the caller's database role with the caller's claims, so row-level security applies.
// Table, column and procedure names are checked against the schema and quoted; values are parameters.
import type pg from "pg";

export class RestError extends Error {
  constructor(
    readonly status: number,
    readonly code: string,
    message: string,
    readonly details: string | null = null,
    readonly hint: string | null = null,
  ) {
    super(message);
  }
  body(): Record<string, unknown> {
    return { code: this.code, message: this.message, details: this.details, hint: this.hint };
  }
}

interface Relation {
  table: string; // the other table
  localColumns: string[];
  remoteColumns: string[];
  many: boolean; // true: the other table's rows point at ours
}

interface Table {
  name: string;
  columns: Map<string, string>; // column -> udt name
  primaryKey: string[];
  relations: Relation[];
}

interface FunctionArg {
  name: string;
  type: string; // format_type text
  isArray: boolean;
  isJson: boolean;
}

interface Procedure {
  name: string;
  args: FunctionArg[];
  requiredCount: number;
  returnsSet: boolean;
  returnKind: "void" | "composite" | "scalar";
  volatile: boolean; // may change data: refused in the read-only transaction of a GET
}

export interface Caller {
  role: "anon" | "authenticated" | "service_role";
  claims: Record<string, unknown>;
}

export interface RestRequest {
  method: string;
  path: string; // after /rest/v1/
  query: URLSearchParams;
  headers: Record<string, string | undefined>;
  body: unknown;
  caller: Caller;
}

export interface RestResponse {
  status: number;
  headers: Record<string, string>;
  body: string;
}

const q = (ident: string) => `"${ident.replace(/"/g, '""')}"`;
const BASE = q("_b");

export class SchemaCache {
  tables = new Map<string, Table>();
  procedures = new Map<string, Procedure[]>();

  async load(pool: pg.Pool): Promise<void> {
    const tables = new Map<string, Table>();
    const cols = await pool.query<{ table_name: string; column_name: string; udt_name: string }>(
      `select c.table_name, c.column_name, c.udt_name from information_schema.columns c
       join information_schema.tables t on t.table_schema = c.table_schema and t.table_name = c.table_name
       where c.table_schema = 'public' and t.table_type in ('BASE TABLE', 'VIEW') order by c.ordinal_position`,
    );
    for (const row of cols.rows) {
      let t = tables.get(row.table_name);
      if (!t) tables.set(row.table_name, (t = { name: row.table_name, columns: new Map(), primaryKey: [], relations: [] }));
      t.columns.set(row.column_name, row.udt_name);
    }
    const cons = await pool.query<{ contype: string; src: string; dst: string | null; src_cols: string[]; dst_cols: string[] | null }>(
      `select con.contype, src.relname as src, dst.relname as dst,
              array(select a.attname from unnest(con.conkey) with ordinality k(n, i)
                    join pg_attribute a on a.attrelid = con.conrelid and a.attnum = k.n order by k.i)::text[] as src_cols,
              case when con.contype = 'f' then array(select a.attname from unnest(con.confkey) with ordinality k(n, i)
                    join pg_attribute a on a.attrelid = con.confrelid and a.attnum = k.n order by k.i)::text[] end as dst_cols
       from pg_constraint con
       join pg_class src on src.oid = con.conrelid
       join pg_namespace ns on ns.oid = src.relnamespace and ns.nspname = 'public'
       left join pg_class dst on dst.oid = con.confrelid
       left join pg_namespace dns on dns.oid = dst.relnamespace
       where con.contype = 'p' or (con.contype = 'f' and dns.nspname = 'public')`,
    );
    for (const c of cons.rows) {
      const src = tables.get(c.src);
      if (!src) continue;
      if (c.contype === "p") src.primaryKey = c.src_cols;
      else if (c.dst && c.dst_cols) {
        src.relations.push({ table: c.dst, localColumns: c.src_cols, remoteColumns: c.dst_cols, many: false });
        tables.get(c.dst)?.relations.push({ table: c.src, localColumns: c.dst_cols, remoteColumns: c.src_cols, many: true });
      }
    }
    const procs = await pool.query<{
      proname: string;
      argnames: string[] | null;
      argtypes: string[];
      argjson: boolean[];
      argarray: boolean[];
      pronargdefaults: number;
      proretset: boolean;
      rettype: string;
      typtype: string;
      provolatile: string;
    }>(
      `select p.proname, p.proargnames as argnames, p.provolatile,
              array(select format_type(t, null) from unnest(p.proargtypes) t)::text[] as argtypes,
              array(select t in ('json'::regtype, 'jsonb'::regtype) from unnest(p.proargtypes) t)::boolean[] as argjson,
              array(select ty.typcategory = 'A' from unnest(p.proargtypes) t join pg_type ty on ty.oid = t)::boolean[] as argarray,
              p.pronargdefaults, p.proretset, format_type(p.prorettype, null) as rettype, rt.typtype
       from pg_proc p join pg_namespace n on n.oid = p.pronamespace join pg_type rt on rt.oid = p.prorettype
       where n.nspname = 'public' and p.prokind = 'f'`,
    );
    const procedures = new Map<string, Procedure[]>();
    for (const p of procs.rows) {
      const args = p.argtypes.map((type, i) => ({
        name: p.argnames?.[i] ?? "",
        type,
        isJson: p.argjson[i],
        isArray: p.argarray[i],
      }));
      if (args.some((a) => !a.name)) continue;
      const returnKind = p.rettype === "void" ? "void" : p.typtype === "c" ? "composite" : "scalar";
      const list = procedures.get(p.proname) ?? [];
      list.push({
        name: p.proname,
        args,
        requiredCount: args.length - p.pronargdefaults,
        returnsSet: p.proretset,
        returnKind,
        volatile: p.provolatile === "v",
      });
      procedures.set(p.proname, list);
    }
    this.tables = tables;
    this.procedures = procedures;
  }
}

class Params {
  values: unknown[] = [];
  add(value: unknown): string {
    this.values.push(value);
    return `$${this.values.length}`;
  }
}

// Splits at top-level commas, honouring parentheses and double quotes.
function splitTop(text: string): string[] {
  const parts: string[] = [];
  let depth = 0;
  let quoted = false;
  let current = "";
  for (let i = 0; i < text.length; i++) {
    const ch = text[i];
    if (quoted) {
      if (ch === "\\" && i + 1 < text.length) {
        current += ch + text[++i];
        continue;
      }
      if (ch === '"') quoted = false;
      current += ch;
      continue;
    }
    if (ch === '"') quoted = true;
    else if (ch === "(") depth++;
    else if (ch === ")") depth--;
    if (ch === "," && depth === 0) {
      parts.push(current);
      current = "";
    } else current += ch;
  }
  if (current !== "" || parts.length > 0) parts.push(current);
  return parts;
}

function unquote(value: string): string {
  const v = value.trim();
  if (v.length >= 2 && v.startsWith('"') && v.endsWith('"')) return v.slice(1, -1).replace(/\\(.)/g, "$1");
  return value;
}

function column(table: Table, name: string): string {
  if (!table.columns.has(name)) {
    throw new RestError(400, "42703", `column ${table.name}.${name} does not exist`);
  }
  return `${BASE}.${q(name)}`;
}

const COMPARE: Record<string, string> = { eq: "=", neq: "<>", gt: ">", gte: ">=", lt: "<", lte: "<=" };

// One "operator.value" condition on a column, e.g. eq.5, in.(a,b), is.null, not.like.*x*.
function condition(table: Table, name: string, expr: string, params: Params): string {
  const col = column(table, name);
  let negate = false;
  let rest = expr;
  if (rest.startsWith("not.")) {
    negate = true;
    rest = rest.slice(4);
  }
  const dot = rest.indexOf(".");
  if (dot < 0) throw new RestError(400, "PGRST100", `failed to parse filter (${expr})`);
  const op = rest.slice(0, dot);
  const value = rest.slice(dot + 1);
  let sql: string;
  if (op in COMPARE) sql = `${col} ${COMPARE[op]} ${params.add(unquote(value))}`;
  else if (op === "like" || op === "ilike") {
    sql = `${col}::text ${op === "like" ? "like" : "ilike"} ${params.add(unquote(value).replace(/\*/g, "%"))}`;
  } else if (op === "is") {
    const v = value.toLowerCase();
    if (v === "null") sql = `${col} is null`;
    else if (v === "true") sql = `${col} is true`;
    else if (v === "false") sql = `${col} is false`;
    else if (v === "unknown") sql = `${col} is unknown`;
    else throw new RestError(400, "PGRST100", `failed to parse filter (${expr})`);
  } else if (op === "in") {
    if (!value.startsWith("(") || !value.endsWith(")")) throw new RestError(400, "PGRST100", `failed to parse filter (${expr})`);
    const inner = value.slice(1, -1);
    const items = inner === "" ? [] : splitTop(inner).map(unquote);
    sql = items.length === 0 ? "false" : `${col} = any(${params.add(items)})`;
  } else throw new RestError(400, "PGRST100", `unsupported filter operator ${op}`);
  return negate ? `not (${sql})` : sql;
}

// Deeper trees are refused before they are parsed further; no real filter comes near this.
const MAX_LOGIC_DEPTH = 32;

// Logic trees of or=(...) and and=(...): items are col.op.value or nested and(...)/or(...).
function logic(table: Table, kind: "and" | "or", inner: string, params: Params, depth = 1): string {
  if (depth > MAX_LOGIC_DEPTH) {
    throw new RestError(400, "PGRST100", `failed to parse logic tree: nested deeper than ${MAX_LOGIC_DEPTH} levels`);
  }
  const parts = splitTop(inner).map((item) => {
    let text = item.trim();
    let negate = false;
    if (text.startsWith("not.and(") || text.startsWith("not.or(")) {
      negate = true;
      text = text.slice(4);
    }
    const nested = /^(and|or)\((.*)\)$/s.exec(text);
    if (nested) {
      const sql = logic(table, nested[1] as "and" | "or", nested[2], params, depth + 1);
      return negate ? `not (${sql})` : sql;
    }
    const dot = text.indexOf(".");
    if (dot < 0) throw new RestError(400, "PGRST100", `failed to parse logic tree (${inner})`);
    return condition(table, text.slice(0, dot), text.slice(dot + 1), params);
  });
  if (parts.length === 0) return kind === "and" ? "true" : "false";
  return `(${parts.join(kind === "and" ? " and " : " or ")})`;
}

const RESERVED = new Set(["select", "order", "limit", "offset", "on_conflict", "columns"]);

function whereClause(table: Table, query: URLSearchParams, params: Params): string {
  const conds: string[] = [];
  for (const [key, value] of query) {
    if (RESERVED.has(key)) continue;
    const logicKey = /^(not\.)?(and|or)$/.exec(key);
    if (logicKey) {
      if (!value.startsWith("(") || !value.endsWith(")")) throw new RestError(400, "PGRST100", `failed to parse logic tree (${value})`);
      const sql = logic(table, logicKey[2] as "and" | "or", value.slice(1, -1), params);
      conds.push(logicKey[1] ? `not ${sql}` : sql);
    } else conds.push(condition(table, key, value, params));
  }
  return conds.length ? ` where ${conds.join(" and ")}` : "";
}

function orderClause(table: Table, order: string | null): string {
  if (!order) return "";
  const items = order.split(",").map((item) => {
    const [name, ...mods] = item.split(".");
    let sql = column(table, name);
    for (const m of mods) {
      if (m === "asc" || m === "desc") sql += ` ${m}`;
      else if (m === "nullsfirst") sql += " nulls first";
      else if (m === "nullslast") sql += " nulls last";
      else throw new RestError(400, "PGRST100", `failed to parse order (${order})`);
    }
    return sql;
  });
  return ` order by ${items.join(", ")}`;
}

function whole(text: string | null, what: string): number | null {
  if (text === null) return null;
  if (!/^\d+$/.test(text)) throw new RestError(400, "PGRST100", `failed to parse ${what} (${text})`);
  return Number(text);
}

// The select list as a JSON object per row: plain columns, aliases, and embedded related tables.
function selectObject(schema: SchemaCache, table: Table, select: string | null, alias: string, depth = 0): string {
  const items = splitTop(select && select.trim() !== "" ? select : "*").map((s) => s.trim());
  const pairs: string[] = [];
  let star = false;
  for (const item of items) {
    if (item === "*") {
      star = true;
      continue;
    }
    const embed = /^(?:([A-Za-z_][\w]*):)?([A-Za-z_][\w]*)(?:!inner)?\((.*)\)$/s.exec(item);
    if (embed) {
      if (depth > 2) throw new RestError(400, "PGRST100", "embedding is nested too deeply");
      const [, label, relName, inner] = embed;
      const rel = table.relations.find((r) => r.table === relName);
      const other = schema.tables.get(relName);
      if (!rel || !other) {
        throw new RestError(400, "PGRST200", `Could not find a relationship between '${table.name}' and '${relName}' in the schema cache`);
      }
      const sub = q(`_e${depth}`);
      const join = rel.localColumns
        .map((c, i) => `${sub}.${q(rel.remoteColumns[i])} = ${alias}.${q(c)}`)
        .join(" and ");
      let value: string;
      if (inner.trim() === "count") {
        value = `json_build_array(json_build_object('count', (select count(*) from public.${q(relName)} ${sub} where ${join})))`;
      } else {
        const obj = selectObject(schema, other, inner, sub, depth + 1);
        value = rel.many
          ? `coalesce((select json_agg(${obj}) from public.${q(relName)} ${sub} where ${join}), '[]'::json)`
          : `(select ${obj} from public.${q(relName)} ${sub} where ${join} limit 1)`;
      }
      pairs.push(`${quoteLiteral(label ?? relName)}, ${value}`);
      continue;
    }
    const plain = /^(?:([A-Za-z_][\w]*):)?([A-Za-z_][\w]*)$/.exec(item);
    if (!plain) throw new RestError(400, "PGRST100", `failed to parse select parameter (${select})`);
    const [, label, name] = plain;
    if (!table.columns.has(name)) throw new RestError(400, "42703", `column ${table.name}.${name} does not exist`);
    pairs.push(`${quoteLiteral(label ?? name)}, ${alias}.${q(name)}`);
  }
  const starPart = star ? `to_jsonb(${alias})` : `'{}'::jsonb`;
  if (pairs.length === 0) return star ? `row_to_json(${alias})` : `'{}'::json`;
  // jsonb_build_object takes at most 100 arguments; selections here stay far below that
  return `(${starPart} || jsonb_build_object(${pairs.join(", ")}))::json`;
}

function quoteLiteral(text: string): string {
  return `'${text.replace(/'/g, "''")}'`;
}

function prefer(headers: RestRequest["headers"]): Set<string> {
  return new Set(
    (headers["prefer"] ?? "")
      .split(",")
      .map((s) => s.trim())
      .filter(Boolean),
  );
}

function wantsObject(headers: RestRequest["headers"]): boolean {
  return (headers["accept"] ?? "").includes("application/vnd.pgrst.object+json");
}

function jsonResponse(status: number, body: unknown, extra: Record<string, string> = {}): RestResponse {
  return {
    status,
    headers: { "content-type": "application/json; charset=utf-8", ...extra },
    body: body === undefined ? "" : JSON.stringify(body),
  };
}

function shape(rows: unknown[], headers: RestRequest["headers"], status: number, extra: Record<string, string> = {}): RestResponse {
  if (wantsObject(headers)) {
    if (rows.length !== 1) {
      throw new RestError(406, "PGRST116", "JSON object requested, multiple (or no) rows returned", `The result contains ${rows.length} rows`);
    }
    return jsonResponse(status, rows[0], extra);
  }
  return jsonResponse(status, rows, extra);
}

// HTTP statuses of database errors, as the hosted REST layer gives them: exact codes first, then classes.
const STATUS_BY_CODE: Record<string, number> = {
  "23503": 409,
  "23505": 409,
  "25006": 405,
  "40001": 409,
  "40P01": 409,
  "42883": 404,
  "42P01": 404,
  "42P17": 500,
  "53400": 500,
  P0001: 400,
};
const STATUS_BY_CLASS: Record<string, number> = {
  "08": 503,
  "09": 500,
  "0L": 403,
  "0P": 403,
  "25": 500,
  "28": 403,
  "2D": 500,
  "38": 500,
  "39": 500,
  "3B": 500,
  "40": 500,
  "53": 503,
  "54": 500,
  "55": 500,
  "57": 500,
  "58": 500,
  F0: 500,
  HV: 500,
  P0: 500,
  XX: 500,
};

export function pgErrorToRest(err: unknown, caller: Caller): RestError {
  if (err instanceof RestError) return err;
  const e = err as { code?: string; message?: string; detail?: string; hint?: string };
  const code = typeof e.code === "string" ? e.code : "";
  const message = e.message ?? String(err);
  if (!/^[0-9A-Z]{5}$/.test(code)) {
    // no SQLSTATE: either the connection to the database failed or this layer has a fault
    if (/^E[A-Z]+$/.test(code)) return new RestError(503, "PGRST000", `Database connection error: ${message}`);
    return new RestError(500, "PGRST500", message);
  }
  let status = STATUS_BY_CODE[code] ?? STATUS_BY_CLASS[code.slice(0, 2)] ?? 400;
  if (code === "42501") status = caller.role === "anon" ? 401 : 403;
  return new RestError(status, code, message, e.detail ?? null, e.hint ?? null);
}

export class RestService {
  constructor(
    private readonly pool: pg.Pool,
    readonly schema: SchemaCache,
  ) {}

  // GET and HEAD run read-only, so nothing they reach can change data.
  private async asCaller<T>(caller: Caller, work: (client: pg.PoolClient) => Promise<T>, readOnly = false): Promise<T> {
    const client = await this.pool.connect();
    try {
      await client.query(readOnly ? "begin read only" : "begin");
      await client.query(
        "select set_config('role', $1, true), set_config('request.jwt.claims', $2, true), set_config('statement_timeout', '15s', true)",
        [caller.role, JSON.stringify(caller.claims)],
      );
      const result = await work(client);
      await client.query("commit");
      return result;
    } catch (err) {
      await client.query("rollback").catch(() => undefined);
      throw err;
    } finally {
      client.release();
    }
  }

  async handle(req: RestRequest): Promise<RestResponse> {
    try {
      if (req.path.startsWith("rpc/")) return await this.rpc(req, req.path.slice(4));
      const table = this.schema.tables.get(req.path);
      if (!table) {
        throw new RestError(404, "PGRST205", `Could not find the table 'public.${req.path}' in the schema cache`);
      }
      switch (req.method) {
        case "GET":
        case "HEAD":
          return await this.select(req, table);
        case "POST":
          return await this.insert(req, table);
        case "PATCH":
          return await this.update(req, table);
        case "DELETE":
          return await this.remove(req, table);
        default:
          throw new RestError(405, "PGRST117", `Unsupported HTTP method: ${req.method}`);
      }
    } catch (err) {
      const e = pgErrorToRest(err, req.caller);
      return jsonResponse(e.status, e.body());
    }
  }

  private async select(req: RestRequest, table: Table): Promise<RestResponse> {
    const params = new Params();
    const where = whereClause(table, req.query, params);
    const order = orderClause(table, req.query.get("order"));
    const limit = whole(req.query.get("limit"), "limit");
    const offset = whole(req.query.get("offset"), "offset") ?? 0;
    const obj = selectObject(this.schema, table, req.query.get("select"), BASE);
    const page = `${limit !== null ? ` limit ${limit}` : ""}${offset ? ` offset ${offset}` : ""}`;
    const sql = `select coalesce(json_agg(r.v), '[]'::json) as rows from (select ${obj} as v from public.${q(table.name)} ${BASE}${where}${order}${page}) r`;
    const countWanted = [...prefer(req.headers)].some((p) => p.startsWith("count="));
    const { rows, total } = await this.asCaller(req.caller, async (client) => {
      const result = await client.query<{ rows: unknown[] }>(sql, params.values);
      let total: number | null = null;
      if (countWanted) {
        const c = await client.query<{ n: string }>(`select count(*) as n from public.${q(table.name)} ${BASE}${where}`, params.values);
        total = Number(c.rows[0].n);
      }
      return { rows: result.rows[0].rows, total };
    }, true);
    const range = rows.length ? `${offset}-${offset + rows.length - 1}` : "*";
    const extra = { "content-range": `${range}/${total ?? "*"}` };
    if (req.method === "HEAD") return { status: 200, headers: extra, body: "" };
    return shape(rows, req.headers, 200, extra);
  }

  private bodyRows(req: RestRequest): Record<string, unknown>[] {
    const body = req.body;
    const rows = Array.isArray(body) ? body : [body];
    if (rows.some((r) => r === null || typeof r !== "object" || Array.isArray(r))) {
      throw new RestError(400, "PGRST102", "Empty or invalid json");
    }
    return rows as Record<string, unknown>[];
  }

  private payloadColumns(req: RestRequest, table: Table, rows: Record<string, unknown>[]): string[] {
    const listed = req.query.get("columns");
    const names = listed
      ? listed.split(",").map((c) => c.trim().replace(/^"|"$/g, ""))
      : [...new Set(rows.flatMap((r) => Object.keys(r)))];
    for (const name of names) {
      if (!table.columns.has(name)) {
        throw new RestError(400, "PGRST204", `Could not find the '${name}' column of '${table.name}' in the schema cache`);
      }
    }
    return names;
  }

  // Rows are returned, and so read back under the read rules, only when the client asks for them.
  private async mutation(req: RestRequest, table: Table, statement: string, params: Params, status: number): Promise<RestResponse> {
    const prefs = prefer(req.headers);
    const representation = prefs.has("return=representation");
    if (!representation) {
      await this.asCaller(req.caller, (client) => client.query(statement, params.values));
      return { status: status === 201 ? 201 : 204, headers: {}, body: "" };
    }
    const obj = selectObject(this.schema, table, req.query.get("select"), BASE);
    const sql = `with m as (${statement} returning ${BASE}.*) select coalesce(json_agg(${obj}), '[]'::json) as rows from m ${BASE}`;
    const rows = await this.asCaller(req.caller, async (client) => (await client.query<{ rows: unknown[] }>(sql, params.values)).rows[0].rows);
    return shape(rows, req.headers, status === 201 ? 201 : 200);
  }

  private async insert(req: RestRequest, table: Table): Promise<RestResponse> {
    const rows = this.bodyRows(req);
    const columns = this.payloadColumns(req, table, rows);
    const prefs = prefer(req.headers);
    if (rows.length === 0) return prefs.has("return=representation") ? shape([], req.headers, 201) : { status: 201, headers: {}, body: "" };
    const params = new Params();
    const list = columns.map(q).join(", ");
    // rows without any column still insert one row of defaults each
    let statement =
      columns.length === 0
        ? `insert into public.${q(table.name)} as ${BASE} select from generate_series(1, ${rows.length})`
        : `insert into public.${q(table.name)} as ${BASE} (${list}) select ${list} from jsonb_populate_recordset(null::public.${q(table.name)}, ${params.add(JSON.stringify(rows))}::jsonb)`;
    const merge = prefs.has("resolution=merge-duplicates");
    const ignore = prefs.has("resolution=ignore-duplicates");
    if (merge || ignore) {
      const target = req.query.get("on_conflict")
        ? req.query.get("on_conflict")!.split(",").map((c) => c.trim())
        : table.primaryKey;
      for (const c of target) column(table, c);
      if (target.length === 0) throw new RestError(400, "PGRST100", "on_conflict needs a unique key");
      const updates = columns.filter((c) => !target.includes(c));
      statement +=
        ignore || updates.length === 0
          ? ` on conflict (${target.map(q).join(", ")}) do nothing`
          : ` on conflict (${target.map(q).join(", ")}) do update set ${updates.map((c) => `${q(c)} = excluded.${q(c)}`).join(", ")}`;
    }
    return this.mutation(req, table, statement, params, 201);
  }

  private async update(req: RestRequest, table: Table): Promise<RestResponse> {
    const [row] = this.bodyRows(req);
    if (Array.isArray(req.body)) throw new RestError(400, "PGRST102", "An update takes one JSON object");
    const columns = this.payloadColumns(req, table, [row]);
    const params = new Params();
    if (columns.length === 0) return shape([], req.headers, 200);
    const record = `(jsonb_populate_record(null::public.${q(table.name)}, ${params.add(JSON.stringify(row))}::jsonb))`;
    const sets = columns.map((c) => `${q(c)} = ${record}.${q(c)}`).join(", ");
    const where = whereClause(table, req.query, params);
    return this.mutation(req, table, `update public.${q(table.name)} as ${BASE} set ${sets}${where}`, params, 200);
  }

  private async remove(req: RestRequest, table: Table): Promise<RestResponse> {
    const params = new Params();
    const where = whereClause(table, req.query, params);
    return this.mutation(req, table, `delete from public.${q(table.name)} as ${BASE}${where}`, params, 200);
  }

  private async rpc(req: RestRequest, name: string): Promise<RestResponse> {
    if (req.method !== "POST" && req.method !== "GET") throw new RestError(405, "PGRST117", `Unsupported HTTP method: ${req.method}`);
    let args: Record<string, unknown> = {};
    if (req.method === "GET") {
      for (const [k, v] of req.query) args[k] = v;
    } else if (req.body !== undefined && req.body !== null) {
      if (typeof req.body !== "object" || Array.isArray(req.body)) throw new RestError(400, "PGRST102", "Empty or invalid json");
      args = req.body as Record<string, unknown>;
    }
    const given = Object.keys(args);
    const candidates = this.schema.procedures.get(name) ?? [];
    const proc = candidates.find((p) => {
      const names = p.args.map((a) => a.name);
      return given.every((g) => names.includes(g)) && p.args.slice(0, p.requiredCount).every((a) => given.includes(a.name));
    });
    if (!proc) {
      const shown = given.length ? given.join(", ") : "";
      throw new RestError(
        404,
        "PGRST202",
        `Could not find the function public.${name}(${shown}) in the schema cache`,
        `Searched for the function public.${name} with parameters ${shown || "(none)"} or with a single unnamed json/jsonb parameter, but no matches were found in the schema cache.`,
      );
    }
    const params = new Params();
    const body = given.length ? params.add(JSON.stringify(args)) : "";
    const callArgs = proc.args
      .filter((a) => given.includes(a.name))
      .map((a) => {
        const field = quoteLiteral(a.name);
        let value: string;
        if (a.isJson) value = `(${body}::jsonb -> ${field})::${a.type}`;
        else if (a.isArray) value = `array(select jsonb_array_elements_text(${body}::jsonb -> ${field}))::${a.type}`;
        else value = `(${body}::jsonb ->> ${field})::${a.type}`;
        return `${q(a.name)} => ${value}`;
      })
      .join(", ");
    const readOnly = req.method === "GET";
    if (readOnly && proc.volatile) {
      throw new RestError(405, "25006", `cannot execute the volatile function public.${name} in a read-only transaction: call it with POST`);
    }
    const call = `public.${q(proc.name)}(${callArgs})`;
    let sql: string;
    if (proc.returnKind === "void") sql = `select ${call}, null::json as v`;
    else if (proc.returnsSet) sql = `select coalesce(json_agg(r), '[]'::json) as v from ${call} r`;
    else if (proc.returnKind === "composite") sql = `select case when r is null then null else to_json(r) end as v from ${call} r`;
    else sql = `select to_json(${call}) as v`;
    const value = await this.asCaller(
      req.caller,
      async (client) => (await client.query<{ v: unknown }>(sql, params.values)).rows[0]?.v ?? null,
      readOnly,
    );
    if (proc.returnKind === "void") return { status: 204, headers: {}, body: "" };
    if (Array.isArray(value)) return shape(value, req.headers, 200);
    return jsonResponse(200, value);
  }
}
