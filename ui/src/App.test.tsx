import { describe, expect, it, vi } from "vitest";
import { render } from "preact";
import { act } from "preact/test-utils";
import { App } from "./App";
import { AppModel } from "./model";
import { FlagIcon } from "./FlagIcon";
import { FakeBridge, deferred } from "./testing/fake-bridge";
import { settle, subscribedBridge, useFakeTime } from "./testing/setup";

useFakeTime();

async function mount(bridge: FakeBridge) {
  bridge.install();
  document.body.innerHTML = "";
  const root = document.createElement("div");
  document.body.append(root);
  const model = new AppModel();
  act(() => render(<App model={model} />, root));
  await settle();
  const $ = (sel: string) => root.querySelector<HTMLElement>(sel);
  const $$ = (sel: string) => [...root.querySelectorAll<HTMLElement>(sel)];
  const text = (sel: string) => $(sel)?.textContent ?? null;
  const click = async (sel: string) => {
    act(() => $(sel)!.click());
    await settle();
  };
  return { root, model, $, $$, text, click };
}

describe("home tab", () => {
  it.each([
    ["no link", () => new FakeBridge(), "Подписка не добавлена", "Подписка не загружена"],
    [
      "link without servers",
      () => {
        const b = subscribedBridge();
        b.fail("refresh_subscription", "offline");
        return b;
      },
      "Серверы не загружены",
      "Сервер не выбран",
    ],
    ["ready", subscribedBridge, "Готово к подключению", "Helsinki"],
  ])("%s: headline and server line", async (_name, make, headline, server) => {
    const ui = await mount(make());
    expect(ui.text(".brand")).toBe("VELMORA VPN");
    expect(ui.text(".status-row")).toBe(headline);
    expect(ui.text(".status-server-label")).toBe("Сервер");
    expect(ui.text(".status-server-name")).toBe(server);
  });

  it("shows the status texts of the button, named by its words, and takes no press while connecting", async () => {
    const bridge = subscribedBridge();
    const ui = await mount(bridge);
    const button = () => ui.$(".svg-reactor-button") as HTMLButtonElement;
    expect(button().className).toBe("svg-reactor-button disconnected");
    expect(button().title).toBe("Запустить систему");
    expect(button().getAttribute("aria-label")).toBe("Запустить систему. Реактор в режиме ожидания");
    expect(button().getAttribute("aria-disabled")).toBe("false");
    expect(ui.$$(".reactor-title-svg").map((e) => e.textContent)).toEqual(["Запустить", "систему"]);
    expect(ui.text(".reactor-subtitle-svg")).toBe("Реактор в режиме ожидания");

    const start = deferred<null>();
    bridge.on("start_vpn", () => start.promise);
    await ui.click(".svg-reactor-button");
    // Still focusable: marked, not disabled, and a second press does nothing.
    expect(button().disabled).toBe(false);
    expect(button().getAttribute("aria-disabled")).toBe("true");
    const toggle = vi.spyOn(ui.model, "toggleConnection");
    await ui.click(".svg-reactor-button");
    expect(toggle).not.toHaveBeenCalled();
    expect(bridge.count("start_vpn")).toBe(1);
    expect(button().title).toBe("Запуск системы...");
    expect(button().getAttribute("aria-label")).toBe("Запуск системы... Инициализация ядра");
    expect(ui.text(".status-row")).toBe("Подключение...");
    expect(ui.text(".reactor-subtitle-svg")).toBe("Инициализация ядра");

    bridge.vpn = { status: "connected", currentServerId: "fi-1", logs: [] };
    start.resolve(null);
    await settle();
    expect(button().className).toBe("svg-reactor-button connected");
    expect(ui.$$(".reactor-title-svg").map((e) => e.textContent)).toEqual(["Остановить", "систему"]);
    expect(ui.text(".reactor-subtitle-svg")).toBe("Реактор активен");
    expect(ui.text(".status-row")).toBe("VPN включен");
  });

  it("draws the reactor with every part", async () => {
    const ui = await mount(new FakeBridge());
    const svg = ui.$(".svg-reactor")!;
    expect(svg.getAttribute("viewBox")).toBe("0 0 520 520");
    const radius = (sel: string) => ui.$(sel)!.getAttribute("r");
    expect([radius(".energy-outer"), radius(".energy-middle"), radius(".energy-inner")]).toEqual(["163", "128", "93"]);
    expect(ui.$(".energy-outer")!.getAttribute("stroke-dasharray")).toBe("18 10");
    expect(ui.$(".energy-middle")!.getAttribute("stroke-dasharray")).toBe("10 8");
    const ticks = ui.$$(".reactor-tick");
    expect(ticks).toHaveLength(36);
    expect(ticks.filter((t) => t.getAttribute("height") === "16")).toHaveLength(12);
    expect(svg.querySelectorAll('rect[fill="url(#vr-copper)"]')).toHaveLength(12);
    expect(radius(".reactor-core-glow")).toBe("96");
    expect(ui.$$(".reactor-dots circle")).toHaveLength(3);
    expect(ui.$(".robot-svg")).not.toBeNull();
  });

  it("shows a stripped name that keeps other prefixes", async () => {
    const bridge = subscribedBridge();
    bridge.servers = [{ id: "a", name: "US NL Amsterdam", flag: "NL", ping: "—" }];
    const ui = await mount(bridge);
    expect(ui.text(".status-server-name")).toBe("US NL Amsterdam");
    expect(ui.$(".status-server")!.classList.contains("accent-nl")).toBe(true);
    await ui.click('[data-tab="servers"]');
    expect(ui.text(".server-name")).toBe("Amsterdam");
  });
});

