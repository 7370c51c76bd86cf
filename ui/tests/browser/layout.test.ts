// The built page in Chromium at the minimum window size, against the HTTP bridge.
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { demoBridge, emit, pagesPerTest } from "./harness";

const { open, newPage } = pagesPerTest();

// Waits until the page shows the state the fake bridge answers with.
const status = (p: Page, word: string) => p.waitForSelector(`.svg-reactor-button.${word}`);

const noSideScroll = (p: Page) =>
  p.evaluate(() => document.documentElement.scrollWidth <= document.documentElement.clientWidth);

// Animations running on the connect button or inside it.
const reactorAnimations = (p: Page) =>
  p.evaluate(() => {
    const button = document.querySelector(".svg-reactor-button")!;
    return document
      .getAnimations()
      .filter((a): a is CSSAnimation => a instanceof CSSAnimation)
      .filter((a) => {
        const target = (a.effect as KeyframeEffect | null)?.target;
        return target instanceof Element && (target === button || button.contains(target));
      })
      .map((a) => a.animationName);
  });

// The outer energy ring settles on the colour of the state (its colour change is eased).
const ringColour = (p: Page, colour: string) =>
  p.waitForFunction(
    (c) => getComputedStyle(document.querySelector(".energy-outer")!).stroke === c,
    colour,
    { timeout: 5_000 },
  );

describe("loading", () => {
  it("runs from a file URL too, with a host object of its own", async () => {
    const page = await newPage();
    // Runs after the context's HTTP host and replaces it: file pages cannot POST to /__bridge.
    await page.addInitScript(() => {
      const answers: Record<string, unknown> = {
        get_settings: {
          subscriptionUrl: "", autoConnect: false, autoLaunch: false, startMinimized: false,
          lastServerId: "", core: "mihomo", connectionMode: "proxy", appRoutes: [],
        },
        get_vpn_state: { status: "disconnected", currentServerId: null, logs: [] },
        "app.version": "9.9.9",
        "autostart.is_enabled": false,
        get_startup_deep_links: [],
        take_pending_deep_links: [],
      };
      (window as unknown as { __VELMORA__: unknown }).__VELMORA__ = {
        invoke: async (name: string) => answers[name] ?? null,
        listen: async () => 1,
        unlisten: () => undefined,
      };
    });
    await page.goto(new URL("../../dist/index.html", import.meta.url).href);
    await page.waitForFunction(() => document.querySelector(".status-row")?.textContent === "Подписка не добавлена");
    expect(await page.locator(".svg-reactor-button").count()).toBe(1);
  });
});

