// Per-application routes: which programs go through the VPN and the order the tab lists them in.
import type { AppRouteItem, InstalledApp } from "./bridge";

export const priorityAppKeywords: readonly string[] = [
  "telegram", "discord", "chrome", "firefox", "edge", "msedge", "opera", "brave", "yandex",
  "browser.exe", "steam", "battle.net", "battlenet", "epic games", "epicgameslauncher",
  "epicgameslauncher.exe", "riot client", "riotclientservices", "leagueclient", "valorant",
  "ea app", "eadesktop", "origin", "ubisoft", "ubisoftconnect", "uplay", "rockstar",
  "rockstar games", "minecraft", "tlauncher", "whatsapp", "viber", "signal", "skype", "teams",
  "zoom", "openvpn", "wireguard",
];

const NO_PRIORITY = 999;

export const routesOf = (routes: unknown): AppRouteItem[] => (Array.isArray(routes) ? routes : []);

export function isRoutedViaVpn(routes: unknown, processName: string): boolean {
  const key = processName.toLowerCase();
  return routesOf(routes).some((r) => String(r.processName).toLowerCase() === key && r.mode === "vpn");
}

export function appPriority(app: InstalledApp): number {
  const text = `${app.name} ${app.process_name}`.toLowerCase();
  const index = priorityAppKeywords.findIndex((k) => text.includes(k));
  return index < 0 ? NO_PRIORITY : index;
}

const byName = new Intl.Collator("ru", { sensitivity: "base", numeric: true });

export interface AppGroups {
  routed: InstalledApp[];
  others: InstalledApp[];
}

// Filters by the search text, sorts routed first, then by keyword priority, then by name.
export function groupApps(apps: readonly InstalledApp[], search: string, routes: unknown): AppGroups {
  const needle = search.trim().toLowerCase();
  const shown = needle
    ? apps.filter((a) => a.name.toLowerCase().includes(needle) || a.process_name.toLowerCase().includes(needle))
    : [...apps];
  const routed = (a: InstalledApp) => isRoutedViaVpn(routes, a.process_name);
  shown.sort(
    (a, b) =>
      Number(routed(b)) - Number(routed(a)) || appPriority(a) - appPriority(b) || byName.compare(a.name, b.name),
  );
  return { routed: shown.filter(routed), others: shown.filter((a) => !routed(a)) };
}

// Replaces every route of the process (letter case ignored) with one entry in the list's spelling.
export function withAppRoute(routes: unknown, processName: string, viaVpn: boolean): AppRouteItem[] {
  const key = processName.toLowerCase();
  return [
    ...routesOf(routes).filter((r) => String(r.processName).toLowerCase() !== key),
    { processName, mode: viaVpn ? "vpn" : "direct" },
  ];
}