describe("tab bar", () => {
  it("has four tabs and keeps the applications tab closed outside TUN", async () => {
    const ui = await mount(new FakeBridge());
    expect(ui.$$(".nav-tab").map((b) => b.textContent)).toEqual(["Главная", "Серверы", "Приложения", "Настройки"]);
    expect(ui.$('[data-tab="apps"]')!.className).toBe("nav-tab disabled");
    await ui.click('[data-tab="apps"]');
    expect(ui.$('[data-tab="home"]')!.classList.contains("active")).toBe(true);
    expect(ui.text(".toast-info .toast-title")).toBe("Доступно только в режиме TUN");
    expect(ui.text(".toast-info .toast-message")).toBe("Перейдите в Настройки → Режим подключения → TUN");
  });
});

describe("tab bar keys", () => {
  const press = async (key: string) => {
    act(() => void document.activeElement!.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true })));
    await settle();
    return (document.activeElement as HTMLElement).dataset.tab;
  };

  it("is a tab list: one tab in the tab order, each naming its panel, the shown one selected", async () => {
    const ui = await mount(subscribedBridge());
    const tabs = ui.$$('[role="tab"]');
    expect(tabs.map((t) => [t.tabIndex, t.getAttribute("aria-selected"), t.getAttribute("aria-controls")])).toEqual([
      [0, "true", "panel-home"],
      [-1, "false", "panel-servers"],
      [-1, "false", "panel-apps"],
      [-1, "false", "panel-settings"],
    ]);
    const panel = ui.$('[role="tabpanel"]')!;
    expect([panel.id, panel.getAttribute("aria-labelledby")]).toEqual(["panel-home", "tab-home"]);
    expect(ui.$("#tab-home")!.textContent).toBe("Главная");
    await ui.click('[data-tab="settings"]');
    expect(ui.$('[role="tabpanel"]')!.getAttribute("aria-labelledby")).toBe("tab-settings");
    expect(ui.$$('[role="tab"]').map((t) => t.tabIndex)).toEqual([-1, -1, -1, 0]);
  });

  it("moves the focus by arrows, Home and End, around the ends, without opening a tab", async () => {
    const bridge = subscribedBridge();
    const ui = await mount(bridge);
    ui.$('[data-tab="home"]')!.focus();
    const moves: (string | undefined)[] = [];
    for (const key of ["ArrowRight", "ArrowRight", "ArrowRight", "ArrowRight", "ArrowLeft", "End", "Home", "ArrowLeft"]) {
      moves.push(await press(key));
    }
    expect(moves).toEqual(["servers", "apps", "settings", "home", "settings", "settings", "home", "settings"]);
    expect(await press("a")).toBe("settings");
    expect(ui.model.state.activeTab).toBe("home");
    expect(bridge.count("measure_server_pings")).toBe(0);
  });
});

