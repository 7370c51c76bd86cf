import { describe, expect, it, vi } from "vitest";
import { FakeBridge, deferred } from "./testing/fake-bridge";
import { LINK, SERVERS, diagnostics, settle, started, startedQuiet, subscribedBridge, useFakeTime } from "./testing/setup";
import type { AppSettings, VpnState } from "./bridge";

useFakeTime();

const savedIds = (bridge: FakeBridge) =>
  bridge.argsOf("save_settings").map((a) => (a.settings as AppSettings).lastServerId);

describe("start-up", () => {
  it("loads settings, the entry, the servers and the rule pack in order, then polls and reads the settings again", async () => {
    const bridge = subscribedBridge();
    const model = await started(bridge);
    const names = bridge.names().filter((n) => !n.startsWith("deep_link") && !n.includes("deep_links"));
    expect(names.slice(0, 4)).toEqual(["get_settings", "app.version", "autostart.is_enabled", "refresh_subscription"]);
    const order = ["refresh_subscription", "get_rulepack_info", "get_vpn_state"].map((n) => names.indexOf(n));
    expect(order).toEqual([...order].sort((a, b) => a - b));
    expect(names.lastIndexOf("get_settings")).toBeGreaterThan(names.indexOf("get_vpn_state"));
    expect(model.state.servers.map((s) => s.id)).toEqual(["nl-1", "fi-1"]);
    expect(model.state.selectedServerId).toBe("fi-1");
    expect(bridge.count("save_settings")).toBe(0);
  });

  it("shows the system's start-at-login entry, not the file, and writes nothing for it", async () => {
    const bridge = subscribedBridge();
    bridge.autostart = true;
    const model = await startedQuiet(bridge);
    expect(model.state.draftSettings.autoLaunch).toBe(true);
    await model.updateSettings({ startMinimized: true });
    expect((bridge.argsOf("save_settings")[0].settings as AppSettings).autoLaunch).toBe(true);
    expect(bridge.count("autostart.enable") + bridge.count("autostart.disable")).toBe(0);
  });

  it("makes no subscription request without a link but still loads the rule pack", async () => {
    const bridge = new FakeBridge();
    await started(bridge);
    expect(bridge.count("refresh_subscription")).toBe(0);
    expect(bridge.count("get_rulepack_info")).toBe(1);
  });

  it("selects the first server when the saved one is gone and leaves the file alone", async () => {
    const bridge = subscribedBridge();
    bridge.settings.lastServerId = "gone";
    const model = await started(bridge);
    expect(model.state.selectedServerId).toBe("nl-1");
    expect(bridge.settings.lastServerId).toBe("gone");
  });

  it("keeps the defaults after a settings failure and still takes deep links", async () => {
    const bridge = subscribedBridge();
    bridge.settingsError = "Не удалось распарсить settings.json: bad";
    const model = await started(bridge);
    expect(model.state.draftSettings.subscriptionUrl).toBe("");
    expect(model.state.servers).toEqual([]);
    expect(diagnostics()).toContain("bootstrap error:");
    expect(bridge.count("get_startup_deep_links")).toBe(1);
  });

  it("after a damaged file the first change writes the defaults plus that change", async () => {
    const bridge = subscribedBridge();
    bridge.settingsError = "Не удалось распарсить settings.json: bad";
    const model = await started(bridge);
    bridge.settingsError = "";
    await model.updateSettings({ autoConnect: true });
    expect(bridge.argsOf("save_settings")).toEqual([
      {
        settings: {
          subscriptionUrl: "",
          autoConnect: true,
          autoLaunch: false,
          startMinimized: false,
          lastServerId: "",
          core: "mihomo",
          connectionMode: "proxy",
          appRoutes: [],
        },
      },
    ]);
  });

  it("hides a start-minimized window only after the load and the first poll answered", async () => {
    const bridge = subscribedBridge();
    bridge.settings.startMinimized = true;
    const download = deferred<typeof SERVERS>();
    bridge.on("refresh_subscription", () => download.promise);
    bridge.install();
    const { AppModel } = await import("./model");
    new AppModel().start();
    await settle();
    expect(bridge.count("window.hide")).toBe(0);
    download.resolve(SERVERS);
    await settle();
    const names = bridge.names();
    expect(names.indexOf("window.set_skip_taskbar")).toBeGreaterThan(names.indexOf("get_vpn_state"));
    expect(names.indexOf("window.hide")).toBeGreaterThan(names.indexOf("window.set_skip_taskbar"));
    expect(bridge.argsOf("window.set_skip_taskbar")).toEqual([{ skip: true }]);
  });

  it("stays visible without start-minimized, and a failed second read is only a diagnostic", async () => {
    const bridge = subscribedBridge();
    let reads = 0;
    bridge.on("get_settings", () => {
      if (++reads === 2) throw "нет файла";
      return bridge.settings;
    });
    await started(bridge);
    expect(bridge.count("window.hide")).toBe(0);
    expect(diagnostics()).toContain("start minimized error:");
  });
});

