// Turning server records into what the home and servers tabs show: country, name, latency colour.
import type { ServerListItem, ServerPing } from "./bridge";

interface CountryRule {
  code: string;
  needles: string[];
}

const COUNTRY_GUESSES: CountryRule[] = [
  { code: "RU", needles: ["spb", "moscow", "moskow", "моск", "питер", "ru"] },
  { code: "FI", needles: ["finland", "финля", "fi"] },
  { code: "NL", needles: ["netherlands", "нидерланд", "holland", "nl"] },
  { code: "DE", needles: ["germany", "герман", "de"] },
];

// Plain containment on purpose: the two-letter needles are what catch bare flag codes.
export function guessCountryCode(server: Pick<ServerListItem, "id" | "name" | "flag">): string {
  const text = [server.id, server.name, server.flag ?? ""].join(" ").trim().toLowerCase();
  const rule = COUNTRY_GUESSES.find((r) => r.needles.some((n) => text.includes(n)));
  return rule ? rule.code : (server.flag ?? "").trim().toUpperCase();
}

const COUNTRY_PREFIX = /^(RU|NL|FI|DE)\s+/i;

export function stripCountryPrefix(name: string): string {
  return name.replace(COUNTRY_PREFIX, "").trim();
}

// The servers tab also drops a leading two-letter word such as "US" and a country code after it.
export function serverListName(name: string): string {
  return stripCountryPrefix(name)
    .replace(/^[A-Za-z]{2}\s+/, "")
    .replace(/^(NL|DE|FI|RU)\s+/i, "")
    .trim();
}

export type FlagKind = "ru" | "nl" | "fi" | "de" | "neutral";

export function flagKind(code: string): FlagKind {
  const c = code.trim().toUpperCase();
  if (c === "RU" || ["RU ", "MOSCOW", "MOSKOW", "SPB"].some((n) => c.includes(n))) return "ru";
  if (c === "NL" || c.includes("NETHERLAND")) return "nl";
  if (c === "FI" || c.includes("FINLAND")) return "fi";
  if (c === "DE" || c.includes("GERMANY")) return "de";
  return "neutral";
}

const ACCENTS: Record<string, string> = { NL: "accent-nl", FI: "accent-fi", DE: "accent-de", RU: "accent-ru" };

export function countryAccentClass(code: string | null | undefined): string {
  return ACCENTS[(code ?? "").toUpperCase()] ?? "accent-default";
}

export function pingClass(ping: string): string {
  const digits = ping.replace(/[^0-9]/g, "");
  if (!digits) return "ping-unknown";
  const ms = Number(digits);
  if (ms < 75) return "ping-good";
  if (ms < 100) return "ping-normal";
  if (ms < 120) return "ping-warn";
  return "ping-bad";
}

// A server without a result keeps its old latency text.
export function mergePings(servers: readonly ServerListItem[], results: readonly ServerPing[]): ServerListItem[] {
  return servers.map((server) => {
    const hit = results.find((r) => r.id === server.id);
    return hit ? { ...server, ping: hit.ping } : server;
  });
}
