// The built interface in Debian's Chromium against the real native side: velmora-devserver with
// the real dispatcher, a loopback HTTPS stand-in of the maker's service, the fake engine and the
// registry stand-in. The steps share one page and build on each other, as a user's session does.
import { readFileSync } from "node:fs";
import { connect, createServer } from "node:net";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { chromium } from "playwright-core";
import type { Browser, Page } from "playwright-core";
import { scratchDir, startDevServer, startMakerService } from "./services";
import type { DevServer, MakerService } from "./services";

const FIRST_LINK = "https://sub.velmora.example/s/e2e-first";
const SECOND_LINK = "https://sub.velmora.example/s/e2e-second";
const UNINSTALL = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

function server(id: string, name: string, port: number, flag = "") {
  return {
    id, name, flag, ping: "—", server: "127.0.0.1", serverPort: port,
    uuid: "0b6f3c4e-8d1a-4c55-9a7e-1f2d3c4b5a69", flow: "xtls-rprx-vision", security: "reality",
    sni: "www.example.com", fingerprint: "chrome", publicKey: "Z84J2IelR9ch3k8VtlVhhs5ycBUlXA7wHBWcBrjqnAw", shortId: "6ba85179",
  };
}

const sz = (data: string) => ({ type: "REG_SZ", data });
const REGISTRY = {
  [`HKEY_LOCAL_MACHINE\\${UNINSTALL}\\Telegram`]: {
    DisplayName: sz("Telegram Desktop"),
    DisplayIcon: sz("\"C:\\Users\\u\\AppData\\Roaming\\Telegram Desktop\\Telegram.exe\",0"),
  },
  [`HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Steam`]: {
    DisplayName: sz("Steam"),
    DisplayIcon: sz("C:\\Program Files (x86)\\Steam\\steam.exe"),
  },
  [`HKEY_LOCAL_MACHINE\\${UNINSTALL}\\Runtime`]: {
    DisplayName: sz("Hidden Runtime"),
    SystemComponent: { type: "REG_DWORD", data: 1 },
  },
  [`HKEY_CURRENT_USER\\${UNINSTALL}\\Browser`]: { DisplayName: sz("Яндекс Браузер") },
};

let dir: ReturnType<typeof scratchDir>;
let maker: MakerService;
let dev: DevServer;
let browser: Browser;
let page: Page;

// One raw request, so that the path reaches the server exactly as written.
function rawStatus(url: string, target: string): Promise<string> {
  const { hostname, port } = new URL(url);
  return new Promise((resolve, reject) => {
    const socket = connect(Number(port), hostname, () => socket.end(`GET ${target} HTTP/1.1\r\nHost: ${hostname}:${port}\r\n\r\n`));
    let data = "";
    socket.on("data", (chunk) => (data += chunk.toString()));
    socket.on("end", () => resolve(data.split("\r\n")[0]));
    socket.on("error", reject);
  });
}

const settingsFile = () => JSON.parse(readFileSync(join(dev.dataDir, "settings.json"), "utf8"));
const openTab = (tab: string) => page.click(`[data-tab=${tab}]`);
const reactor = () => page.locator(".svg-reactor-button");

// Waits for the reactor's state class; on a time-out the native side's state and log say why.
async function waitForReactor(status: "connected" | "disconnected"): Promise<void> {
  try {
    await expect
      .poll(async () => ((await reactor().getAttribute("class")) ?? "").split(" "), { timeout: 30_000 })
      .toContain(status);
  } catch (e) {
    const state = await dev.post("/__bridge", { id: 0, name: "get_vpn_state", args: {} });
    throw new Error(`${String(e)}\nget_vpn_state: ${JSON.stringify(state, null, 1)}`);
  }
}