describe("syncState", () => {
  it("skips poll ticks while a call is under way", async () => {
    const bridge = subscribedBridge();
    const held = deferred<VpnState>();
    bridge.on("get_vpn_state", () => held.promise);
    await started(bridge);
    await vi.advanceTimersByTimeAsync(3_000);
    expect(bridge.count("get_vpn_state")).toBe(1);
    held.resolve({ status: "connected", currentServerId: "nl-1", logs: ["x"] });
    bridge.on("get_vpn_state", () => bridge.vpn);
    await vi.advanceTimersByTimeAsync(1_000);
    expect(bridge.count("get_vpn_state")).toBe(2);
  });

  it("follows the native server but never clears the selection", async () => {
    const bridge = subscribedBridge();
    const model = await started(bridge);
    bridge.vpn = { status: "connected", currentServerId: "nl-1", logs: [] };
    await vi.advanceTimersByTimeAsync(1_000);
    expect(model.state).toMatchObject({ vpnStatus: "connected", selectedServerId: "nl-1" });
    bridge.vpn = { status: "disconnected", currentServerId: null, logs: [] };
    await vi.advanceTimersByTimeAsync(1_000);
    expect(model.state).toMatchObject({ vpnStatus: "disconnected", selectedServerId: "nl-1" });
  });

  it("changes nothing on a failure", async () => {
    const bridge = subscribedBridge();
    const model = await started(bridge);
    bridge.fail("get_vpn_state", "Не удалось получить lock runtime");
    await vi.advanceTimersByTimeAsync(1_000);
    expect(model.state.vpnStatus).toBe("disconnected");
    expect(model.state.syncInFlight).toBe(false);
    expect(diagnostics()).toContain("syncState error:");
  });
});

describe("pushToast", () => {
  it("keeps four at most and removes each 3.6 s after it was shown", async () => {
    const model = await started(new FakeBridge());
    for (let i = 1; i <= 5; i++) {
      model.pushToast("info", `t${i}`);
      await vi.advanceTimersByTimeAsync(100);
    }
    expect(model.state.toasts.map((t) => t.title)).toEqual(["t2", "t3", "t4", "t5"]);
    await vi.advanceTimersByTimeAsync(3_600 - 500 + 100); // t2 was shown at 100 ms
    expect(model.state.toasts.map((t) => t.title)).toEqual(["t3", "t4", "t5"]);
    await vi.advanceTimersByTimeAsync(300);
    expect(model.state.toasts).toEqual([]);
  });
});

