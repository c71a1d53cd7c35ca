// The project switcher: refresh on opening, switching, errors, and the New project dialog.
import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

import { ProjectSwitcher } from "../../src/frame/ProjectSwitcher";
import type { Project } from "../../src/frame/projects";

afterEach(cleanup);

function project(id: string, name: string, role?: string, kind = "project"): Project {
  return { id, name, kind, role, ownerUserId: "o", createdByUserId: null, description: "", status: "active", color: null, icon: "folder", createdAt: "", updatedAt: "", archivedAt: null, lastOpenedAt: null };
}

const personal = project("p1", "Personal", "owner", "personal");
const shared = project("p2", "Harbour", "member");

function renderSwitcher(overrides: Partial<Parameters<typeof ProjectSwitcher>[0]> = {}) {
  const props = {
    projects: [personal, shared],
    activeProject: personal,
    loadingProjects: false,
    onRefreshProjects: vi.fn(async () => undefined),
    onCreateProject: vi.fn(async () => undefined),
    onSwitchProject: vi.fn(async () => undefined),
    ...overrides,
  };
  render(<ProjectSwitcher {...props} />);
  return props;
}

const openMenu = () => fireEvent.click(screen.getByTitle("Switch project"));

describe("ProjectSwitcher", () => {
  it("closes the drop-down on Esc and gives its button the focus back", () => {
    renderSwitcher();
    openMenu();
    expect(screen.getByText("New project")).toBeTruthy();
    fireEvent.keyDown(document.body, { key: "Escape" });
    expect(screen.queryByText("New project")).toBeNull();
    expect(document.activeElement).toBe(screen.getByTitle("Switch project"));
  });

  it("shows the active project, refreshes on opening, and lists roles", () => {
    const props = renderSwitcher();
    screen.getByText("PERSONAL");
    openMenu();
    expect(props.onRefreshProjects).toHaveBeenCalledTimes(1);
    screen.getByText("Owner");
    screen.getByText("Member");
  });

  it("only closes for the active project, and switches to another", async () => {
    const props = renderSwitcher();
    openMenu();
    fireEvent.click(screen.getByRole("menuitem", { name: /Personal/ }));
    expect(screen.queryByRole("menu")).toBeNull();
    expect(props.onSwitchProject).not.toHaveBeenCalled();
    openMenu();
    fireEvent.click(screen.getByRole("menuitem", { name: /Harbour/ }));
    await waitFor(() => expect(screen.queryByRole("menu")).toBeNull());
    expect(props.onSwitchProject).toHaveBeenCalledWith("p2");
  });

  it("keeps the drop-down open with the reason when switching or loading fails", async () => {
    renderSwitcher({ onSwitchProject: vi.fn(async () => Promise.reject(new Error("project is not available to this user"))), onRefreshProjects: vi.fn(async () => Promise.reject(new Error("timeout"))) });
    openMenu();
    await screen.findByText("Could not load projects: timeout");
    fireEvent.click(screen.getByRole("menuitem", { name: /Harbour/ }));
    await screen.findByText("Could not switch project: project is not available to this user");
    screen.getByRole("menu");
  });

  it("shows the empty and loading texts", () => {
    renderSwitcher({ projects: [], activeProject: null, loadingProjects: true });
    screen.getByText("Project");
    openMenu();
    screen.getByText("Loading projects...");
  });

  it("creates a trimmed project name, never a blank one, and shows a failure in the dialog", async () => {
    const onCreateProject = vi.fn(async (name: string) => {
      if (name === "Taken") throw new Error("A project with this name exists.");
    });
    const props = renderSwitcher({ onCreateProject });
    openMenu();
    fireEvent.click(screen.getByRole("menuitem", { name: /New project/ }));
    const field = screen.getByPlaceholderText("e.g. Marketing Client");
    fireEvent.change(field, { target: { value: "   " } });
    expect((screen.getByRole("button", { name: "Create" }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.keyDown(field, { key: "Enter" });
    expect(onCreateProject).not.toHaveBeenCalled();
    fireEvent.change(field, { target: { value: "Taken" } });
    fireEvent.keyDown(field, { key: "Enter" });
    await screen.findByText("A project with this name exists.");
    fireEvent.change(field, { target: { value: "  Marketing  " } });
    fireEvent.click(screen.getByRole("button", { name: "Create" }));
    await waitFor(() => expect(screen.queryByRole("dialog", { name: "New project" })).toBeNull());
    expect(onCreateProject).toHaveBeenLastCalledWith("Marketing");
    expect(props.onRefreshProjects).toHaveBeenCalled();
  });
});
