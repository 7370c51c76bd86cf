// The one way from the page to the native side: typed commands, shell operations and events
// over the host object that the shell (or a test host) installs as window.__VELMORA__.

export type CoreName = "mihomo" | "xray" | "sing-box";
export type ConnectionMode = "proxy" | "tun";
export type VpnStatus = "disconnected" | "connecting" | "connected";

export interface AppRouteItem {
  processName: string;
  mode: "vpn" | "direct";
}

export interface AppSettings {
  subscriptionUrl: string;
  autoConnect: boolean;
  autoLaunch: boolean;
  startMinimized: boolean;
  lastServerId: string;
  core: CoreName | string;
  connectionMode: ConnectionMode | string;
  appRoutes: AppRouteItem[];
}

export interface ServerListItem {
  id: string;
  name: string;
  flag: string;
  ping: string;
}

export interface ServerPing {
  id: string;
  ping: string;
}

export interface VpnState {
  status: VpnStatus;
  currentServerId: string | null;
  logs: string[];
}

export interface RulePackInfo {
  version: string;
  name: string;
  domainsFullCount: number;
  domainsSuffixCount: number;
  dnsHostsCount: number;
  ipCidrsDirectCount: number;
  ruleSetsCount: number;
  unsupportedDirectCount: number;
}

export interface InstalledApp {
  id: string;
  name: string;
  process_name: string;
  exe_path: string | null;
}

export interface UpdateOffer {
  version: string;
  [key: string]: unknown;
}

type None = Record<string, never>;

interface Call<A, R> {
  args: A;
  result: R;
}

// The 18 native commands.
export interface CommandMap {
  get_settings: Call<None, AppSettings>;
  save_settings: Call<{ settings: AppSettings }, null>;
  get_servers: Call<None, ServerListItem[]>;
  refresh_subscription: Call<None, ServerListItem[]>;
  fetch_subscription_overview: Call<{ subscriptionUrl: string }, unknown>;
  get_rulepack_info: Call<None, RulePackInfo>;
  measure_server_pings: Call<None, ServerPing[]>;
  get_vpn_state: Call<None, VpnState>;
  start_vpn: Call<{ serverId: string }, null>;
  stop_vpn: Call<None, null>;
  kill_sing_box: Call<None, null>;
  reset_windows_proxy: Call<None, null>;
  list_installed_apps: Call<None, InstalledApp[]>;
  read_clipboard_text: Call<None, string>;
  open_external_url: Call<{ url: string }, null>;
  show_subscription_notification: Call<{ title: string; body: string; level: string }, null>;
  get_startup_deep_links: Call<None, string[]>;
  take_pending_deep_links: Call<None, string[]>;
}

export type DialogKind = "info" | "error";

// The shell's own services that the main window is granted.
export interface ShellOpMap {
  "window.set_skip_taskbar": Call<{ skip: boolean }, null>;
  "window.hide": Call<None, null>;
  "app.version": Call<None, string>;
  "deep_link.get_current": Call<None, string[] | null>;
  "autostart.is_enabled": Call<None, boolean>;
  "autostart.enable": Call<None, null>;
  "autostart.disable": Call<None, null>;
  "dialog.message": Call<{ message: string; title: string; kind: DialogKind }, null>;
  "dialog.ask": Call<
    { message: string; title: string; kind: DialogKind; ok_label: string; cancel_label: string },
    boolean
  >;
  "updater.check": Call<None, UpdateOffer | null>;
  "updater.download_and_install": Call<None, null>;
}

export type BridgeMap = CommandMap & ShellOpMap;
export type BridgeName = keyof BridgeMap;
export type ArgsOf<K extends BridgeName> = BridgeMap[K]["args"];
export type ResultOf<K extends BridgeName> = BridgeMap[K]["result"];

export interface EventMap {
  "velmora-deep-link": string;
  "deep-link://new-url": string[];
}

// What the host installs before any page script runs.
export interface VelmoraHost {
  invoke(name: string, args: object): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<number>;
  unlisten(id: number): void;
}

declare global {
  interface Window {
    __VELMORA__?: VelmoraHost;
  }
}

// Read at every call, so a host installed after this module loaded is still found.
function host(): VelmoraHost {
  const found = typeof window === "undefined" ? undefined : window.__VELMORA__;
  if (!found) throw "Velmora bridge is not installed";
  return found;
}

type ArgsParam<K extends BridgeName> = ArgsOf<K> extends None ? [] : [ArgsOf<K>];

export async function invoke<K extends BridgeName>(name: K, ...args: ArgsParam<K>): Promise<ResultOf<K>> {
  return (await host().invoke(name, args[0] ?? {})) as ResultOf<K>;
}

// Payloads come from outside the page: handlers get them unchecked (the map says what to
// expect) and must look before use. The page listens for its whole life.
export async function listen(event: keyof EventMap, handler: (payload: unknown) => void): Promise<void> {
  await host().listen(event, handler);
}

// Errors arrive as texts from the host; anything else is turned into one.
export function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  return String(error);
}