describe("saving", () => {
  it("saves the draft with the selected server and shows the default message", async () => {
    const bridge = subscribedBridge();
    const model = await startedQuiet(bridge);
    model.selectServer("nl-1");
    await model.updateSettings({ autoConnect: false, startMinimized: true });
    expect(savedIds(bridge)).toEqual(["nl-1"]);
    expect(bridge.settings).toMatchObject({ startMinimized: true, lastServerId: "nl-1" });
    expect(model.state).toMatchObject({ saving: false, saveStatus: "Настройки сохранены" });
    expect(model.state.savedSettings).toEqual(bridge.settings);
  });

  it("saves again when the server list no longer holds the chosen server", async () => {
    const bridge = subscribedBridge();
    const model = await startedQuiet(bridge);
    bridge.servers = [];
    await model.refreshSubscriptionNow();
    expect(savedIds(bridge)).toEqual(["fi-1", ""]);
    expect(model.state).toMatchObject({ servers: [], selectedServerId: "", saveStatus: "Подписка обновлена" });
  });

  it("keeps the list, the choice and both records when the download fails after the file was written", async () => {
    const bridge = subscribedBridge();
    const model = await startedQuiet(bridge);
    bridge.fail("refresh_subscription", "Не удалось скачать подписку: 503");
    const before = model.state;
    await model.refreshSubscriptionNow();
    expect(model.state.saveStatus).toBe("Ошибка сохранения: Не удалось скачать подписку: 503");
    expect(model.state.servers).toBe(before.servers);
    expect(model.state.savedSettings).toBe(before.savedSettings);
    expect(model.state.saving).toBe(false);
    expect(bridge.count("save_settings")).toBe(1);
  });

  it("deleting the subscription empties the list, turns auto-connect off and allows it again later", async () => {
    const bridge = subscribedBridge();
    const model = await startedQuiet(bridge);
    await model.deleteSubscription();
    expect(bridge.settings).toMatchObject({ subscriptionUrl: "", autoConnect: false, lastServerId: "" });
    expect(model.state).toMatchObject({ servers: [], saveStatus: "Подписка удалена", autoConnectTried: false });
    expect(bridge.count("refresh_subscription")).toBe(0);
    expect(bridge.count("get_rulepack_info")).toBe(1);
  });

  it("refuses to delete while connected", async () => {
    const bridge = subscribedBridge();
    bridge.vpn = { status: "connected", currentServerId: "fi-1", logs: [] };
    const model = await startedQuiet(bridge);
    await model.deleteSubscription();
    expect(model.state.saveStatus).toBe("Сначала отключите VPN");
    expect(bridge.count("save_settings")).toBe(0);
  });

  it.each([
    ["", "Буфер обмена пуст"],
    ["   ", "Буфер обмена пуст"],
  ])("clipboard %j shows %s", async (clip, text) => {
    const bridge = new FakeBridge();
    bridge.clipboard = clip;
    const model = await startedQuiet(bridge);
    await model.importFromClipboard();
    expect(model.state.saveStatus).toBe(text);
    expect(bridge.count("save_settings")).toBe(0);
  });

  it("adds whatever the clipboard holds and loads its servers", async () => {
    const bridge = new FakeBridge();
    bridge.servers = SERVERS;
    bridge.clipboard = `  ${LINK}\n`;
    const model = await startedQuiet(bridge);
    await model.importFromClipboard();
    expect(bridge.settings).toMatchObject({ subscriptionUrl: LINK, lastServerId: "nl-1" });
    expect(model.state).toMatchObject({ saveStatus: "Подписка добавлена", selectedServerId: "nl-1" });
    expect(savedIds(bridge)).toEqual(["", "nl-1"]);
  });

  it("reports an unreadable clipboard", async () => {
    const bridge = new FakeBridge().fail("read_clipboard_text", "Clipboard busy");
    const model = await startedQuiet(bridge);
    await model.importFromClipboard();
    expect(model.state.saveStatus).toBe("Не удалось прочитать буфер: Clipboard busy");
  });

  it("refresh with a blank link only says so", async () => {
    const model = await startedQuiet(new FakeBridge());
    await model.refreshSubscriptionNow();
    expect(model.state.saveStatus).toBe("Subscription URL не указан");
  });

  it("the engine switches save the pairs TUN needs", async () => {
    const bridge = subscribedBridge();
    bridge.settings.core = "xray";
    const model = await startedQuiet(bridge);
    await model.updateSettings({ connectionMode: "tun", core: "mihomo" });
    expect(bridge.settings).toMatchObject({ connectionMode: "tun", core: "mihomo" });
    await model.updateSettings({ connectionMode: "proxy" });
    expect(bridge.settings).toMatchObject({ connectionMode: "proxy", core: "mihomo" });
  });
});

