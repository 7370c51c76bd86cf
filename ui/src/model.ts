// All state of the page and every operation on it. One instance per page, created by App; the
// components only read `state` and call these methods. Single script thread: every wait is an
// await, so start-up, the poll, deep links, timers and user actions interleave there.
import { errorText, invoke, listen } from "./bridge";
import type { AppSettings, InstalledApp, ServerListItem, VpnStatus } from "./bridge";
import { withAppRoute } from "./apps";
import { mergePings } from "./servers";
import { DEFAULT_SETTINGS, correctServerId, isBlank } from "./settings";
import {
  PERSONAL_CABINET_URL,
  expiryNotice,
  isAllowedSubscriptionHost,
  parseSubscriptionDeepLink,
} from "./subscription";

export type Tab = "home" | "servers" | "apps" | "settings";
export type ToastKind = "success" | "error" | "info";

export interface Toast {
  id: number;
  kind: ToastKind;
  title: string;
  message: string;
}

export interface AppState {
  activeTab: Tab;
  servers: ServerListItem[];
  vpnStatus: VpnStatus;
  selectedServerId: string;
  pingBusy: boolean;
  pingStatus: string;
  installedApps: InstalledApp[];
  appsLoading: boolean;
  appsSearch: string;
  appVersion: string;
  toasts: Toast[];
  savedSettings: AppSettings;
  draftSettings: AppSettings;
  saving: boolean;
  saveStatus: string;
  // Each text put on the message line asks the page to bring the line into view once, and after a
  // failed start to move the focus there (the tab the user pressed in is gone by then).
  saveStatusReveal: { serial: number; focus: boolean };
  overview: unknown;
  overviewLoading: boolean;
  overviewError: string;
  syncInFlight: boolean;
  autoConnectTried: boolean;
  userStopped: boolean;
  deepLinkBusy: boolean;
  deepLinkSeenAt: ReadonlyMap<string, number>;
}

export interface PersistOptions {
  refreshSubscription?: boolean;
  clearSubscription?: boolean;
  statusMessage?: string;
}

export const POLL_MS = 1_000;
export const TOAST_MS = 3_600;
export const UPDATE_CHECK_DELAY_MS = 5_000;
export const OVERVIEW_RELOAD_MS = 10_800_000;
export const DEEP_LINK_REPEAT_MS = 5_000;
const OVERVIEW_ATTEMPTS = 3;
const SAVED_MESSAGE = "Настройки сохранены";

// Texts of a failed disable that mean the entry was already gone.
const AUTOSTART_MISSING = ["os error 2", "не удается найти указанный файл", "not found"];

const diag = (label: string, error: unknown) => console.error(label, error);
const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export function initialState(): AppState {
  return {
    activeTab: "home",
    servers: [],
    vpnStatus: "disconnected",
    selectedServerId: "",
    pingBusy: false,
    pingStatus: "",
    installedApps: [],
    appsLoading: false,
    appsSearch: "",
    appVersion: "",
    toasts: [],
    savedSettings: { ...DEFAULT_SETTINGS },
    draftSettings: { ...DEFAULT_SETTINGS },
    saving: false,
    saveStatus: "",
    saveStatusReveal: { serial: 0, focus: false },
    overview: null,
    overviewLoading: false,
    overviewError: "",
    syncInFlight: false,
    autoConnectTried: false,
    userStopped: false,
    deepLinkBusy: false,
    deepLinkSeenAt: new Map(),
  };
}

export function selectedServer(state: AppState): ServerListItem | undefined {
  return state.servers.find((s) => s.id === state.selectedServerId) ?? state.servers[0];
}

// What every tab of the window gets: the model to act on and the state to show.
export interface TabProps {
  model: AppModel;
  state: AppState;
}

// The attributes that make a tab's outermost element the panel of its button in the tab bar.
export interface TabPanel {
  id: string;
  role: "tabpanel";
  "aria-labelledby": string;
}

export interface PanelProps extends TabProps {
  panel: TabPanel;
}

