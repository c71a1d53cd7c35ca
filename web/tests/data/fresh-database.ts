import { afterAll, beforeAll, beforeEach } from "vitest";

import { initDatabase } from "../../src/data/database";
import { installSqliteBridge, type SqliteBridge } from "./sqlite-bridge";

/**
 * One SQLite bridge for the test file, and before each test the database of a new user ("<prefix>0001", …),
 * since the database module keeps the open handle of the same user. Call it at the top of the file, before
 * the file's own beforeEach, which then runs on the fresh database.
 */
export function freshDatabasePerTest(prefix: string): { readonly bridge: SqliteBridge; readonly user: string } {
  let bridge: SqliteBridge | undefined;
  let user = "";
  let count = 0;
  beforeAll(() => {
    bridge = installSqliteBridge();
  });
  afterAll(() => bridge?.dispose());
  beforeEach(async () => {
    user = `${prefix}${String(++count).padStart(4, "0")}`;
    await initDatabase(user);
  });
  return {
    get bridge() {
      if (!bridge) throw new Error("the SQLite bridge is installed before the first test");
      return bridge;
    },
    get user() {
      return user;
    },
  };
}
