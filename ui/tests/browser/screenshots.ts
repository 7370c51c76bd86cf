// Not a test: writes PNGs of every tab and connection state for a person to look at.
import { mkdirSync } from "node:fs";
import { afterAll, beforeAll, it } from "vitest";
import type { Page } from "playwright-core";
import type { FakeBridge } from "../../src/testing/fake-bridge";
import { demoBridge, launchChromium, openPage, servePage } from "./harness";
import type { BrowserSession } from "./harness";

const OUT = process.env.VELMORA_SCREENSHOT_DIR ?? new URL("../../../build/screenshots/", import.meta.url).pathname;

let session: BrowserSession;

beforeAll(async () => {
  mkdirSync(OUT, { recursive: true });
  session = await launchChromium();
});

afterAll(async () => {
  await session?.close();
});

async function scene(
  name: string,
  bridge: FakeBridge,
  act: (page: Page) => Promise<void> = async () => {},
  fullPage = false,
) {
  const server = await servePage(bridge);
  try {
    const page = await openPage(session, server);
    await page.waitForTimeout(600);
    await act(page);
    await page.waitForTimeout(700);
    await page.screenshot({ path: `${OUT}${name}.png`, fullPage });
    await page.close();
  } finally {
    await server.close();
  }
}

const tab = (name: string) => async (page: Page) => {
  await page.click(`.nav-tab[data-tab="${name}"]`, { force: true });
};

it("writes screenshots", async () => {
  await scene("home-disconnected", demoBridge());
  await scene("home-connected", demoBridge(), async (page) => {
    await page.click(".svg-reactor-button");
  });
  const empty = demoBridge();
  empty.settings = { ...empty.settings, subscriptionUrl: "" };
  await scene("home-no-subscription", empty);
  const longName = demoBridge();
  longName.servers = [{ id: "nl-1", name: "NL Amsterdam Premium Ultra Fast Streaming Server Number 12", flag: "NL", ping: "42 ms" }];
  await scene("home-long-name", longName);
  await scene("servers", demoBridge(), tab("servers"));
  const connectedServers = demoBridge();
  connectedServers.vpn = { status: "connected", currentServerId: "fi-1", logs: [] };
  await scene("servers-connected", connectedServers, tab("servers"));
  await scene("apps-proxy-mode", demoBridge(), tab("apps"));
  const tun = demoBridge();
  tun.settings = {
    ...tun.settings,
    connectionMode: "tun",
    appRoutes: [{ processName: "chrome.exe", mode: "vpn" }],
  };
  await scene("apps", tun, tab("apps"));
  await scene("settings", demoBridge(), tab("settings"));
  await scene("settings-full", demoBridge(), tab("settings"), true);
  const failing = demoBridge();
  failing.fail("fetch_subscription_overview", "сервер недоступен");
  await scene("settings-overview-error", failing, async (page) => {
    await tab("settings")(page);
    await page.waitForTimeout(3500);
  });
  const connecting = demoBridge();
  connecting.vpn = { status: "connecting", currentServerId: "nl-1", logs: [] };
  await scene("home-connecting", connecting);
});