export class AppModel {
  state: AppState = initialState();
  private readonly listeners = new Set<() => void>();
  private overviewTimer: ReturnType<typeof setInterval> | undefined;

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private set(patch: Partial<AppState>): void {
    const prev = this.state;
    this.state = { ...prev, ...patch };
    const next = this.state;
    if (prev.savedSettings.subscriptionUrl !== next.savedSettings.subscriptionUrl) {
      this.followSubscriptionLink(next.savedSettings.subscriptionUrl);
    }
    const a = prev.savedSettings;
    const b = next.savedSettings;
    if (
      a.autoConnect !== b.autoConnect ||
      a.subscriptionUrl !== b.subscriptionUrl ||
      a.lastServerId !== b.lastServerId ||
      prev.vpnStatus !== next.vpnStatus ||
      prev.selectedServerId !== next.selectedServerId ||
      prev.servers !== next.servers
    ) {
      queueMicrotask(() => void this.tryAutoConnect());
    }
    for (const listener of this.listeners) listener();
  }

  // A new text of the message line.
  private message(text: string, focus = false): Pick<AppState, "saveStatus" | "saveStatusReveal"> {
    return { saveStatus: text, saveStatusReveal: { serial: this.state.saveStatusReveal.serial + 1, focus } };
  }

  // ---- start-up and polling

  start(): void {
    setInterval(() => void this.syncState(), POLL_MS);
    void this.startupLoad();
    void this.loadVersion();
    setTimeout(() => void this.checkForUpdates(false), UPDATE_CHECK_DELAY_MS);
  }

  private async startupLoad(): Promise<void> {
    try {
      const loaded = await invoke("get_settings");
      // The system's start-at-login entry, not the file, decides what the toggle shows.
      const record: AppSettings = { ...DEFAULT_SETTINGS, ...loaded, autoLaunch: await this.isAutostartEnabled() };
      let servers: ServerListItem[] = [];
      if (!isBlank(record.subscriptionUrl)) {
        try {
          servers = await invoke("refresh_subscription");
        } catch (e) {
          diag("startup refresh_subscription error:", e);
        }
      }
      try {
        await invoke("get_rulepack_info");
      } catch (e) {
        diag("startup get_rulepack_info error:", e);
      }
      const corrected = correctServerId(record, servers);
      this.set({
        servers,
        selectedServerId: corrected.lastServerId,
        savedSettings: corrected,
        draftSettings: corrected,
      });
    } catch (e) {
      diag("bootstrap error:", e);
    }
    void this.deepLinkIntake();
    await this.syncState();
    try {
      const settings = await invoke("get_settings");
      if (settings.startMinimized) {
        await invoke("window.set_skip_taskbar", { skip: true });
        await invoke("window.hide");
      }
    } catch (e) {
      diag("start minimized error:", e);
    }
  }

  async syncState(): Promise<void> {
    if (this.state.syncInFlight) return;
    this.set({ syncInFlight: true });
    try {
      const vpn = await invoke("get_vpn_state");
      const patch: Partial<AppState> = { vpnStatus: vpn.status };
      if (typeof vpn.currentServerId === "string" && vpn.currentServerId !== "") {
        patch.selectedServerId = vpn.currentServerId;
      }
      this.set(patch);
    } catch (e) {
      diag("syncState error:", e);
    } finally {
      this.set({ syncInFlight: false });
    }
  }

  pushToast(kind: ToastKind, title: string, message = ""): void {
    const toast: Toast = { id: Date.now(), kind, title, message };
    this.set({ toasts: [...this.state.toasts.slice(-3), toast] });
    setTimeout(() => this.set({ toasts: this.state.toasts.filter((t) => t.id !== toast.id) }), TOAST_MS);
  }

  // ---- settings

  // The record with the current server choice folded in.
  private withSelection(record: AppSettings): AppSettings {
    return { ...record, lastServerId: this.state.selectedServerId || record.lastServerId };
  }

  async persistSettings(record: AppSettings, options: PersistOptions = {}): Promise<void> {
    this.set({ saving: true, saveStatus: "" });
    try {
      await invoke("save_settings", { settings: record });
      if (record.autoLaunch !== this.state.savedSettings.autoLaunch) await this.syncAutostart(record.autoLaunch);
      let servers = this.state.servers;
      if (options.clearSubscription) {
        servers = [];
        await this.touchRulePack();
      } else if (options.refreshSubscription) {
        servers = isBlank(record.subscriptionUrl) ? [] : await invoke("refresh_subscription");
        await this.touchRulePack();
      }
      await this.adoptServers(
        record,
        servers,
        options.statusMessage ?? SAVED_MESSAGE,
        options.clearSubscription ? { autoConnectTried: false } : {},
      );
    } catch (e) {
      this.set(this.message(`Ошибка сохранения: ${errorText(e)}`));
    } finally {
      this.set({ saving: false });
    }
  }