describe("syncAutostart through saves", () => {
  it("creates the entry when turned on", async () => {
    const bridge = subscribedBridge();
    const model = await startedQuiet(bridge);
    await model.updateSettings({ autoLaunch: true });
    expect(bridge.autostart).toBe(true);
    expect(model.state.saveStatus).toBe("Настройки сохранены");
  });

  it.each([
    "Не удается найти указанный файл. (os error 2)",
    "entry NOT FOUND",
    "Access failed (OS ERROR 2)",
  ])("treats a disable failing with %j as done", async (text) => {
    const bridge = subscribedBridge();
    bridge.autostart = true;
    bridge.fail("autostart.disable", text);
    const model = await startedQuiet(bridge);
    await model.updateSettings({ autoLaunch: false });
    expect(model.state.saveStatus).toBe("Настройки сохранены");
    expect(diagnostics("warn")).toContain("autostart entry already missing, treating as disabled");
  });

  it("passes other failures on and tries again at the next save", async () => {
    const bridge = subscribedBridge();
    bridge.fail("autostart.enable", "Отказано в доступе. (os error 5)");
    const model = await startedQuiet(bridge);
    await model.updateSettings({ autoLaunch: true });
    expect(model.state.saveStatus).toBe("Ошибка сохранения: Отказано в доступе. (os error 5)");
    expect(bridge.settings.autoLaunch).toBe(true);
    expect(model.state.savedSettings.autoLaunch).toBe(false);
    await model.updateSettings({ startMinimized: true });
    expect(bridge.count("autostart.enable")).toBe(2);
  });

  it("does nothing when the entry already matches, and a failed query counts as no entry", async () => {
    const bridge = subscribedBridge();
    const model = await startedQuiet(bridge);
    bridge.autostart = true;
    await model.syncAutostart(true);
    expect(bridge.count("autostart.enable")).toBe(0);
    bridge.fail("autostart.is_enabled", "boom");
    await model.syncAutostart(true);
    expect(bridge.count("autostart.enable")).toBe(1);
    expect(diagnostics("warn")).toContain("isAutostartEnabled failed:");
  });
});

describe("connection", () => {
  it("connects to the selected server and follows the native state", async () => {
    const bridge = subscribedBridge();
    const model = await startedQuiet(bridge);
    await model.toggleConnection();
    expect(bridge.argsOf("start_vpn")).toEqual([{ serverId: "fi-1" }]);
    expect(model.state.vpnStatus).toBe("connected");
    expect(bridge.count("save_settings")).toBe(0);
  });

  it("only switches to the settings tab without servers", async () => {
    const bridge = new FakeBridge();
    const model = await startedQuiet(bridge);
    await model.toggleConnection();
    expect(model.state.activeTab).toBe("settings");
    expect(bridge.count("start_vpn")).toBe(0);
  });

  it("a failed start switches to the settings tab, says why there with focus, and reads the native state", async () => {
    const error = "Порт 127.0.0.1:7890 занят другой программой. Закройте её или освободите порт и подключитесь снова";
    const bridge = subscribedBridge().fail("start_vpn", error);
    const model = await startedQuiet(bridge);
    const before = model.state.saveStatusReveal.serial;
    await model.toggleConnection();
    expect(model.state).toMatchObject({
      activeTab: "settings",
      vpnStatus: "disconnected",
      saveStatus: `Ошибка запуска: ${error}`,
      saveStatusReveal: { serial: before + 1, focus: true },
    });
    expect(bridge.names()).toEqual(["start_vpn", "get_vpn_state"]);
    // The same failure again is shown again.
    await model.toggleConnection();
    expect(model.state.saveStatusReveal).toEqual({ serial: before + 2, focus: true });
  });

  it("every new text of the message line asks to be shown, without the focus", async () => {
    const bridge = subscribedBridge();
    const model = await startedQuiet(bridge);
    const { serial } = model.state.saveStatusReveal;
    await model.updateSettings({ startMinimized: true });
    expect(model.state.saveStatusReveal).toEqual({ serial: serial + 1, focus: false });
    bridge.fail("save_settings", "Отказано в доступе. (os error 5)");
    await model.updateSettings({ startMinimized: false });
    expect(model.state).toMatchObject({
      saveStatus: "Ошибка сохранения: Отказано в доступе. (os error 5)",
      saveStatusReveal: { serial: serial + 2, focus: false },
    });
  });

  it("ignores presses while connecting and only logs a failed stop", async () => {
    const bridge = subscribedBridge();
    bridge.vpn = { status: "connected", currentServerId: "fi-1", logs: [] };
    const model = await startedQuiet(bridge);
    bridge.fail("stop_vpn", "нет процесса");
    const pressing = model.toggleConnection();
    expect(model.state.vpnStatus).toBe("connecting");
    await model.toggleConnection();
    await pressing;
    expect(bridge.count("stop_vpn")).toBe(1);
    expect(diagnostics()).toContain("stop_vpn error:");
    expect(model.state).toMatchObject({ vpnStatus: "connected", userStopped: true });
  });

  it("cannot choose a server unless disconnected", async () => {
    const bridge = subscribedBridge();
    bridge.vpn = { status: "connected", currentServerId: "fi-1", logs: [] };
    const model = await startedQuiet(bridge);
    model.selectServer("nl-1");
    expect(model.state.selectedServerId).toBe("fi-1");
  });
});

