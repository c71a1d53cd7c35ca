import { lazy, Suspense, useCallback, useEffect, useRef, useState } from "react";

import { initialModelTier, PREFERRED_MODEL_KEY, type ModelTierId } from "./agent/models";
import { loadConnectionSecrets } from "./data/secrets";
import { installCloudSettings, MISSING_SETTINGS_MESSAGE, preloadCloudClient, readCloudSettings } from "./frame/cloud";
import { firstStage } from "./frame/first-screen";
import type { Project } from "./frame/projects";
import { DEFAULT_ROUTE, type RouteId } from "./frame/routes";
import { restoreSession, signOut, type SignedInUser } from "./frame/session";
import { SignInPage } from "./frame/SignInPage";
import type { ProjectState } from "./frame/startup";
import "./frame/frame.css";

// Everything after sign-in loads when first needed, so the first screen parses only what it draws.
const AppFrame = lazy(() => import("./frame/AppFrame"));
const loadStartup = () => import("./frame/startup");
const loadProjects = () => import("./frame/projects");
const OnboardingStage = lazy(async () => {
  const [{ OnboardingPage }, { useBackgroundWork }] = await Promise.all([import("./frame/OnboardingPage"), loadStartup()]);
  function Stage({ user, onComplete }: { user: SignedInUser; onComplete: () => void }) {
    useBackgroundWork(user.id);
    return <OnboardingPage user={user} onComplete={onComplete} />;
  }
  return { default: Stage };
});

/** After the sign-in page has been drawn: what a sign-in needs next, so the submit does not wait for it. */
function preloadSignIn(): void {
  const start = () => {
    preloadCloudClient();
    void loadStartup().catch(() => undefined);
  };
  if (typeof requestAnimationFrame === "function") requestAnimationFrame(() => setTimeout(start, 0));
  else setTimeout(start, 0);
}

/** Drawn while the session is checked or a page's code loads; index.html holds the same markup. */
export function LoadingStage() {
  return (
    <div className="stage-loading" aria-label="Loading">
      <span className="dot" />
    </div>
  );
}

type Stage = "loading" | "login" | "onboarding" | "app";

const EMPTY_PROJECTS: ProjectState = { activeProject: null, activeProjectId: null, projects: [] };

/** The root of the main window: restore or sign in, start-up, onboarding, then the application. */
export function App() {
  const [settings] = useState(readCloudSettings);
  if (!settings) return <div className="stage-message">{MISSING_SETTINGS_MESSAGE}</div>;
  installCloudSettings(settings);
  return <Root />;
}

function Root() {
  // The screen index.html started on: the sign-in page unless a session is saved.
  const [stage, setStage] = useState<Stage>(firstStage);
  const [, setSecretsLoaded] = useState(false);
  const [user, setUser] = useState<SignedInUser | null>(null);
  const [route, setRoute] = useState<RouteId>(DEFAULT_ROUTE);
  const [chatToOpen, setChatToOpen] = useState<string | null>(null);
  const [modelTier, setModelTierState] = useState<ModelTierId>(initialModelTier);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [projects, setProjects] = useState<ProjectState>(EMPTY_PROJECTS);
  const [projectsLoading, setProjectsLoading] = useState(false);
  const started = useRef(false);
  const signingIn = useRef(false);

  const setModelTier = useCallback((tier: ModelTierId) => {
    setModelTierState(tier);
    try {
      localStorage.setItem(PREFERRED_MODEL_KEY, tier);
    } catch {
      // the choice still holds for this run
    }
  }, []);

  useEffect(() => {
    try {
      if (projects.activeProjectId) localStorage.setItem("active_workspace_id", projects.activeProjectId);
      else localStorage.removeItem("active_workspace_id");
    } catch {
      // a mirror only
    }
  }, [projects.activeProjectId]);

  const enterApp = useCallback(async (signedIn: SignedInUser) => {
    signingIn.current = true;
    const { completeSignIn } = await loadStartup();
    const outcome = await completeSignIn(signedIn);
    setUser(signedIn);
    setProjects(outcome.projectState);
    setStage(outcome.onboardingComplete ? "app" : "onboarding");
  }, []);

  useEffect(() => {
    if (started.current) return;
    started.current = true;
    (async () => {
      await loadConnectionSecrets().catch(() => undefined);
      // The sign-in page may already be up: its register address can come from a saved setting.
      setSecretsLoaded(true);
      const restored = await restoreSession();
      // A sign-in made on the first screen meanwhile goes on by itself.
      if (signingIn.current) return;
      if (!restored) {
        setStage("login");
        preloadSignIn();
        return;
      }
      try {
        await enterApp(restored);
      } catch (error) {
        console.error("App bootstrap failed.", error);
        setStage("login");
      }
    })();
  }, [enterApp]);

  useEffect(() => {
    if (user && !user.isAdmin && route === "automations") setRoute("chat");
  }, [user, route]);

  const refreshProjects = useCallback(
    async (userId = user?.id) => {
      if (!userId) return;
      setProjectsLoading(true);
      try {
        const [{ withTimeout, PROJECT_READ_MS }, { resolveActiveProject, listProjects }] = await Promise.all([loadStartup(), loadProjects()]);
        const [active, list] = await Promise.all([
          withTimeout(resolveActiveProject(userId), PROJECT_READ_MS, "Project refresh"),
          withTimeout(listProjects(userId), PROJECT_READ_MS, "Project list refresh"),
        ]);
        setProjects({ activeProject: active, activeProjectId: active.id, projects: list });
      } finally {
        setProjectsLoading(false);
      }
    },
    [user?.id],
  );

  const createProject = useCallback(
    async (name: string) => {
      if (!user) return;
      const { createAndActivateProject } = await loadProjects();
      const project = await createAndActivateProject(user.id, { name, kind: "project" });
      setProjects((p) => ({ ...p, activeProject: project, activeProjectId: project.id }));
      await refreshProjects();
    },
    [user, refreshProjects],
  );

  const switchProject = useCallback(
    async (projectId: string) => {
      if (!user) return;
      const { listProjects, switchActiveProject } = await loadProjects();
      await switchActiveProject(user.id, projectId);
      const list = await listProjects(user.id);
      const active: Project | null = list.find((p) => p.id === projectId) ?? null;
      setProjects({ projects: list, activeProject: active, activeProjectId: projectId });
    },
    [user],
  );

  const doSignOut = useCallback(async () => {
    // Loaded with the signed-in frame already.
    (await loadStartup()).stopBackgroundWork();
    await signOut();
    setUser(null);
    setProjects(EMPTY_PROJECTS);
    setProjectsLoading(false);
    setSettingsOpen(false);
    setStage("login");
  }, []);

  if (stage === "loading") return <LoadingStage />;
  if (stage === "login") return <SignInPage onLogin={enterApp} />;
  if (stage === "onboarding" && user) {
    return (
      <Suspense fallback={<LoadingStage />}>
        <OnboardingStage user={user} onComplete={() => setStage("app")} />
      </Suspense>
    );
  }

  return (
    <Suspense fallback={<LoadingStage />}>
      <AppFrame
        user={user}
        route={route}
        setRoute={setRoute}
        modelTier={modelTier}
        setModelTier={setModelTier}
        projects={projects}
        projectsLoading={projectsLoading}
        refreshProjects={refreshProjects}
        createProject={createProject}
        switchProject={switchProject}
        chatToOpen={chatToOpen}
        setChatToOpen={setChatToOpen}
        settingsOpen={settingsOpen}
        setSettingsOpen={setSettingsOpen}
        onSignOut={() => void doSignOut()}
      />
    </Suspense>
  );
}