  // Takes a saved record and its server list; a server choice the list lacks is corrected and saved again.
  private async adoptServers(
    record: AppSettings,
    servers: ServerListItem[],
    statusMessage: string,
    extra: Partial<AppState> = {},
  ): Promise<void> {
    const corrected = correctServerId(record, servers);
    if (corrected.lastServerId !== record.lastServerId) await invoke("save_settings", { settings: corrected });
    this.set({
      servers,
      selectedServerId: corrected.lastServerId,
      savedSettings: corrected,
      draftSettings: corrected,
      ...extra,
      ...this.message(statusMessage),
    });
  }

  private async touchRulePack(): Promise<void> {
    try {
      await invoke("get_rulepack_info");
    } catch {
      // The summary is not shown; the call only brings the pack up to date.
    }
  }

  updateSettings(patch: Partial<AppSettings>, statusMessage = SAVED_MESSAGE): Promise<void> {
    const record = this.withSelection({ ...this.state.draftSettings, ...patch });
    this.set({ draftSettings: record });
    return this.persistSettings(record, { statusMessage });
  }

  // ---- connection

  async toggleConnection(): Promise<void> {
    const { vpnStatus } = this.state;
    if (vpnStatus === "connecting") return;
    const server = selectedServer(this.state);
    if (!server) {
      this.set({ activeTab: "settings" });
      return;
    }
    if (vpnStatus === "connected") {
      this.set({ userStopped: true, vpnStatus: "connecting" });
      try {
        await invoke("stop_vpn");
      } catch (e) {
        diag("stop_vpn error:", e);
      }
      await this.syncState();
      return;
    }
    this.set({ userStopped: false });
    await this.connect(server.id);
  }

  private async connect(serverId: string): Promise<void> {
    this.set({ autoConnectTried: true, vpnStatus: "connecting" });
    try {
      await invoke("start_vpn", { serverId });
    } catch (e) {
      // The same words as the native connection log's line.
      this.set({ activeTab: "settings", ...this.message(`Ошибка запуска: ${errorText(e)}`, true) });
    }
    await this.syncState();
  }

  private async tryAutoConnect(): Promise<void> {
    const s = this.state;
    const saved = s.savedSettings;
    if (s.autoConnectTried || s.userStopped || !saved.autoConnect || s.vpnStatus !== "disconnected") return;
    if (isBlank(saved.subscriptionUrl)) return;
    const serverId = s.selectedServerId || saved.lastServerId || s.servers[0]?.id || "";
    if (!serverId) return;
    await this.connect(serverId);
  }

  // ---- servers

  openTab(tab: Tab): void {
    if (tab === "apps") {
      if (this.state.draftSettings.connectionMode !== "tun") {
        this.pushToast("info", "Доступно только в режиме TUN", "Перейдите в Настройки → Режим подключения → TUN");
        return;
      }
      this.set({ activeTab: tab });
      if (this.state.installedApps.length === 0 && !this.state.appsLoading) void this.loadInstalledApps();
      return;
    }
    this.set({ activeTab: tab });
    if (tab === "servers" && !this.state.pingBusy) void this.measurePings();
  }

  async measurePings(): Promise<void> {
    this.set({ pingBusy: true, pingStatus: "" });
    try {
      const results = await invoke("measure_server_pings");
      this.set({ servers: mergePings(this.state.servers, results), pingStatus: "Пинг серверов обновлён" });
    } catch (e) {
      this.set({ pingStatus: `Ошибка запроса ping: ${errorText(e)}` });
    } finally {
      this.set({ pingBusy: false });
    }
  }

  selectServer(id: string): void {
    if (this.state.vpnStatus !== "disconnected") return;
    this.set({ selectedServerId: id, draftSettings: { ...this.state.draftSettings, lastServerId: id } });
  }

  // ---- subscription

  async importFromClipboard(): Promise<void> {
    this.set({ saveStatus: "" });
    let text: string;
    try {
      text = (await invoke("read_clipboard_text")).trim();
    } catch (e) {
      this.set(this.message(`Не удалось прочитать буфер: ${errorText(e)}`));
      return;
    }
    if (!text) {
      this.set(this.message("Буфер обмена пуст"));
      return;
    }
    const record = this.withSelection({ ...this.state.draftSettings, subscriptionUrl: text });
    this.set({ draftSettings: record });
    await this.persistSettings(record, { refreshSubscription: true, statusMessage: "Подписка добавлена" });
  }