describe("auto-connect", () => {
  const autoBridge = () => {
    const bridge = subscribedBridge();
    bridge.settings.autoConnect = true;
    return bridge;
  };

  it("fires once right after start-up and not again when the engine dies", async () => {
    const bridge = autoBridge();
    const model = await started(bridge);
    expect(bridge.argsOf("start_vpn")).toEqual([{ serverId: "fi-1" }]);
    expect(model.state.vpnStatus).toBe("connected");
    bridge.vpn = { status: "disconnected", currentServerId: null, logs: [] };
    await vi.advanceTimersByTimeAsync(3_000);
    expect(model.state.vpnStatus).toBe("disconnected");
    expect(bridge.count("start_vpn")).toBe(1);
  });

  it("never fires after the user pressed stop, even for a new subscription", async () => {
    const bridge = autoBridge();
    const model = await started(bridge);
    await model.toggleConnection(); // stop
    await model.deleteSubscription();
    bridge.clipboard = LINK;
    await model.importFromClipboard();
    await model.updateSettings({ autoConnect: true });
    await settle();
    expect(bridge.count("start_vpn")).toBe(1);
    expect(model.state.vpnStatus).toBe("disconnected");
  });

  it("turning it on while disconnected connects at once, once", async () => {
    const bridge = subscribedBridge();
    const model = await startedQuiet(bridge);
    await model.updateSettings({ autoConnect: true });
    await settle();
    expect(bridge.argsOf("start_vpn")).toEqual([{ serverId: "fi-1" }]);
    await model.toggleConnection(); // stop
    await model.updateSettings({ autoConnect: false });
    await model.updateSettings({ autoConnect: true });
    await settle();
    expect(bridge.count("start_vpn")).toBe(1);
  });

  it("a manual connection spends it for the run", async () => {
    const bridge = subscribedBridge();
    const model = await startedQuiet(bridge);
    await model.toggleConnection();
    bridge.vpn = { status: "disconnected", currentServerId: null, logs: [] };
    await vi.advanceTimersByTimeAsync(1_000);
    await model.updateSettings({ autoConnect: true });
    await settle();
    expect(bridge.count("start_vpn")).toBe(1);
  });

  it("waits while there is no server and fires when one arrives", async () => {
    const bridge = autoBridge();
    bridge.settings.lastServerId = "";
    bridge.fail("refresh_subscription", "offline");
    const model = await started(bridge);
    expect(bridge.count("start_vpn")).toBe(0);
    bridge.on("refresh_subscription", () => SERVERS);
    await model.refreshSubscriptionNow();
    await settle();
    expect(bridge.argsOf("start_vpn")).toEqual([{ serverId: "nl-1" }]);
  });

  it("a failed automatic start switches to the settings tab and says why", async () => {
    const bridge = autoBridge().fail("start_vpn", "VPN уже запущен");
    const model = await started(bridge);
    expect(model.state).toMatchObject({ activeTab: "settings", saveStatus: "Ошибка запуска: VPN уже запущен" });
  });
});

describe("latency", () => {
  it("opening the servers tab starts a run that merges results and keeps missing ones", async () => {
    const bridge = subscribedBridge();
    bridge.pings = [{ id: "nl-1", ping: "33 ms" }];
    const model = await startedQuiet(bridge);
    model.openTab("servers");
    await settle();
    expect(model.state.servers.map((s) => s.ping)).toEqual(["33 ms", "40 ms"]);
    expect(model.state).toMatchObject({ activeTab: "servers", pingStatus: "Пинг серверов обновлён", pingBusy: false });
  });

  it("does not start a second run while one is busy", async () => {
    const bridge = subscribedBridge();
    const held = deferred<never[]>();
    bridge.on("measure_server_pings", () => held.promise);
    const model = await startedQuiet(bridge);
    model.openTab("servers");
    model.openTab("home");
    model.openTab("servers");
    await settle();
    expect(bridge.count("measure_server_pings")).toBe(1);
    expect(model.state.pingBusy).toBe(true);
  });

  it("shows a failure and keeps the old latencies", async () => {
    const bridge = subscribedBridge().fail("measure_server_pings", "timeout");
    const model = await startedQuiet(bridge);
    await model.measurePings();
    expect(model.state.pingStatus).toBe("Ошибка запроса ping: timeout");
    expect(model.state.servers.map((s) => s.ping)).toEqual(["84 ms", "40 ms"]);
  });
});