describe("message line", () => {
  it("takes the focus after a failed start, and is scrolled to for each other text", async () => {
    const bridge = subscribedBridge().fail("start_vpn", "Ядро не найдено");
    const ui = await mount(bridge);
    const scrolled = vi.spyOn(HTMLElement.prototype, "scrollIntoView");
    (ui.$(".svg-reactor-button") as HTMLButtonElement).focus();
    await ui.click(".svg-reactor-button");
    const line = ui.$(".save-status")!;
    expect(line.textContent).toBe("Ошибка запуска: Ядро не найдено");
    expect(document.activeElement).toBe(line);
    expect(line.tabIndex).toBe(-1);
    expect(line.getAttribute("role")).toBe("status");

    const toggle = ui.$$(".premium-toggle-row input")[2] as HTMLInputElement;
    toggle.focus();
    act(() => toggle.click());
    await settle();
    expect(line.textContent).toBe("Настройки сохранены");
    expect(scrolled.mock.contexts).toEqual([line]);
    expect(document.activeElement).toBe(toggle);
  });
});

describe("servers tab", () => {
  it("lists servers with flags, the active mark and latency classes; rows lock while connected", async () => {
    const bridge = subscribedBridge();
    bridge.pings = [
      { id: "nl-1", ping: "99 ms" },
      { id: "fi-1", ping: "timeout" },
    ];
    const ui = await mount(bridge);
    await ui.click('[data-tab="servers"]');
    expect(ui.text(".panel-title")).toBe("Серверы");
    expect(ui.text(".toolbar-status")).toBe("Пинг серверов обновлён");
    const rows = ui.$$(".server");
    expect(rows.map((r) => r.querySelector(".flag-icon-svg")!.getAttribute("data-flag"))).toEqual(["nl", "fi"]);
    expect(rows.map((r) => r.querySelector(".ping")!.className)).toEqual(["ping ping-normal", "ping ping-unknown"]);
    expect(rows[1].classList.contains("active")).toBe(true);
    expect(rows.map((r) => r.getAttribute("aria-pressed"))).toEqual(["false", "true"]);
    expect(rows[1].querySelector(".server-selected")!.textContent).toBe("⚡ Активный");
    await ui.click(".server:first-child");
    expect(ui.model.state.draftSettings.lastServerId).toBe("nl-1");
    expect(ui.$$(".server")[0].classList.contains("active")).toBe(true);
    bridge.vpn = { status: "connected", currentServerId: "fi-1", logs: [] };
    await ui.model.syncState();
    await settle();
    expect(ui.$$(".server").every((r) => (r as HTMLButtonElement).disabled)).toBe(true);
  });

  it("says how to get servers when there are none", async () => {
    const ui = await mount(new FakeBridge());
    await ui.click('[data-tab="servers"]');
    expect(ui.root.textContent).toContain("Нет доступных серверов. Укажи Subscription URL на вкладке «Настройки».");
  });
});