beforeAll(async () => {
  dir = scratchDir();
  maker = await startMakerService(dir.path);
  // Two servers on this machine: one that accepts connections (the service's own port), one that never does.
  maker.routes.set("/s/e2e-first", {
    body: JSON.stringify({ servers: [server("nl-e2e", "NL Amsterdam", maker.port, "NL"), server("fi-e2e", "FI Helsinki", 9, "FI")] }),
  });
  maker.routes.set("/s/e2e-second", { body: JSON.stringify({ servers: [server("de-e2e", "DE Frankfurt", maker.port, "DE")] }) });
  maker.routes.set("/rulepacks/velmora-geo.json", {
    body: JSON.stringify({ id: "velmora-geo", name: "E2E pack", version: "2099-01-01-e2e", direct: ["domain-suffix:e2e-direct.example"] }),
  });
  for (const token of ["e2e-first", "e2e-second"]) {
    maker.routes.set(`/api/desktop/subscription-overview/${token}`, {
      body: JSON.stringify({ status: "active", status_label: "Активна", expires_at: "2099-01-01T00:00:00Z", traffic_used_gb: 1, traffic_limit_gb: 100, connected_devices_count: 1, device_limit: 3, connected_devices: [] }),
    });
  }
  dev = await startDevServer({
    dir: dir.path,
    maker,
    services: { clipboard: `  ${FIRST_LINK}\n`, autostart: false, ask: true, update: null },
    registry: REGISTRY,
  });
  browser = await chromium.launch({
    executablePath: process.env.VELMORA_CHROMIUM ?? "/usr/bin/chromium",
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking", "--disable-component-update"],
  });
  // Reduced motion keeps the connected reactor still enough to click.
  page = await browser.newPage({ viewport: { width: 620, height: 750 }, locale: "ru-RU", reducedMotion: "reduce" });
  await page.goto(dev.url);
  await page.waitForSelector(".top-nav");
});

afterAll(async () => {
  // Engines outlive the devserver unless killed.
  await dev?.post("/__bridge", { id: 0, name: "kill_sing_box", args: {} }).catch(() => undefined);
  await browser?.close();
  await dev?.stop();
  await maker?.close();
  dir?.remove();
});