describe("subscription status", () => {
  it("retries after 1 s and 2 s and reports the last error after the third failure", async () => {
    const bridge = subscribedBridge();
    let n = 0;
    bridge.on("fetch_subscription_overview", () => {
      throw `ошибка ${++n}`;
    });
    bridge.install();
    const { AppModel } = await import("./model");
    const model = new AppModel();
    model.start();
    await settle();
    expect(n).toBe(1);
    expect(model.state.overviewLoading).toBe(true);
    await vi.advanceTimersByTimeAsync(999);
    expect(n).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(n).toBe(2);
    await vi.advanceTimersByTimeAsync(1_999);
    expect(n).toBe(2);
    await vi.advanceTimersByTimeAsync(1);
    expect(n).toBe(3);
    expect(model.state).toMatchObject({
      overview: null,
      overviewLoading: false,
      overviewError: "Не удалось загрузить данные подписки после 3 попыток: ошибка 3",
    });
  });

  it("a null answer counts as a failed attempt; a later success clears the error", async () => {
    const bridge = subscribedBridge();
    let n = 0;
    bridge.on("fetch_subscription_overview", () => (++n === 1 ? null : { status: "trial" }));
    const model = await started(bridge);
    await vi.advanceTimersByTimeAsync(1_000);
    expect(n).toBe(2);
    expect(model.state).toMatchObject({ overview: { status: "trial" }, overviewError: "", overviewLoading: false });
  });

  // Six simulated hours run every once-a-second timer of the model: seconds of real time.
  it("reloads every three hours and restarts the timer when the link changes", async () => {
    const bridge = subscribedBridge();
    const model = await started(bridge);
    expect(bridge.argsOf("fetch_subscription_overview")).toEqual([{ subscriptionUrl: LINK }]);
    await vi.advanceTimersByTimeAsync(10_800_000);
    expect(bridge.count("fetch_subscription_overview")).toBe(2);
    await vi.advanceTimersByTimeAsync(5_400_000);
    await model.deleteSubscription();
    expect(model.state.overview).toBeNull();
    await vi.advanceTimersByTimeAsync(10_800_000);
    expect(bridge.count("fetch_subscription_overview")).toBe(2);
  }, 60_000);

  it("sends an expiry notice once per key and stores the mark", async () => {
    const bridge = subscribedBridge();
    const end = new Date(Date.now() + 36 * 3_600_000).toISOString();
    bridge.overview = { status: "active", expires_at: end };
    const model = await started(bridge);
    expect(bridge.argsOf("show_subscription_notification")).toEqual([
      {
        title: "🟢 Подписка Velmora скоро закончится",
        body: "До окончания подписки осталось 2 дня. Продлите её заранее, чтобы VPN продолжал работать.",
        level: "normal",
      },
    ]);
    expect(localStorage.getItem(`velmora-subscription-expiry-notification:${end}:2:2026-12-16`)).toBe("shown");
    await model.loadSubscriptionOverview(LINK);
    expect(bridge.count("show_subscription_notification")).toBe(1);
  });

  it("stores nothing when the notice fails, so the next load tries again", async () => {
    const bridge = subscribedBridge();
    bridge.overview = { expires_at: new Date(Date.now() + 3_600_000).toISOString() };
    bridge.fail("show_subscription_notification", "toast failed");
    const model = await started(bridge);
    expect(localStorage.length).toBe(0);
    expect(diagnostics()).toContain("Не удалось показать уведомление об окончании подписки:");
    expect(model.state.overviewError).toBe("");
    await model.loadSubscriptionOverview(LINK);
    expect(bridge.count("show_subscription_notification")).toBe(2);
  });
});