describe("at 620 x 750", () => {
  it("the connect button is a 435 px square and nothing scrolls sideways", async () => {
    const p = await open(demoBridge());
    await status(p, "disconnected");
    const box = await p.locator(".svg-reactor-button").boundingBox();
    expect(box?.width).toBeCloseTo(435, 0);
    expect(box?.height).toBeCloseTo(435, 0);
    expect(await noSideScroll(p)).toBe(true);
    for (const tab of ["servers", "settings"]) {
      await p.click(`.nav-tab[data-tab="${tab}"]`);
      await p.waitForSelector(".panel");
      expect(await noSideScroll(p)).toBe(true);
    }
  });

  it("cuts long server names with an ellipsis on one line", async () => {
    const bridge = demoBridge();
    bridge.servers = [
      { id: "nl-1", name: "NL Amsterdam Premium Ultra Fast Streaming Server Number 12 Backup", flag: "NL", ping: "42 ms" },
    ];
    const p = await open(bridge);
    const cut = (sel: string) =>
      p.$eval(sel, (el) => {
        const style = getComputedStyle(el);
        return {
          overflows: el.scrollWidth > el.clientWidth,
          ellipsis: style.textOverflow,
          wrap: style.whiteSpace,
          oneLine: el.getBoundingClientRect().height < 1.6 * parseFloat(style.fontSize) * 1.5,
        };
      });
    await p.waitForFunction(() => document.querySelector(".status-server-name")?.textContent?.startsWith("Amsterdam"));
    expect(await cut(".status-server-name")).toEqual({ overflows: true, ellipsis: "ellipsis", wrap: "nowrap", oneLine: true });
    expect(await noSideScroll(p)).toBe(true);
    await p.click('.nav-tab[data-tab="servers"]');
    expect(await cut(".server-name")).toEqual({ overflows: true, ellipsis: "ellipsis", wrap: "nowrap", oneLine: true });
  });

  it("reduced motion stops the reactor but keeps the connected colours", async () => {
    const bridge = demoBridge();
    bridge.vpn = { status: "connected", currentServerId: "nl-1", logs: [] };
    const moving = await open(bridge);
    await status(moving, "connected");
    expect((await reactorAnimations(moving)).length).toBeGreaterThan(0);
    await moving.close();

    const still = await open(bridge, "reduce");
    await status(still, "connected");
    expect(await reactorAnimations(still)).toEqual([]);
    await ringColour(still, "rgb(114, 247, 255)");
  });

  it("defines the twenty named animations", async () => {
    const p = await open(demoBridge());
    const names = await p.evaluate(() =>
      [...document.styleSheets]
        .flatMap((sheet) => [...sheet.cssRules])
        .filter((rule): rule is CSSKeyframesRule => rule instanceof CSSKeyframesRule)
        .map((rule) => rule.name)
        .sort(),
    );
    expect(names).toEqual(
      [
        "ambientFlow", "coreBreath", "coreMicroPulse", "glassSweep", "glowPulse", "pageIn", "reactorAlive",
        "reactorChargeSpin", "reactorConnectedAura", "reactorConnectedFloat", "reactorEnergySpin", "reactorIdleScan",
        "reactorWarmup", "reactorWarmupGlow", "reactorWarmupScale", "ringFlow", "ringFlowReverse", "skeletonMove",
        "toastIn", "warmupPulse",
      ].sort(),
    );
  });

  // Anything else that moves is painted again every frame, which a machine without a usable
  // graphics processor does with its processor.
  it("moves only transform and opacity in every status, settings tab included", async () => {
    const bridge = demoBridge();
    // The settings tab's loading placeholder is checked too: the overview is held until then.
    let release = () => {};
    const held = new Promise<void>((resolve) => (release = resolve));
    const overview = bridge.overview;
    bridge.on("fetch_subscription_overview", async () => (await held, overview));
    const p = await open(bridge);
    const painted = () =>
      p.evaluate(() =>
        // Transitions between statuses are short and may paint.
        document.getAnimations().filter((a) => a instanceof CSSAnimation).flatMap((a) =>
          (a.effect as KeyframeEffect)
            .getKeyframes()
            .flatMap((frame) => Object.keys(frame))
            .filter((key) => !["offset", "computedOffset", "easing", "composite", "transform", "opacity"].includes(key))
            .map((key) => `${(a as CSSAnimation).animationName}: ${key}`),
        ),
      );
    for (const word of ["disconnected", "connecting", "connected"] as const) {
      if (word !== "disconnected") bridge.vpn = { status: word, currentServerId: "nl-1", logs: [] };
      await status(p, word);
      expect(await painted(), word).toEqual([]);
    }
    await p.click('.nav-tab[data-tab="settings"]', { force: true });
    await p.waitForSelector(".subscription-skeleton");
    expect(await painted(), "loading").toEqual([]);
    release();
    await p.waitForSelector(".subscription-overview-stat");
    expect(await painted()).toEqual([]);
  });

  it("shows the three status looks", async () => {
    const bridge = demoBridge();
    const p = await open(bridge);
    await status(p, "disconnected");
    await ringColour(p, "rgb(125, 135, 146)");
    bridge.vpn = { status: "connecting", currentServerId: "nl-1", logs: [] };
    await status(p, "connecting");
    await ringColour(p, "rgb(255, 206, 104)");
    expect(await p.locator(".svg-reactor-button").isDisabled()).toBe(true);
    expect(await reactorAnimations(p)).toEqual(
      expect.arrayContaining(["reactorWarmupScale", "reactorWarmupGlow", "ringFlow", "ringFlowReverse", "reactorChargeSpin"]),
    );
  });

  it("the applications tab is disabled outside TUN and opens in TUN", async () => {
    const p = await open(demoBridge());
    const apps = p.locator('.nav-tab[data-tab="apps"]');
    expect(await apps.getAttribute("class")).toBe("nav-tab disabled");
    expect(await apps.evaluate((el) => getComputedStyle(el).opacity)).toBe("0.45");
    await apps.click({ force: true });
    await p.waitForSelector(".toast-info");
    expect(await p.textContent(".toast-info .toast-title")).toBe("Доступно только в режиме TUN");
    expect(await p.getAttribute('.nav-tab[data-tab="home"]', "class")).toBe("nav-tab active");

    await p.click('.nav-tab[data-tab="settings"]');
    await p.click('.premium-core-switch button:has-text("TUN")');
    await p.waitForSelector('.nav-tab[data-tab="apps"]:not(.disabled)');
    await apps.click();
    await p.waitForSelector(".installed-app-item");
    expect(await p.locator(".installed-app-item").count()).toBe(4);
  });

  it("takes a deep link that the host delivers as an event", async () => {
    const bridge = demoBridge();
    const p = await open(bridge);
    // The page listens once its intake asked the native queue a second time.
    await expect.poll(() => bridge.count("take_pending_deep_links"), { timeout: 15_000 }).toBe(2);
    const link = "https://sub.vel.test/s/new";
    await emit(p, "velmora-deep-link", `velmora://import?url=${encodeURIComponent(link)}`);
    await p.waitForSelector(".toast-success");
    expect(await p.textContent(".toast-success .toast-message")).toBe("Ссылка импортирована из личного кабинета");
    expect(await p.getAttribute('.nav-tab[data-tab="settings"]', "class")).toBe("nav-tab active");
    expect(bridge.settings.subscriptionUrl).toBe(link);
  });
});
