// The built page for users of screen readers, keyboards, reduced motion and forced colours, in
// Chromium at 620 x 750: axe-core in every state, the keys, the live region in the browser's own
// accessibility tree, the animations under reduced motion, and focus under forced colours.
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import type { FakeBridge } from "../../src/testing/fake-bridge";
import { deferred } from "../../src/testing/fake-bridge";
import { WINDOW, demoBridge, pagesPerTest } from "./harness";

const AXE = readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");
const PORT_TAKEN = "Порт 127.0.0.1:7890 занят другой программой. Закройте её или освободите порт и подключитесь снова";

const { open, newPage } = pagesPerTest();

const tab = (p: Page, name: string) => p.click(`.nav-tab[data-tab="${name}"]`, { force: true });

function tunBridge(): FakeBridge {
  const bridge = demoBridge();
  bridge.settings = { ...bridge.settings, connectionMode: "tun", appRoutes: [{ processName: "chrome.exe", mode: "vpn" }] };
  return bridge;
}

function statusBridge(status: "connecting" | "connected"): FakeBridge {
  const bridge = demoBridge();
  bridge.vpn = { status, currentServerId: "nl-1", logs: [] };
  return bridge;
}

// The element that has the focus, as a selector-like word for messages.
const focused = (p: Page) =>
  p.evaluate(() => {
    const el = document.activeElement;
    if (!el || el === document.body) return "body";
    const classes = [...el.classList].map((c) => `.${c}`).join("");
    return `${el.tagName.toLowerCase()}${classes}${el instanceof HTMLElement && el.dataset.tab ? `[${el.dataset.tab}]` : ""}`;
  });

const inView = (p: Page, selector: string) =>
  p.$eval(selector, (el) => {
    const box = el.getBoundingClientRect();
    // Scrolling goes by whole pixels: a line scrolled to the bottom edge may end a fraction below it.
    return box.top >= 0 && box.bottom < window.innerHeight + 1;
  });

interface Scene {
  name: string;
  bridge: () => FakeBridge;
  reach: (p: Page) => Promise<unknown>;
}

const SCENES: Scene[] = [
  { name: "home, ready", bridge: demoBridge, reach: (p) => p.waitForSelector(".status-row:text-is('Готово к подключению')") },
  { name: "home, connecting", bridge: () => statusBridge("connecting"), reach: (p) => p.waitForSelector(".svg-reactor-button.connecting") },
  { name: "home, connected", bridge: () => statusBridge("connected"), reach: (p) => p.waitForSelector(".status-row:text-is('VPN включен')") },
  {
    name: "home, no subscription",
    bridge: () => {
      const bridge = demoBridge();
      bridge.settings = { ...bridge.settings, subscriptionUrl: "" };
      return bridge;
    },
    reach: (p) => p.waitForSelector(".status-row:text-is('Подписка не добавлена')"),
  },
  {
    name: "servers",
    bridge: demoBridge,
    reach: async (p) => {
      await p.waitForSelector(".status-row:text-is('Готово к подключению')");
      await tab(p, "servers");
      await p.waitForSelector(".toolbar-status:text-is('Пинг серверов обновлён')");
    },
  },
  {
    name: "applications",
    bridge: tunBridge,
    reach: async (p) => {
      await p.waitForSelector(".status-row:text-is('Готово к подключению')");
      await tab(p, "apps");
      await p.waitForSelector(".installed-app-item");
    },
  },
  {
    name: "settings with a subscription",
    bridge: demoBridge,
    reach: async (p) => {
      await tab(p, "settings");
      await p.waitForSelector(".subscription-overview-stat");
    },
  },
  {
    name: "settings, status loading",
    bridge: () => demoBridge().on("fetch_subscription_overview", () => new Promise(() => {})),
    reach: async (p) => {
      await tab(p, "settings");
      await p.waitForSelector(".subscription-skeleton");
    },
  },
  {
    name: "settings without a subscription",
    bridge: () => {
      const bridge = demoBridge();
      bridge.settings = { ...bridge.settings, subscriptionUrl: "" };
      return bridge;
    },
    reach: async (p) => {
      await p.waitForSelector(".status-row:text-is('Подписка не добавлена')");
      await tab(p, "settings");
    },
  },
  {
    name: "a failed start",
    bridge: () => demoBridge().fail("start_vpn", PORT_TAKEN),
    reach: async (p) => {
      await p.waitForSelector(".status-row:text-is('Готово к подключению')");
      await p.click(".svg-reactor-button");
      await p.waitForSelector(".save-status:has-text('Ошибка запуска')");
    },
  },
];