describe("a session against the real native side", () => {
  test("the subscription link from the clipboard loads the servers and the rule pack", async () => {
    await page.waitForSelector(".status-row:has-text('Подписка не добавлена')");
    await openTab("settings");
    await page.click("button.premium-button:has-text('Добавить подписку')");
    await page.waitForSelector(".save-status:has-text('Подписка добавлена')");
    expect(settingsFile().subscriptionUrl).toBe(FIRST_LINK);
    await page.waitForSelector(".subscription-overview-card:has-text('Активна')");

    await openTab("servers");
    await expect.poll(() => page.locator(".server-name").allTextContents()).toEqual(["NL Amsterdam", "FI Helsinki"].map((n) => expect.stringContaining(n.split(" ")[1])));
    expect(maker.requests).toContain("sub.velmora.example/s/e2e-first");
    expect(maker.requests).toContain("api.velmora.example/rulepacks/velmora-geo.json");
    const pack = JSON.parse(readFileSync(join(dev.dataDir, "velmorageo.active.json"), "utf8"));
    expect(pack.version).toBe("2099-01-01-e2e");
  });

  test("pings are measured over TCP", async () => {
    await page.click("button.toolbar-button:has-text('Запросить пинг')");
    await expect.poll(() => page.locator(".server .ping").first().textContent(), { timeout: 20_000 }).toMatch(/^\d+ ms$/);
    await expect.poll(() => page.locator(".server .ping").nth(1).textContent(), { timeout: 20_000 }).not.toBe("—");
  });

  test("connects in proxy mode through the engine and disconnects", async () => {
    await openTab("home");
    await reactor().click();
    await waitForReactor("connected");
    await page.waitForSelector(".status-row:has-text('VPN включен')");
    const config = readFileSync(join(dev.dataDir, "active-mihomo.yaml"), "utf8");
    expect(config).toContain("mixed-port: 7890");
    expect(config).toContain("DOMAIN-SUFFIX,e2e-direct.example,DIRECT");
    const registry = JSON.parse(readFileSync(join(dir.path, "registry.json"), "utf8"));
    const proxy = Object.entries(registry).find(([k]) => k.endsWith("Internet Settings"))?.[1] as Record<string, { data: unknown }>;
    expect(proxy.ProxyEnable.data).toBe(1);
    expect(proxy.ProxyServer.data).toBe("127.0.0.1:7890");

    await reactor().click();
    await waitForReactor("disconnected");
    await page.waitForSelector(".status-row:has-text('Готово к подключению')");
  });

  test("a start on a port another program holds says why on the settings tab", async () => {
    const holder = createServer();
    await new Promise<void>((resolve) => holder.listen(7890, "127.0.0.1", resolve));
    try {
      await openTab("home");
      await reactor().click();
      const line = page.locator(".save-status");
      await expect.poll(() => line.textContent(), { timeout: 30_000 }).toBe(
        "Ошибка запуска: Порт 127.0.0.1:7890 занят другой программой. Закройте её или освободите порт и подключитесь снова",
      );
      expect(await page.getAttribute("[data-tab=settings]", "aria-selected")).toBe("true");
      expect(await line.evaluate((el) => el === document.activeElement)).toBe(true);
      await openTab("home");
      await waitForReactor("disconnected");
    } finally {
      await new Promise<void>((resolve) => holder.close(() => resolve()));
    }
  });

  test("the applications tab lists the registry's programs and its routes reach the TUN configuration", async () => {
    await openTab("settings");
    await page.click(".premium-core-switch button:has-text('TUN')");
    await expect.poll(() => settingsFile().connectionMode).toBe("tun");

    // The native list is sorted by name; the tab puts well-known programs first.
    const native = (await dev.post("/__bridge", { id: 0, name: "list_installed_apps", args: {} })) as { value: unknown };
    expect(native.value).toEqual([
      { id: "steam.exe", name: "Steam", process_name: "steam.exe", exe_path: "C:\\Program Files (x86)\\Steam\\steam.exe" },
      { id: "telegram.exe", name: "Telegram Desktop", process_name: "Telegram.exe", exe_path: "C:\\Users\\u\\AppData\\Roaming\\Telegram Desktop\\Telegram.exe" },
      { id: "ЯндексБраузер.exe", name: "Яндекс Браузер", process_name: "ЯндексБраузер.exe", exe_path: null },
    ]);
    await openTab("apps");
    await expect
      .poll(() => page.locator(".installed-app-info b").allTextContents())
      .toEqual(["Telegram Desktop", "Steam", "Яндекс Браузер"]);
    expect(await page.locator(".installed-app-info small").allTextContents()).toEqual(["Telegram.exe", "steam.exe", "ЯндексБраузер.exe"]);
    await page.click(".installed-app-item:has-text('Telegram Desktop') input[type=checkbox]");
    await expect.poll(() => settingsFile().appRoutes).toEqual([{ processName: "Telegram.exe", mode: "vpn" }]);
    await page.waitForSelector(".apps-group-title:has-text('Через VPN (1)')");

    await openTab("home");
    await reactor().click();
    await waitForReactor("connected");
    const config = readFileSync(join(dev.dataDir, "active-mihomo.yaml"), "utf8");
    expect(config).toMatch(/tun:\s*\n\s+enable: true/);
    expect(config).toContain("PROCESS-NAME,telegram.exe,");
    await reactor().click();
    await waitForReactor("disconnected");
  });

  test("a deep link from a second launch imports its subscription", async () => {
    await dev.post("/__test/second-launch", {
      args: ["velmora", `velmora://import?url=${encodeURIComponent(SECOND_LINK)}`],
    });
    await page.waitForSelector(".toast:has-text('Ссылка импортирована из личного кабинета')");
    await expect.poll(() => settingsFile().subscriptionUrl).toBe(SECOND_LINK);
    await openTab("servers");
    await expect.poll(() => page.locator(".server-name").allTextContents()).toEqual([expect.stringContaining("Frankfurt")]);
    const log = (await dev.get("/__test/log")) as { window: string[] };
    expect(log.window).toEqual(expect.arrayContaining(["show", "unminimize", "set_focus"]));
  });

  test("an offered update is asked about and installed", async () => {
    await dev.post("/__test/services", { update: { version: "0.6.0", currentVersion: "0.5.6" } });
    await openTab("settings");
    await page.click("button:has-text('Проверить обновления')");
    await expect
      .poll(async () => ((await dev.get("/__test/log")) as { installs: number }).installs)
      .toBe(1);
    // The question, then the notice once the install has returned.
    await expect.poll(async () => ((await dev.get("/__test/log")) as { dialogs: unknown[] }).dialogs.at(-1)).toMatchObject({
      type: "message",
      message: "Обновление установлено. Перезапустите Velmora VPN.",
    });
    const { dialogs } = (await dev.get("/__test/log")) as { dialogs: Record<string, unknown>[] };
    expect(dialogs.at(-2)).toMatchObject({ type: "ask", message: "Доступна новая версия 0.6.0.\n\nОбновить сейчас?", ok_label: "Обновить", cancel_label: "Позже" });
  });

  test("the devserver serves the built page's files and nothing else", async () => {
    expect(await rawStatus(dev.url, "/assets/index.js")).toBe("HTTP/1.1 200 OK");
    for (const target of ["/../CMakeLists.txt", "/assets/../../README.md", "/.%2e/README.md", "/assets//index.js"]) {
      expect(await rawStatus(dev.url, target), target).toBe("HTTP/1.1 403 Forbidden");
    }
  });
});
