// In-memory host for tests: the same contract as the shell's bridge, with a small native side
// behind it (settings file, connection, autostart entry) that tests can script, fail or hold.
import type {
  AppSettings,
  ArgsOf,
  BridgeName,
  InstalledApp,
  ResultOf,
  ServerListItem,
  ServerPing,
  UpdateOffer,
  VelmoraHost,
  VpnState,
} from "../bridge";
import { DEFAULT_SETTINGS } from "../settings";

type Handler<K extends BridgeName> = (args: ArgsOf<K>) => ResultOf<K> | Promise<ResultOf<K>>;

export interface RecordedCall {
  name: string;
  args: Record<string, unknown>;
}

// Everything crosses the fake as JSON, as it would cross the real bridge.
const wire = <T>(value: T): T => (value === undefined ? (null as T) : JSON.parse(JSON.stringify(value)));

export class FakeBridge implements VelmoraHost {
  readonly calls: RecordedCall[] = [];
  settings: AppSettings = wire(DEFAULT_SETTINGS);
  settingsError = "";
  servers: ServerListItem[] = [];
  pings: ServerPing[] = [];
  vpn: VpnState = { status: "disconnected", currentServerId: null, logs: [] };
  autostart = false;
  apps: InstalledApp[] = [];
  clipboard = "";
  overview: unknown = { status: "active" };
  version = "1.4.2";
  update: UpdateOffer | null = null;
  askAnswer = false;
  startupLinks: string[] = [];
  currentLinks: string[] | null = null;
  pendingLinks: string[] = [];

  private readonly handlers = new Map<string, (args: never) => unknown>();
  private readonly listeners = new Map<number, { event: string; handler: (payload: unknown) => void }>();
  private nextListenId = 1;

  constructor() {
    this.on("get_settings", () => {
      if (this.settingsError) throw this.settingsError;
      return this.settings;
    });
    this.on("save_settings", ({ settings }) => {
      this.settings = settings;
      return null;
    });
    this.on("get_servers", () => this.servers);
    this.on("refresh_subscription", () => (this.settings.subscriptionUrl.trim() ? this.servers : []));
    this.on("fetch_subscription_overview", () => this.overview);
    this.on("get_rulepack_info", () => ({
      version: "1",
      name: "default",
      domainsFullCount: 0,
      domainsSuffixCount: 0,
      dnsHostsCount: 0,
      ipCidrsDirectCount: 0,
      ruleSetsCount: 0,
      unsupportedDirectCount: 0,
    }));
    this.on("measure_server_pings", () => this.pings);
    this.on("get_vpn_state", () => this.vpn);
    this.on("start_vpn", ({ serverId }) => {
      if (this.vpn.status !== "disconnected") throw "VPN уже запущен";
      this.vpn = { status: "connected", currentServerId: serverId, logs: [] };
      return null;
    });
    this.on("stop_vpn", () => {
      this.vpn = { status: "disconnected", currentServerId: null, logs: [] };
      return null;
    });
    this.on("kill_sing_box", () => null);
    this.on("reset_windows_proxy", () => null);
    this.on("list_installed_apps", () => this.apps);
    this.on("read_clipboard_text", () => this.clipboard);
    this.on("open_external_url", () => null);
    this.on("show_subscription_notification", () => null);
    this.on("get_startup_deep_links", () => this.startupLinks);
    this.on("take_pending_deep_links", () => this.pendingLinks.splice(0));
    this.on("window.set_skip_taskbar", () => null);
    this.on("window.hide", () => null);
    this.on("app.version", () => this.version);
    this.on("deep_link.get_current", () => this.currentLinks);
    this.on("autostart.is_enabled", () => this.autostart);
    this.on("autostart.enable", () => {
      this.autostart = true;
      return null;
    });
    this.on("autostart.disable", () => {
      this.autostart = false;
      return null;
    });
    this.on("dialog.message", () => null);
    this.on("dialog.ask", () => this.askAnswer);
    this.on("updater.check", () => this.update);
    this.on("updater.download_and_install", () => null);
  }

  // Replaces the answer of one call; a handler that throws a text makes the call fail with it.
  on<K extends BridgeName>(name: K, handler: Handler<K>): this {
    this.handlers.set(name, handler as (args: never) => unknown);
    return this;
  }

  fail(name: BridgeName, text: string): this {
    this.handlers.set(name, () => {
      throw text;
    });
    return this;
  }

  async invoke(name: string, args: object): Promise<unknown> {
    const sent = wire(args) as Record<string, unknown>;
    this.calls.push({ name, args: sent });
    const handler = this.handlers.get(name);
    if (!handler) throw `не разрешено: ${name}`;
    return wire(await handler(sent as never));
  }

  async listen(event: string, handler: (payload: unknown) => void): Promise<number> {
    const id = this.nextListenId++;
    this.listeners.set(id, { event, handler });
    return id;
  }

  unlisten(id: number): void {
    this.listeners.delete(id);
  }

  emit(event: string, payload: unknown): void {
    for (const l of this.listeners.values()) if (l.event === event) l.handler(wire(payload));
  }

  listening(event: string): boolean {
    return [...this.listeners.values()].some((l) => l.event === event);
  }

  names(): string[] {
    return this.calls.map((c) => c.name);
  }

  argsOf(name: BridgeName): Record<string, unknown>[] {
    return this.calls.filter((c) => c.name === name).map((c) => c.args);
  }

  count(name: BridgeName): number {
    return this.argsOf(name).length;
  }

  install(): this {
    window.__VELMORA__ = this;
    return this;
  }
}

// A promise the test settles by hand, to hold a call open.
export function deferred<T>(): { promise: Promise<T>; resolve(value: T): void; reject(error: unknown): void } {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}