describe("axe-core", () => {
  for (const scene of SCENES) {
    it(`${scene.name}: no serious or critical violation`, async () => {
      const p = await open(scene.bridge());
      await scene.reach(p);
      await p.waitForTimeout(500); // entrance fades, so contrast is read on the settled page
      await p.addScriptTag({ content: AXE });
      const violations = await p.evaluate(async () => {
        const axe = (window as unknown as { axe: typeof import("axe-core") }).axe;
        const result = await axe.run(document, { resultTypes: ["violations"] });
        return result.violations
          .filter((v) => v.impact === "serious" || v.impact === "critical")
          .map((v) => `${v.id} (${v.impact}): ${v.nodes.map((n) => n.target.join(" ")).join(", ")}`);
      });
      expect(violations).toEqual([]);
    });
  }
});

describe("keyboard", () => {
  it("keeps the focus on the reactor button through a start, which takes no second press", async () => {
    const bridge = demoBridge();
    const start = deferred<null>();
    bridge.on("start_vpn", () => start.promise);
    const p = await open(bridge);
    await p.waitForSelector(".status-row:text-is('Готово к подключению')");
    // The tab bar is one stop: from the shown tab the next Tab reaches the button.
    await p.keyboard.press("Tab");
    expect(await focused(p)).toBe("button.nav-tab.active[home]");
    await p.keyboard.press("Tab");
    expect(await focused(p)).toBe("button.svg-reactor-button.disconnected");
    await p.keyboard.press("Enter");
    await p.waitForSelector(".svg-reactor-button.connecting[aria-disabled='true']");
    expect(await focused(p)).toBe("button.svg-reactor-button.connecting");
    await p.keyboard.press("Enter");
    await p.keyboard.press("Space");
    bridge.vpn = { status: "connected", currentServerId: "nl-1", logs: [] };
    start.resolve(null);
    await p.waitForSelector(".svg-reactor-button.connected");
    expect(await focused(p)).toBe("button.svg-reactor-button.connected");
    expect(bridge.count("start_vpn")).toBe(1);
  });

  it("after a failed start moves the focus to the message line, in view, which says why", async () => {
    const p = await open(demoBridge().fail("start_vpn", PORT_TAKEN));
    await p.waitForSelector(".status-row:text-is('Готово к подключению')");
    await p.focus(".svg-reactor-button");
    await p.keyboard.press("Enter");
    await p.waitForSelector(".save-status:has-text('Ошибка запуска')");
    expect(await focused(p)).toBe("p.save-status");
    expect(await p.textContent(".save-status")).toBe(`Ошибка запуска: ${PORT_TAKEN}`);
    expect(await p.getAttribute(".nav-tab[data-tab='settings']", "aria-selected")).toBe("true");
    expect(await inView(p, ".save-status")).toBe(true);
  });

  it("brings every new text of the message line into view, and keeps it there while the status loads above it", async () => {
    const bridge = demoBridge();
    bridge.settings = { ...bridge.settings, subscriptionUrl: "" };
    bridge.clipboard = "https://sub.velmora.example/s/new";
    const overview = deferred<unknown>();
    bridge.on("fetch_subscription_overview", () => overview.promise);
    const p = await open(bridge);
    await p.waitForSelector(".status-row:text-is('Подписка не добавлена')");
    await tab(p, "settings");
    expect(await inView(p, ".save-status")).toBe(false); // below the fold at this size
    await p.click(".premium-button:has-text('Добавить подписку')");
    await p.waitForSelector(".save-status:text-is('Подписка добавлена')");
    await expect.poll(() => inView(p, ".save-status")).toBe(true);
    // The status card above the line grows from its placeholder to the figures and devices.
    await p.waitForSelector(".subscription-skeleton");
    overview.resolve(demoBridge().overview);
    await p.waitForSelector(".subscription-device-item");
    await expect.poll(() => inView(p, ".save-status")).toBe(true);

    await p.evaluate(() => window.scrollTo(0, 0));
    bridge.fail("save_settings", "Отказано в доступе. (os error 5)");
    await p.click(".premium-toggle-row:has-text('Запуск свернутым') input", { force: true });
    await p.waitForSelector(".save-status:has-text('Ошибка сохранения: Отказано в доступе')");
    await expect.poll(() => inView(p, ".save-status")).toBe(true);
    // The toggle keeps the focus; only the line came into view.
    expect(await focused(p)).toBe("input");
  });

  it("moves along the tab bar by arrows, Home and End, and opens a tab by Enter", async () => {
    const bridge = demoBridge();
    const p = await open(bridge);
    await p.waitForSelector(".status-row:text-is('Готово к подключению')");
    await p.keyboard.press("Tab");
    const steps: string[] = [];
    for (const key of ["ArrowRight", "ArrowRight", "ArrowRight", "ArrowRight", "ArrowLeft", "Home", "End"]) {
      await p.keyboard.press(key);
      steps.push(await focused(p));
    }
    expect(steps).toEqual([
      "button.nav-tab[servers]",
      "button.nav-tab.disabled[apps]",
      "button.nav-tab[settings]",
      "button.nav-tab.active[home]",
      "button.nav-tab[settings]",
      "button.nav-tab.active[home]",
      "button.nav-tab[settings]",
    ]);
    // Moving the focus opened nothing; Enter does, and the panel is the tab's.
    expect(await p.getAttribute(".nav-tab[data-tab='home']", "aria-selected")).toBe("true");
    expect(bridge.count("measure_server_pings")).toBe(0);
    await p.keyboard.press("ArrowLeft");
    await p.keyboard.press("ArrowLeft");
    await p.keyboard.press("Enter");
    await p.waitForSelector("#panel-servers[role='tabpanel'][aria-labelledby='tab-servers']");
    expect(await p.getAttribute("#tab-servers", "aria-selected")).toBe("true");
    expect(await p.getAttribute("#tab-servers", "aria-controls")).toBe("panel-servers");
    expect(await p.$$eval("[role='tab']", (tabs) => tabs.map((t) => (t as HTMLElement).tabIndex))).toEqual([-1, 0, -1, -1]);
    expect(await focused(p)).toBe("button.nav-tab.active[servers]");
    // Tab leaves the tab bar for the panel.
    await p.keyboard.press("Tab");
    expect(await focused(p)).toBe("button.toolbar-button");
  });
});