  async refreshSubscriptionNow(): Promise<void> {
    const link = this.state.draftSettings.subscriptionUrl.trim();
    if (!link) {
      this.set(this.message("Subscription URL не указан"));
      return;
    }
    const record = this.withSelection({ ...this.state.draftSettings, subscriptionUrl: link });
    await this.persistSettings(record, { refreshSubscription: true, statusMessage: "Подписка обновлена" });
    await this.syncState();
    await this.loadSubscriptionOverview(link);
  }

  async deleteSubscription(): Promise<void> {
    if (this.state.vpnStatus !== "disconnected") {
      this.set(this.message("Сначала отключите VPN"));
      return;
    }
    const record = { ...this.state.draftSettings, subscriptionUrl: "", autoConnect: false, lastServerId: "" };
    this.set({ draftSettings: record });
    await this.persistSettings(record, { clearSubscription: true, statusMessage: "Подписка удалена" });
  }

  openPersonalCabinet(): void {
    invoke("open_external_url", { url: PERSONAL_CABINET_URL }).catch(() => undefined);
  }

  // Loads the status now and every three hours for the saved link; a new link restarts it.
  private followSubscriptionLink(link: string): void {
    clearInterval(this.overviewTimer);
    this.overviewTimer = undefined;
    const trimmed = link.trim();
    if (!trimmed) {
      this.set({ overview: null, overviewError: "", overviewLoading: false });
      return;
    }
    void this.loadSubscriptionOverview(trimmed);
    this.overviewTimer = setInterval(() => void this.loadSubscriptionOverview(trimmed), OVERVIEW_RELOAD_MS);
  }

  async loadSubscriptionOverview(link: string): Promise<void> {
    const trimmed = link.trim();
    if (!trimmed) {
      this.set({ overview: null, overviewError: "", overviewLoading: false });
      return;
    }
    this.set({ overviewLoading: true, overviewError: "" });
    try {
      let lastError = "";
      for (let attempt = 1; attempt <= OVERVIEW_ATTEMPTS; attempt++) {
        try {
          const answer = await invoke("fetch_subscription_overview", { subscriptionUrl: trimmed });
          if (answer === null || answer === undefined) throw "Пустой ответ";
          this.set({ overview: answer, overviewError: "" });
          await this.notifySubscriptionExpiry(answer);
          return;
        } catch (e) {
          lastError = errorText(e);
          if (attempt < OVERVIEW_ATTEMPTS) await sleep(attempt * 1_000);
        }
      }
      this.set({
        overview: null,
        overviewError: `Не удалось загрузить данные подписки после ${OVERVIEW_ATTEMPTS} попыток: ${lastError}`,
      });
    } finally {
      this.set({ overviewLoading: false });
    }
  }

  async notifySubscriptionExpiry(overview: unknown): Promise<void> {
    const record = overview !== null && typeof overview === "object" ? (overview as Record<string, unknown>) : {};
    const notice = expiryNotice(record.expires_at, new Date());
    if (!notice || localStorage.getItem(notice.key) === "shown") return;
    try {
      await invoke("show_subscription_notification", { title: notice.title, body: notice.body, level: notice.level });
      localStorage.setItem(notice.key, "shown");
    } catch (e) {
      diag("Не удалось показать уведомление об окончании подписки:", e);
    }
  }

  // ---- deep links

  private async deepLinkIntake(): Promise<void> {
    const handleAll = async (links: unknown) => {
      for (const link of Array.isArray(links) ? links : []) await this.handleDeepLink(link);
    };
    try {
      await handleAll(await invoke("deep_link.get_current"));
      await handleAll(await invoke("get_startup_deep_links"));
      await handleAll(await invoke("take_pending_deep_links"));
      await listen("deep-link://new-url", (links) => void handleAll(links));
      await listen("velmora-deep-link", (link) => void this.handleDeepLink(link));
      await handleAll(await invoke("take_pending_deep_links"));
    } catch (e) {
      diag("Ошибка инициализации deep-link:", e);
    }
  }

