// The loop runs with what the application installs at sign-in (skill and workflow runtimes, skill learning,
// the Drive reader). Installed before every test, so a test that resets the services starts from there too.
import { JSDOM } from "jsdom";
import { beforeEach } from "vitest";

// Page reading parses HTML with the web view's own DOMParser; in Node, jsdom gives the same one.
(globalThis as { DOMParser?: unknown }).DOMParser ??= new JSDOM("").window.DOMParser;

beforeEach(async () => {
  // Imported here rather than above: a test file's own module mocks apply to what this loads.
  const { installAgentRuntime } = await import("../../frame/agent-runtime");
  installAgentRuntime();
});