describe("settings tab", () => {
  const openSettings = async (bridge: FakeBridge) => {
    const ui = await mount(bridge);
    await ui.click('[data-tab="settings"]');
    return ui;
  };
  const switchButtons = (ui: Awaited<ReturnType<typeof mount>>, index: number) =>
    [...ui.$$(".premium-core-switch")[index].querySelectorAll("button")] as HTMLButtonElement[];

  it("switches mode and engine by the TUN rules", async () => {
    const bridge = subscribedBridge();
    bridge.settings.core = "xray";
    const ui = await openSettings(bridge);
    expect(switchButtons(ui, 1).map((b) => b.className)).toEqual(["", "active"]);
    act(() => switchButtons(ui, 0)[1].click());
    await settle();
    expect(bridge.settings).toMatchObject({ connectionMode: "tun", core: "mihomo" });
    expect(switchButtons(ui, 1)[1].disabled).toBe(true);
    expect(ui.root.textContent).toContain("В режиме TUN используется Mihomo");
    act(() => switchButtons(ui, 0)[0].click());
    await settle();
    expect(bridge.settings).toMatchObject({ connectionMode: "proxy", core: "mihomo" });
    expect(ui.root.textContent).toContain("Для Proxy можно выбрать Mihomo или Xray");
  });

  it("marks neither engine for sing-box, and a press replaces it", async () => {
    const bridge = subscribedBridge();
    bridge.settings.core = "sing-box";
    const ui = await openSettings(bridge);
    expect(switchButtons(ui, 1).map((b) => b.className)).toEqual(["", ""]);
    act(() => switchButtons(ui, 1)[1].click());
    await settle();
    expect(bridge.settings.core).toBe("xray");
    expect(switchButtons(ui, 1)[1].className).toBe("active");
  });

  it("saves a toggle at once and shows the message line", async () => {
    const bridge = subscribedBridge();
    const ui = await openSettings(bridge);
    const toggles = ui.$$(".premium-toggle-row input") as HTMLInputElement[];
    expect(toggles).toHaveLength(3);
    act(() => toggles[2].click());
    await settle();
    expect(bridge.settings.startMinimized).toBe(true);
    expect(ui.text(".save-status")).toBe("Настройки сохранены");
  });

  it("shows the version card and the four subscription buttons", async () => {
    const ui = await openSettings(subscribedBridge());
    expect(ui.text(".rulepack-card")).toContain("Текущая версия: 1.4.2");
    expect(ui.$$(".premium-button").map((b) => b.textContent)).toEqual([
      "📥Добавить подписку",
      "🔄Обновить подписку",
      "🗑️Удалить подписку",
      "🛡️Личный кабинет",
    ]);
    await ui.click(".premium-button.secondary");
    expect(ui.model.state.toasts).toEqual([]);
  });

  it("shows the skeleton while loading, then the figures and at most five devices", async () => {
    const bridge = subscribedBridge();
    const answer = deferred<unknown>();
    bridge.on("fetch_subscription_overview", () => answer.promise);
    const ui = await openSettings(bridge);
    expect(ui.$$(".subscription-skeleton")).toHaveLength(4);
    answer.resolve({
      status: "active",
      traffic_used_gb: 12.345,
      traffic_limit_gb: 0,
      connected_devices_count: 7,
      device_limit: 10,
      connected_devices: Array.from({ length: 7 }, (_, i) => ({ platform: `P${i}`, device_model: `M${i}` })),
    });
    await settle();
    expect(ui.$$(".subscription-skeleton")).toHaveLength(0);
    expect(ui.$(".subscription-status-badge")!.className).toBe("subscription-status-badge is-active");
    expect(ui.$$(".subscription-overview-stat").map((s) => s.textContent)).toEqual([
      "Действует до—",
      "Трафик12,35 ГБ / ∞",
      "Осталось трафика∞",
      "Устройства7 / 10",
    ]);
    expect(ui.$$(".subscription-device-item")).toHaveLength(5);
  });

  it("shows a list answer as an object without members", async () => {
    const bridge = subscribedBridge();
    bridge.overview = ["x"];
    const ui = await openSettings(bridge);
    expect(ui.text(".subscription-status-badge")).toBe("Неизвестно");
    expect(ui.$$(".subscription-overview-stat b").map((b) => b.textContent)).toEqual(["—", "0 ГБ / ∞", "∞", " / "]);
    expect(ui.text(".subscription-overview-note")).toBe("Подключенные устройства не найдены");
  });

  it("shows the error after three failures", async () => {
    const bridge = subscribedBridge().fail("fetch_subscription_overview", "503");
    const ui = await openSettings(bridge);
    await vi.advanceTimersByTimeAsync(3_000);
    await settle();
    expect(ui.text(".subscription-overview-error")).toBe(
      "Не удалось загрузить overview: Не удалось загрузить данные подписки после 3 попыток: 503",
    );
  });

  it("hides the status card without a link", async () => {
    const ui = await openSettings(new FakeBridge());
    expect(ui.$(".subscription-overview-card")).toBeNull();
    const refresh = ui.$$(".premium-button")[1] as HTMLButtonElement;
    expect(refresh.disabled).toBe(true);
  });
});