describe("the browser's accessibility tree", () => {
  // The node of the browser's own accessibility tree for the first element a selector finds.
  async function axNode(p: Page, selector: string) {
    const cdp = await p.context().newCDPSession(p);
    try {
      const { root } = await cdp.send("DOM.getDocument", { depth: 0 });
      const { nodeId } = await cdp.send("DOM.querySelector", { nodeId: root.nodeId, selector });
      const { nodes } = await cdp.send("Accessibility.getPartialAXTree", { nodeId, fetchRelatives: false });
      const node = nodes[0];
      const properties = Object.fromEntries((node.properties ?? []).map((q) => [q.name, q.value.value]));
      return { role: node.role?.value, name: node.name?.value, properties };
    } finally {
      await cdp.detach();
    }
  }

  it("has one main landmark holding the tab bar and the panel", async () => {
    const p = await open(demoBridge());
    await p.waitForSelector(".status-row:text-is('Готово к подключению')");
    expect((await axNode(p, "main")).role).toBe("main");
    expect(await p.$$eval("main", (mains) => mains.map((m) => [!!m.querySelector(".top-nav"), !!m.querySelector("[role=tabpanel]")]))).toEqual([
      [true, true],
    ]);
  });

  it("announces the status headline politely when it changes, as the same heading", async () => {
    const bridge = demoBridge();
    const p = await open(bridge);
    await p.waitForSelector(".status-row:text-is('Готово к подключению')");
    const heading = await p.$(".status-row");
    expect(await axNode(p, ".status-row")).toMatchObject({
      role: "heading",
      name: "Готово к подключению",
      properties: { live: "polite", level: 1 },
    });
    bridge.vpn = { status: "connected", currentServerId: "nl-1", logs: [] };
    await p.waitForSelector(".status-row:text-is('VPN включен')");
    // A live region speaks changes of its own contents: the node stays, its words change.
    expect(await heading!.evaluate((el) => el.isConnected && el.textContent)).toBe("VPN включен");
    expect(await axNode(p, ".status-row")).toMatchObject({ name: "VPN включен", properties: { live: "polite" } });
  });

  it("names the reactor button by the words it shows and the chosen server as pressed", async () => {
    const p = await open(demoBridge());
    await p.waitForSelector(".status-row:text-is('Готово к подключению')");
    const reactor = await axNode(p, ".svg-reactor-button");
    const shown = await p.$$eval(".svg-reactor-button text", (texts) => texts.map((t) => t.textContent).join(" "));
    expect(shown).toBe("Запустить систему Реактор в режиме ожидания");
    expect(reactor.name?.replace(/[^\p{L}\s]/gu, "")).toBe(shown);
    await tab(p, "servers");
    await p.waitForSelector(".server.active");
    expect((await axNode(p, ".server.active")).properties).toMatchObject({ pressed: "true" });
    expect((await axNode(p, ".server:not(.active)")).properties).toMatchObject({ pressed: "false" });
    expect(await p.textContent(".server.active .server-selected")).toBe("⚡ Активный");
  });
});