describe("deep links", () => {
  const deepLink = (link = LINK) => `velmora://import?url=${encodeURIComponent(link)}`;

  it("imports a start-up link into the loaded settings and shows the settings tab", async () => {
    const bridge = subscribedBridge();
    const other = "https://sub.vel.test/s/new";
    bridge.settings = { ...bridge.settings, subscriptionUrl: "", autoConnect: false, core: "xray", startMinimized: true };
    bridge.currentLinks = [deepLink(other)];
    const model = await started(bridge);
    expect(bridge.settings).toMatchObject({ subscriptionUrl: other, core: "xray", startMinimized: true });
    expect(model.state.activeTab).toBe("settings");
    expect(model.state.saveStatus).toBe("Подписка импортирована и конфигурация обновлена");
    expect(model.state.toasts.map((t) => [t.kind, t.title, t.message])).toEqual([
      ["success", "Подписка добавлена", "Ссылка импортирована из личного кабинета"],
    ]);
    expect(bridge.count("autostart.enable") + bridge.count("autostart.disable")).toBe(0);
  });

  it("takes links from every source in order and listens for both events", async () => {
    const bridge = new FakeBridge();
    await started(bridge);
    expect(bridge.names().filter((n) => n.includes("deep_link"))).toEqual([
      "deep_link.get_current",
      "get_startup_deep_links",
      "take_pending_deep_links",
      "take_pending_deep_links",
    ]);
    expect(bridge.listening("deep-link://new-url") && bridge.listening("velmora-deep-link")).toBe(true);
  });

  it("imports the same link from three sources within a second once", async () => {
    const bridge = subscribedBridge();
    const model = await startedQuiet(bridge);
    bridge.emit("velmora-deep-link", deepLink());
    bridge.emit("deep-link://new-url", [deepLink(), deepLink()]);
    await vi.advanceTimersByTimeAsync(500);
    bridge.emit("velmora-deep-link", ` ${deepLink()} `);
    await settle();
    expect(bridge.count("refresh_subscription")).toBe(1);
    expect(model.state.deepLinkBusy).toBe(false);
  });

  it("takes the same link again after 5 s", async () => {
    const bridge = subscribedBridge();
    await startedQuiet(bridge);
    bridge.emit("velmora-deep-link", deepLink());
    await settle();
    await vi.advanceTimersByTimeAsync(4_000);
    bridge.emit("velmora-deep-link", deepLink());
    await settle();
    expect(bridge.count("refresh_subscription")).toBe(1);
    await vi.advanceTimersByTimeAsync(1_000);
    bridge.emit("velmora-deep-link", deepLink());
    await settle();
    expect(bridge.count("refresh_subscription")).toBe(2);
  });

  it("refuses a foreign host each time and ignores http links silently", async () => {
    const bridge = subscribedBridge();
    const model = await startedQuiet(bridge);
    bridge.emit("velmora-deep-link", deepLink("https://evil.example/s/1"));
    bridge.emit("velmora-deep-link", deepLink("https://evil.example/s/1"));
    bridge.emit("velmora-deep-link", deepLink("http://sub.velmora.example/s/1"));
    bridge.emit("velmora-deep-link", 42);
    await settle();
    expect(model.state.toasts.map((t) => [t.kind, t.title, t.message])).toEqual([
      ["error", "Недопустимая ссылка подписки", "https://evil.example/s/1"],
      ["error", "Недопустимая ссылка подписки", "https://evil.example/s/1"],
    ]);
    expect(bridge.count("save_settings")).toBe(0);
  });

  it("a failed import forgets the link so it can be tried again at once", async () => {
    const bridge = subscribedBridge().fail("refresh_subscription", "Не удалось скачать подписку");
    const model = await startedQuiet(bridge);
    bridge.emit("velmora-deep-link", deepLink());
    await settle();
    expect(model.state.toasts.at(-1)).toMatchObject({
      kind: "error",
      title: "Не удалось добавить подписку",
      message: "Не удалось скачать подписку",
    });
    bridge.on("refresh_subscription", () => SERVERS);
    bridge.emit("velmora-deep-link", deepLink());
    await settle();
    expect(bridge.count("refresh_subscription")).toBe(2);
    expect(model.state.activeTab).toBe("settings");
  });

  it("a failing source ends the intake with its diagnostic", async () => {
    const bridge = new FakeBridge().fail("get_startup_deep_links", "нет");
    await started(bridge);
    expect(diagnostics()).toContain("Ошибка инициализации deep-link:");
    expect(bridge.listening("velmora-deep-link")).toBe(false);
  });
});

