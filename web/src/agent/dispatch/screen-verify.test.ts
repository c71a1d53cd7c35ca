import { afterEach, describe, expect, it, vi } from "vitest";
import { installRecordingBridge, type RecordingBridge } from "../tools/testing/bridge";
import { dispatchAction } from "./index";
import { testContext } from "./testing";

const completeOnce = vi.hoisted(() => vi.fn());
vi.mock("../transport", async (original) => ({ ...(await original<typeof import("../transport")>()), completeOnce }));

let bridge: RecordingBridge | undefined;
afterEach(() => {
  bridge?.uninstall();
  completeOnce.mockReset();
});

describe("screen.verify", () => {
  it("judges the browser capture against the criteria and adds the model cost to the run", async () => {
    bridge = installRecordingBridge(() => ({ base64: "QUJD", width: 2, height: 2 }));
    completeOnce.mockResolvedValue({
      content: '{"done": true, "verdict": "done", "confidence": 0.9, "evidence": ["Saved banner"]}',
      usage: { inputTokens: 10, outputTokens: 5, costUsd: 0.0021, model: "m" },
    });
    const costs: number[] = [];
    const result = await dispatchAction(
      { action: "screen.verify", criteria: ["The form is saved"], question: "Is it saved?" },
      testContext({ task: "Save the form", addCost: (usd) => costs.push(usd) }),
    );
    expect(bridge.calls).toEqual([{ name: "browser_screenshot", args: {} }]);
    expect(result.success).toBe(true);
    expect(result.details?.imageDataUrls).toEqual(["data:image/jpeg;base64,QUJD"]);
    expect(result.details?.visualVerdict).toEqual(JSON.parse(result.output));
    expect(costs).toEqual([0.0021]);
    const [messages] = completeOnce.mock.calls[0] as [{ role: string; content: unknown }[]];
    const prompt = JSON.stringify(messages[1].content);
    expect(prompt).toContain("Save the form");
    expect(prompt).toContain("The form is saved");
    expect(prompt).toContain("Is it saved?");
    expect(prompt).toContain("data:image/jpeg;base64,QUJD");
  });
});