// Endless animations, by name, that run in the page.
const endless = (p: Page) =>
  p.evaluate(() =>
    document
      .getAnimations()
      .filter((a): a is CSSAnimation => a instanceof CSSAnimation && a.playState === "running")
      .filter((a) => a.effect?.getComputedTiming().iterations === Infinity)
      .map((a) => a.animationName),
  );

describe("reduced motion", () => {
  for (const scene of SCENES) {
    it(`${scene.name}: no endless animation runs`, async () => {
      const p = await open(scene.bridge(), "reduce");
      await scene.reach(p);
      expect(await endless(p)).toEqual([]);
    });
  }

  it("stops the loading shimmer, which runs otherwise, and keeps its still look", async () => {
    const loading = SCENES.find((s) => s.name === "settings, status loading")!;
    const shimmer = (p: Page) =>
      p.$eval(".subscription-skeleton", (el) => getComputedStyle(el, "::before").backgroundImage);
    const moving = await open(loading.bridge());
    await loading.reach(moving);
    expect(await endless(moving)).toContain("skeletonMove");
    const look = await shimmer(moving);
    await moving.close();

    const still = await open(loading.bridge(), "reduce");
    await loading.reach(still);
    expect(await endless(still)).toEqual([]);
    expect(await shimmer(still)).toBe(look);
  });
});

// A control's outline in a picture: its box and the radius of its corners.
interface Outline {
  x: number;
  y: number;
  w: number;
  h: number;
  r: number;
}

// How many pixels of two PNG pictures of the same size differ outside a control's outline.
function differingPixelsAround([a, b, inside]: [string, string, Outline]): Promise<number> {
  const decode = async (base64: string) => {
    const bitmap = await createImageBitmap(await (await fetch(`data:image/png;base64,${base64}`)).blob());
    const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
    const context = canvas.getContext("2d")!;
    context.drawImage(bitmap, 0, 0);
    return context.getImageData(0, 0, bitmap.width, bitmap.height);
  };
  return Promise.all([decode(a), decode(b)]).then(([one, other]) => {
    // Within the rounded box, or on its edge pixels.
    const within = (px: number, py: number) => {
      const cx = Math.min(Math.max(px + 0.5, inside.x + inside.r), inside.x + inside.w - inside.r);
      const cy = Math.min(Math.max(py + 0.5, inside.y + inside.r), inside.y + inside.h - inside.r);
      return Math.hypot(px + 0.5 - cx, py + 0.5 - cy) <= inside.r + 1;
    };
    let count = 0;
    for (let y = 0; y < one.height; y++) {
      for (let x = 0; x < one.width; x++) {
        if (within(x, y)) continue;
        const i = (y * one.width + x) * 4;
        if (one.data[i] !== other.data[i] || one.data[i + 1] !== other.data[i + 1] || one.data[i + 2] !== other.data[i + 2]) count++;
      }
    }
    return count;
  });
}