describe("updates", () => {
  const dialogs = (bridge: FakeBridge) =>
    bridge.calls.filter((c) => c.name.startsWith("dialog.")).map((c) => [c.name, c.args.message, c.args.kind]);

  it("checks silently 5 s after start and shows nothing without an update", async () => {
    const bridge = new FakeBridge();
    await started(bridge);
    expect(bridge.count("updater.check")).toBe(0);
    await vi.advanceTimersByTimeAsync(5_000);
    expect(bridge.count("updater.check")).toBe(1);
    expect(dialogs(bridge)).toEqual([]);
  });

  it("the silent check stays silent on failure", async () => {
    const bridge = new FakeBridge().fail("updater.check", "offline");
    await started(bridge);
    await vi.advanceTimersByTimeAsync(5_000);
    expect(dialogs(bridge)).toEqual([]);
  });

  it.each([
    [null, "", [["dialog.message", "У вас установлена последняя версия.", "info"]]],
    ["offline", "", [["dialog.message", "Не удалось проверить обновления: offline", "error"]]],
  ])("verbose check (failure %j)", async (failure, _unused, expected) => {
    const bridge = new FakeBridge();
    if (failure) bridge.fail("updater.check", failure);
    const model = await startedQuiet(bridge);
    await model.checkForUpdates(true);
    expect(dialogs(bridge)).toEqual(expected);
  });

  it("asks, installs and reports; 'Позже' stops", async () => {
    const bridge = new FakeBridge();
    bridge.update = { version: "2.0.0" };
    const model = await startedQuiet(bridge);
    await model.checkForUpdates(false);
    expect(bridge.argsOf("dialog.ask")).toEqual([
      {
        message: "Доступна новая версия 2.0.0.\n\nОбновить сейчас?",
        title: "Обновление Velmora VPN",
        kind: "info",
        ok_label: "Обновить",
        cancel_label: "Позже",
      },
    ]);
    expect(bridge.count("updater.download_and_install")).toBe(0);
    bridge.askAnswer = true;
    await model.checkForUpdates(false);
    expect(bridge.count("updater.download_and_install")).toBe(1);
    expect(bridge.argsOf("dialog.message")).toEqual([
      { message: "Обновление установлено. Перезапустите Velmora VPN.", title: "Velmora VPN", kind: "info" },
    ]);
  });

  it("reads the version once at start", async () => {
    const bridge = new FakeBridge();
    const model = await started(bridge);
    expect(model.state.appVersion).toBe("1.4.2");
    const failing = new FakeBridge().fail("app.version", "no");
    expect((await started(failing)).state.appVersion).toBe("");
  });
});

describe("applications", () => {
  const tunBridge = () => {
    const bridge = new FakeBridge();
    bridge.settings.connectionMode = "tun";
    bridge.apps = [{ id: "1", name: "Chrome", process_name: "chrome.exe", exe_path: null }];
    return bridge;
  };

  it("the tab only opens in TUN mode; otherwise an info toast", async () => {
    const bridge = new FakeBridge();
    const model = await startedQuiet(bridge);
    model.openTab("apps");
    expect(model.state.activeTab).toBe("home");
    expect(model.state.toasts.map((t) => [t.kind, t.title, t.message])).toEqual([
      ["info", "Доступно только в режиме TUN", "Перейдите в Настройки → Режим подключения → TUN"],
    ]);
    expect(bridge.count("list_installed_apps")).toBe(0);
  });

  it("scans when opened empty, and an empty result is not retried on its own", async () => {
    const bridge = tunBridge();
    bridge.apps = [];
    const model = await startedQuiet(bridge);
    model.openTab("apps");
    await settle();
    await vi.advanceTimersByTimeAsync(5_000);
    expect(bridge.count("list_installed_apps")).toBe(1);
    model.openTab("apps");
    await settle();
    expect(bridge.count("list_installed_apps")).toBe(2);
  });

  it("a failed scan empties the list and logs", async () => {
    const bridge = tunBridge().fail("list_installed_apps", "registry");
    const model = await startedQuiet(bridge);
    await model.loadInstalledApps();
    expect(model.state).toMatchObject({ installedApps: [], appsLoading: false });
    expect(diagnostics()).toContain("list_installed_apps error:");
  });

  it("checking and unchecking replaces the route and saves with its message", async () => {
    const bridge = tunBridge();
    const model = await startedQuiet(bridge);
    await model.setAppRoute("chrome.exe", true);
    expect(bridge.settings.appRoutes).toEqual([{ processName: "chrome.exe", mode: "vpn" }]);
    await model.setAppRoute("chrome.exe", false);
    expect(bridge.settings.appRoutes).toEqual([{ processName: "chrome.exe", mode: "direct" }]);
    expect(model.state.saveStatus).toBe("Список приложений обновлен");
  });
});
