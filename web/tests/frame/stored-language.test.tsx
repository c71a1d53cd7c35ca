// The language the user chose is read from the settings row when the signed-in app starts, so the first
// paint speaks it even when local storage lost it or holds another choice.
import { cleanup, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../../src/frame/features", () => ({ installFeatures: vi.fn() }));
vi.mock("../../src/frame/projects", async (original) => ({
  ...(await original<typeof import("../../src/frame/projects")>()),
  resolveActiveProject: vi.fn(async () => ({ id: "8f7a2c1e-1b2d-4c3e-9f00-aabbccddeeff", name: "Personal" })),
  listProjects: vi.fn(async () => []),
}));
vi.mock("../../src/data/chats", () => ({ assignUnprojectedChats: vi.fn(async () => 0) }));

import { getDatabase } from "../../src/data/database";
import { completeSignIn } from "../../src/frame/startup";
import { DETAILS_LABEL, FailureLines } from "../../src/ui/FailureNote";
import { useLanguage } from "../../src/ui/language";
import { freshDatabasePerTest } from "../data/fresh-database";

const db = freshDatabasePerTest("lang");

beforeEach(() => localStorage.clear());
afterEach(cleanup);

function Window() {
  const lang = useLanguage();
  return <FailureLines sentence={lang} detail="raw upstream line" lang={lang} />;
}

describe("the language at start-up", () => {
  it.each([
    ["English in the row wins over Hungarian in local storage", "en", "hu", "en"],
    ["Hungarian in the row wins over English in local storage", "hu", "en", "hu"],
    ["English in the row with nothing in local storage", "en", null, "en"],
    ["an unknown value in the row reads as Hungarian", "de", "en", "hu"],
    ["an empty row keeps local storage's English", null, "en", "en"],
  ] as const)("%s", async (_name, row, stored, shown) => {
    await getDatabase().execute("UPDATE settings SET language = ? WHERE id = 1", [row]);
    if (stored) localStorage.setItem("varnok_language", stored);

    await completeSignIn({ id: db.user, email: "eva@example.test", isAdmin: false });
    render(<Window />);

    expect(localStorage.getItem("varnok_language")).toBe(shown);
    expect(screen.getByText(shown)).toBeTruthy();
    expect(screen.getByText(DETAILS_LABEL[shown])).toBeTruthy();
  });
});