describe("forced colours", () => {
  // Walks the tab order of a panel and pictures each control and what lies around it with and
  // without the focus (the mouse away, nothing moving). Forced colours may recolour the control
  // itself on focus in ways of their own; what must show is a ring around it: as many changed
  // pixels outside it as a line 1.5 px thick all round has.
  async function unseenFocus(p: Page): Promise<string[]> {
    const judge = await newPage();
    const faults: string[] = [];
    const seen = new Set<string>();
    try {
      for (let stop = 0; stop < 40; stop++) {
        await p.keyboard.press("Tab");
        const box = await p.evaluate(() => {
          const el = document.activeElement as HTMLElement | null;
          if (!el || el === document.body) return null;
          if (!el.dataset.stop) el.dataset.stop = String(document.querySelectorAll("[data-stop]").length);
          const r = el.getBoundingClientRect();
          const corner = getComputedStyle(el).borderTopLeftRadius;
          const radius = corner.endsWith("%") ? (parseFloat(corner) / 100) * r.width : parseFloat(corner) || 0;
          return {
            stop: el.dataset.stop,
            what: `${el.tagName.toLowerCase()} ${el.textContent?.trim().slice(0, 30) || el.className}`,
            x: r.x, y: r.y, w: r.width, h: r.height, r: Math.min(radius, r.width / 2, r.height / 2),
          };
        });
        if (!box || seen.has(box.stop)) break;
        seen.add(box.stop);
        const x = Math.max(0, box.x - 6);
        const y = Math.max(0, box.y - 6);
        const clip = { x, y, width: Math.min(WINDOW.width, box.x + box.w + 6) - x, height: Math.min(WINDOW.height, box.y + box.h + 6) - y };
        const inside: Outline = { x: box.x - x, y: box.y - y, w: box.w, h: box.h, r: box.r };
        const withFocus = (await p.screenshot({ clip })).toString("base64");
        await p.evaluate(() => (document.activeElement as HTMLElement).blur());
        const without = (await p.screenshot({ clip })).toString("base64");
        await p.evaluate((n) => document.querySelector<HTMLElement>(`[data-stop="${n}"]`)!.focus(), box.stop);
        const changed = await judge.evaluate(differingPixelsAround, [withFocus, without, inside] as [string, string, Outline]);
        const perimeter = 2 * (Math.min(box.w, clip.width) + Math.min(box.h, clip.height)) - (8 - 2 * Math.PI) * box.r;
        if (changed < 1.5 * perimeter) faults.push(`${box.what}: ${changed} pixels around it change with the focus`);
      }
    } finally {
      await judge.close();
    }
    expect(seen.size, "controls reached").toBeGreaterThan(1);
    return faults;
  }

  const PANELS: Scene[] = [
    SCENES.find((s) => s.name === "home, ready")!,
    SCENES.find((s) => s.name === "servers")!,
    SCENES.find((s) => s.name === "applications")!,
    SCENES.find((s) => s.name === "settings with a subscription")!,
  ];

  for (const scene of PANELS) {
    it(`${scene.name}: every control shows the focus`, async () => {
      const p = await open(scene.bridge(), "reduce");
      await p.emulateMedia({ forcedColors: "active", reducedMotion: "reduce" });
      await scene.reach(p);
      await p.mouse.move(0, 0);
      expect(await unseenFocus(p)).toEqual([]);
    });
  }

  it("the search field loses its border colour and shadow there, and shows an outline instead", async () => {
    const p = await open(tunBridge(), "reduce");
    await p.emulateMedia({ forcedColors: "active", reducedMotion: "reduce" });
    await tab(p, "apps");
    await p.focus(".text-input");
    const style = await p.$eval(".text-input", (el) => {
      const s = getComputedStyle(el);
      return { shadow: s.boxShadow, outline: s.outlineStyle, width: s.outlineWidth };
    });
    expect(style).toEqual({ shadow: "none", outline: "solid", width: "2px" });
  });
});
