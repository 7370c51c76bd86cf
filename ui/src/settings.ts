// The settings record as the page keeps it, and the rule that keeps its server choice valid.
import type { AppSettings, ServerListItem } from "./bridge";

export const DEFAULT_SETTINGS: Readonly<AppSettings> = Object.freeze({
  subscriptionUrl: "",
  autoConnect: false,
  autoLaunch: false,
  startMinimized: false,
  lastServerId: "",
  core: "mihomo",
  connectionMode: "proxy",
  appRoutes: [],
});

// Keeps the saved server when the list still has it, else the first server, else none.
export function correctServerId(settings: AppSettings, servers: readonly ServerListItem[]): AppSettings {
  const keep = servers.some((s) => s.id === settings.lastServerId);
  const lastServerId = keep ? settings.lastServerId : (servers[0]?.id ?? "");
  return { ...settings, lastServerId };
}

export const isBlank = (text: string | null | undefined): boolean => !text || text.trim() === "";