  async handleDeepLink(text: unknown): Promise<void> {
    if (typeof text !== "string") return;
    const trimmed = text.trim();
    if (!trimmed) return;
    const link = parseSubscriptionDeepLink(trimmed);
    if (!link) return;
    if (!isAllowedSubscriptionHost(link)) {
      this.pushToast("error", "Недопустимая ссылка подписки", link);
      return;
    }
    const now = Date.now();
    const seenAt = this.state.deepLinkSeenAt.get(trimmed);
    if ((seenAt !== undefined && now - seenAt < DEEP_LINK_REPEAT_MS) || this.state.deepLinkBusy) return;
    this.set({ deepLinkSeenAt: new Map(this.state.deepLinkSeenAt).set(trimmed, now), deepLinkBusy: true });
    try {
      await this.importSubscription(link);
      await this.loadSubscriptionOverview(link);
      this.set({ activeTab: "settings" });
      this.pushToast("success", "Подписка добавлена", "Ссылка импортирована из личного кабинета");
    } catch (e) {
      const seen = new Map(this.state.deepLinkSeenAt);
      seen.delete(trimmed);
      this.set({ deepLinkSeenAt: seen });
      this.pushToast("error", "Не удалось добавить подписку", errorText(e));
    } finally {
      this.set({ deepLinkBusy: false });
    }
  }

  async importSubscription(link: string): Promise<void> {
    const record = this.withSelection({ ...this.state.draftSettings, subscriptionUrl: link });
    this.set({ draftSettings: record, savedSettings: record });
    await invoke("save_settings", { settings: record });
    const servers = await invoke("refresh_subscription");
    await invoke("get_rulepack_info");
    await this.adoptServers(record, servers, "Подписка импортирована и конфигурация обновлена");
  }

  // ---- version, start-at-login, updates

  private async loadVersion(): Promise<void> {
    try {
      this.set({ appVersion: await invoke("app.version") });
    } catch {
      // The card then reads "неизвестно".
    }
  }

  private async isAutostartEnabled(): Promise<boolean> {
    try {
      return (await invoke("autostart.is_enabled")) === true;
    } catch (e) {
      console.warn("isAutostartEnabled failed:", e);
      return false;
    }
  }

  async syncAutostart(wanted: boolean): Promise<void> {
    if ((await this.isAutostartEnabled()) === wanted) return;
    if (wanted) {
      await invoke("autostart.enable");
      return;
    }
    try {
      await invoke("autostart.disable");
    } catch (e) {
      const text = errorText(e).toLowerCase();
      if (!AUTOSTART_MISSING.some((m) => text.includes(m))) throw e;
      console.warn("autostart entry already missing, treating as disabled");
    }
  }

  async checkForUpdates(verbose: boolean): Promise<void> {
    const info = (message: string) => invoke("dialog.message", { message, title: "Velmora VPN", kind: "info" });
    try {
      const update = await invoke("updater.check");
      if (!update) {
        if (verbose) await info("У вас установлена последняя версия.");
        return;
      }
      const accepted = await invoke("dialog.ask", {
        message: `Доступна новая версия ${update.version}.\n\nОбновить сейчас?`,
        title: "Обновление Velmora VPN",
        kind: "info",
        ok_label: "Обновить",
        cancel_label: "Позже",
      });
      if (accepted !== true) return;
      await invoke("updater.download_and_install");
      await info("Обновление установлено. Перезапустите Velmora VPN.");
    } catch (e) {
      if (!verbose) return;
      await invoke("dialog.message", {
        message: `Не удалось проверить обновления: ${errorText(e)}`,
        title: "Velmora VPN",
        kind: "error",
      }).catch(() => undefined);
    }
  }

  // ---- applications

  async loadInstalledApps(): Promise<void> {
    this.set({ appsLoading: true });
    try {
      this.set({ installedApps: await invoke("list_installed_apps") });
    } catch (e) {
      diag("list_installed_apps error:", e);
      this.set({ installedApps: [] });
    } finally {
      this.set({ appsLoading: false });
    }
  }

  setAppsSearch(text: string): void {
    this.set({ appsSearch: text });
  }

  setAppRoute(processName: string, viaVpn: boolean): Promise<void> {
    const draft = this.state.draftSettings;
    const record = { ...draft, appRoutes: withAppRoute(draft.appRoutes, processName, viaVpn) };
    this.set({ draftSettings: record, savedSettings: record });
    return this.persistSettings(record, { statusMessage: "Список приложений обновлен" });
  }
}
