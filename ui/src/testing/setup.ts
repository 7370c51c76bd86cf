// Shared set-up of the page-logic tests: a fake host, a model and fake timers.
import { afterEach, beforeEach, vi } from "vitest";
import { AppModel } from "../model";
import { FakeBridge } from "./fake-bridge";

export const START = new Date(2026, 11, 16, 12, 0, 0);

export const SERVERS = [
  { id: "nl-1", name: "NL Amsterdam", flag: "NL", ping: "84 ms" },
  { id: "fi-1", name: "FI Helsinki", flag: "FI", ping: "40 ms" },
];

export const LINK = "https://sub.velmora.example/s/abc";

export function useFakeTime(): void {
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"] });
    vi.setSystemTime(START);
    localStorage.clear();
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    vi.spyOn(console, "warn").mockImplementation(() => undefined);
  });
  afterEach(() => {
    vi.clearAllTimers();
    vi.useRealTimers();
    vi.restoreAllMocks();
  });
}

export function subscribedBridge(): FakeBridge {
  const bridge = new FakeBridge();
  bridge.settings = { ...bridge.settings, subscriptionUrl: LINK, lastServerId: "fi-1" };
  bridge.servers = SERVERS.map((s) => ({ ...s }));
  return bridge;
}

// Lets every pending answer and continuation run, without moving the clock.
export async function settle(): Promise<void> {
  for (let i = 0; i < 50; i++) await vi.advanceTimersByTimeAsync(0);
}

export async function started(bridge: FakeBridge): Promise<AppModel> {
  bridge.install();
  const model = new AppModel();
  model.start();
  await settle();
  return model;
}

// A model whose start-up ran, with the call log cleared so a test sees only its own calls.
export async function startedQuiet(bridge: FakeBridge): Promise<AppModel> {
  const model = await started(bridge);
  bridge.calls.length = 0;
  return model;
}

export const diagnostics = (spy: "error" | "warn" = "error"): string[] =>
  vi.mocked(console[spy]).mock.calls.map((c) => String(c[0]));