describe("applications tab", () => {
  it("groups routed and other programs and routes by the check box", async () => {
    const bridge = new FakeBridge();
    bridge.settings = { ...bridge.settings, connectionMode: "tun", appRoutes: [{ processName: "STEAM.EXE", mode: "vpn" }] };
    bridge.apps = [
      { id: "1", name: "Telegram Desktop", process_name: "Telegram.exe", exe_path: null },
      { id: "2", name: "Steam", process_name: "steam.exe", exe_path: null },
    ];
    const ui = await mount(bridge);
    await ui.click('[data-tab="apps"]');
    expect(ui.$$(".apps-group-title").map((t) => t.textContent)).toEqual(["Через VPN (1)", "Остальные приложения (1)"]);
    expect(ui.$$(".app-route-pill").map((p) => p.textContent)).toEqual(["VPN", "Напрямую"]);
    act(() => (ui.$$(".installed-app-item input")[1] as HTMLInputElement).click());
    await settle();
    expect(bridge.settings.appRoutes).toEqual([
      { processName: "STEAM.EXE", mode: "vpn" },
      { processName: "Telegram.exe", mode: "vpn" },
    ]);
    expect(ui.$$(".apps-group-title").map((t) => t.textContent)).toEqual(["Через VPN (2)", "Остальные приложения (0)"]);
  });

  it("says nothing was found when the search matches nothing", async () => {
    const bridge = new FakeBridge();
    bridge.settings.connectionMode = "tun";
    const ui = await mount(bridge);
    await ui.click('[data-tab="apps"]');
    expect(ui.$$(".apps-group-title").map((t) => t.textContent)).toEqual(["Остальные приложения (0)"]);
    expect(ui.root.textContent).toContain("Приложения не найдены");
  });
});

describe("FlagIcon", () => {
  it.each([
    ["RU", ["#FFFFFF", "#0039A6", "#D52B1E"]],
    ["NL", ["#FFFFFF", "#AE1C28", "#21468B"]],
    ["FI", ["#FFFFFF", "#003580", "#003580"]],
    ["DE", ["#FFCE00", "#DD0000", "#000000"]],
    ["SE", ["#243041", "#5ec7ff"]],
  ])("%s draws its colours, hidden from assistive technology", (code, colours) => {
    const root = document.createElement("div");
    render(<FlagIcon code={code} />, root);
    const svg = root.querySelector("svg")!;
    expect(svg.getAttribute("aria-hidden")).toBe("true");
    expect(svg.getAttribute("viewBox")).toBe("0 0 24 16");
    expect([...svg.querySelectorAll("g > *")].map((e) => e.getAttribute("fill"))).toEqual(colours);
    expect(svg.querySelector("clipPath rect")!.getAttribute("rx")).toBe("3");
  });
});
