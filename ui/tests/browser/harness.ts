// Serves the built page with an HTTP bridge backed by a FakeBridge, and drives Debian's Chromium.
import { readFileSync } from "node:fs";
import { readFile } from "node:fs/promises";
import { createServer } from "node:http";
import type { AddressInfo } from "node:net";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { extname, join, normalize } from "node:path";
import { chromium } from "playwright-core";
import { afterAll, afterEach, beforeAll } from "vitest";
import type { BrowserContext, Page } from "playwright-core";
import { FakeBridge } from "../../src/testing/fake-bridge";

const DIST = new URL("../../dist/", import.meta.url).pathname;
const BRIDGE_SCRIPT = readFileSync(new URL("./http-bridge.js", import.meta.url), "utf8");
const TYPES: Record<string, string> = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".svg": "image/svg+xml",
  ".png": "image/png",
};

export interface PageServer {
  url: string;
  bridge: FakeBridge;
  close(): Promise<void>;
}

export async function servePage(bridge: FakeBridge): Promise<PageServer> {
  const server = createServer(async (req, res) => {
    try {
      if (req.method === "POST" && req.url === "/__bridge") {
        let body = "";
        for await (const chunk of req) body += chunk;
        const call = JSON.parse(body) as { name: string; args: object };
        let answer: object;
        try {
          answer = { ok: true, value: (await bridge.invoke(call.name, call.args)) ?? null };
        } catch (e) {
          answer = { ok: false, error: String(e) };
        }
        res.writeHead(200, { "content-type": "application/json" }).end(JSON.stringify(answer));
        return;
      }
      const path = normalize(decodeURIComponent(new URL(req.url ?? "/", "http://x").pathname)).replace(/^\/+/, "");
      const file = join(DIST, path === "" ? "index.html" : path);
      if (!file.startsWith(DIST)) throw new Error("outside dist");
      const data = await readFile(file);
      res.writeHead(200, { "content-type": TYPES[extname(file)] ?? "application/octet-stream" }).end(data);
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address() as AddressInfo;
  return {
    url: `http://127.0.0.1:${port}/`,
    bridge,
    // The browser keeps idle connections open; drop them so close() returns.
    close: () =>
      new Promise<void>((resolve) => {
        server.close(() => resolve());
        server.closeAllConnections();
      }),
  };
}

export interface BrowserSession {
  context: BrowserContext;
  close(): Promise<void>;
}

// One fresh profile per run; every page gets the HTTP bridge before its own scripts. A scale of 2
// is a window at 200 %: the same layout in CSS pixels, twice the device pixels.
export async function launchChromium(options: { deviceScaleFactor?: number } = {}): Promise<BrowserSession> {
  const profile = mkdtempSync(join(tmpdir(), "velmora-chromium-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.VELMORA_CHROMIUM ?? "/usr/bin/chromium",
    headless: true,
    viewport: WINDOW,
    deviceScaleFactor: options.deviceScaleFactor ?? 1,
    locale: "ru-RU",
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
  await context.addInitScript({ content: BRIDGE_SCRIPT });
  return {
    context,
    close: async () => {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

export const WINDOW = { width: 620, height: 750 };

export async function openPage(
  session: BrowserSession,
  server: PageServer,
  options: { reducedMotion?: "reduce" | "no-preference" } = {},
): Promise<Page> {
  const page = await session.context.newPage();
  await page.emulateMedia({ reducedMotion: options.reducedMotion ?? "no-preference" });
  await page.goto(server.url);
  await page.waitForSelector(".top-nav");
  return page;
}

// Delivers an event the way the native host does: a JSON text handed to __emit.
export async function emit(page: Page, event: string, payload: unknown): Promise<void> {
  await page.evaluate(([e, json]) => window.__VELMORA__ && (window.__VELMORA__ as unknown as {
    __emit(event: string, json: string): void;
  }).__emit(e, json), [event, JSON.stringify(payload)] as const);
}

// A subscribed user with a few servers, a status answer and installed programs.
export function demoBridge(): FakeBridge {
  const bridge = new FakeBridge();
  bridge.settings = {
    ...bridge.settings,
    subscriptionUrl: "https://sub.velmora.example/s/abc123",
    lastServerId: "nl-1",
  };
  bridge.servers = [
    { id: "nl-1", name: "NL Amsterdam", flag: "NL", ping: "42 ms" },
    { id: "fi-1", name: "FI Helsinki", flag: "FI", ping: "84 ms" },
    { id: "de-1", name: "DE Frankfurt", flag: "DE", ping: "112 ms" },
    { id: "x-1", name: "Stockholm", flag: "SE", ping: "—" },
  ];
  bridge.pings = [
    { id: "nl-1", ping: "41 ms" },
    { id: "fi-1", ping: "88 ms" },
    { id: "de-1", ping: "131 ms" },
    { id: "x-1", ping: "timeout" },
  ];
  bridge.overview = {
    status: "active",
    expires_at: "2031-03-01T12:00:00.000Z",
    traffic_used_gb: 12.345,
    traffic_limit_gb: 100,
    connected_devices_count: 2,
    device_limit: 5,
    connected_devices: [
      { platform: "Windows", device_model: "Desktop PC", last_ip: "192.0.2.10", last_seen: "2030-12-16T09:00:00Z" },
      { platform: "Android", deviceModel: "Pixel 8", ip: "198.51.100.7", lastSeen: "2030-12-15T18:30:00Z" },
    ],
  };
  bridge.apps = [
    { id: "1", name: "Telegram Desktop", process_name: "Telegram.exe", exe_path: null },
    { id: "2", name: "Google Chrome", process_name: "chrome.exe", exe_path: null },
    { id: "3", name: "Steam", process_name: "steam.exe", exe_path: null },
    { id: "4", name: "Notepad++", process_name: "notepad++.exe", exe_path: null },
  ];
  return bridge;
}

// One Chromium for a test file's tests: `open` serves the built page against a bridge and opens
// it; what a test opened (pages, servers) is closed after it, the browser after the file.
export function pagesPerTest() {
  let session: BrowserSession | undefined;
  const opened: { close(): Promise<unknown> }[] = [];
  beforeAll(async () => {
    session = await launchChromium();
  });
  afterEach(async () => {
    for (const item of opened.splice(0).reverse()) await item.close();
  });
  afterAll(async () => {
    await session?.close();
  });
  return {
    async open(bridge: FakeBridge, reducedMotion: "reduce" | "no-preference" = "no-preference"): Promise<Page> {
      const server = await servePage(bridge);
      opened.push(server);
      const page = await openPage(session!, server, { reducedMotion });
      opened.push(page);
      return page;
    },
    // A blank page of the same browser.
    async newPage(): Promise<Page> {
      const page = await session!.context.newPage();
      opened.push(page);
      return page;
    },
  };
}
