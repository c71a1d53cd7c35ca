// @vitest-environment node
import { describe, expect, it } from "vitest";

import { isUuid, newRecordId } from "../../src/data/identity";

describe("isUuid", () => {
  it.each([
    ["version 4, lower case", "3f2b8c1e-9d4a-4b7e-a1c2-0e5f6a7b8c9d", true],
    ["version 4, upper case", "3F2B8C1E-9D4A-4B7E-A1C2-0E5F6A7B8C9D", true],
    ["version 1, variant 8", "3f2b8c1e-9d4a-1b7e-81c2-0e5f6a7b8c9d", true],
    ["version 5, variant b", "3f2b8c1e-9d4a-5b7e-b1c2-0e5f6a7b8c9d", true],
    ["version 0", "3f2b8c1e-9d4a-0b7e-a1c2-0e5f6a7b8c9d", false],
    ["version 6", "3f2b8c1e-9d4a-6b7e-a1c2-0e5f6a7b8c9d", false],
    ["version f", "3f2b8c1e-9d4a-fb7e-a1c2-0e5f6a7b8c9d", false],
    ["variant c", "3f2b8c1e-9d4a-4b7e-c1c2-0e5f6a7b8c9d", false],
    ["variant 7", "3f2b8c1e-9d4a-4b7e-71c2-0e5f6a7b8c9d", false],
    ["in braces", "{3f2b8c1e-9d4a-4b7e-a1c2-0e5f6a7b8c9d}", false],
    ["without hyphens", "3f2b8c1e9d4a4b7ea1c20e5f6a7b8c9d", false],
    ["trailing newline", "3f2b8c1e-9d4a-4b7e-a1c2-0e5f6a7b8c9d\n", false],
    ["non-hex digit", "3f2b8c1e-9d4a-4b7e-a1c2-0e5f6a7b8c9g", false],
    ["default workspace id", "ws-default-user-1", false],
    ["personal", "personal", false],
    ["a number", 42, false],
    ["null", null, false],
  ])("%s", (_name, value, expected) => {
    expect(isUuid(value)).toBe(expected);
  });
});

describe("newRecordId", () => {
  it("is prefix, milliseconds and six base-36 characters", () => {
    expect(newRecordId("custom-api", 1700000000123)).toMatch(/^custom-api-1700000000123-[0-9a-z]{6}$/);
    const ids = new Set(Array.from({ length: 50 }, () => newRecordId("task")));
    expect(ids.size).toBe(50);
  });
});
