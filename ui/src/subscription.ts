// Subscription status texts, expiry notices and deep links: pure helpers, no bridge calls.

// Copies of the native constants (native/common/maker.h; native-constants.test.ts compares
// them): the subscription hosts of the status API's host table, and the cabinet page.
export const DEEP_LINK_SUBSCRIPTION_HOSTS: readonly string[] = [
  "sub.velmora.example",
  "sub.velmora-app.example",
  "sub.vel.test",
  "sub2.vel.test",
  "bot.vel.test",
];

export const PERSONAL_CABINET_URL = "https://panel.velmora.example";

export const EXPIRY_NOTICE_PREFIX = "velmora-subscription-expiry-notification";

const DAY_MS = 86_400_000;

export type Overview = Record<string, unknown>;

// The service may answer with any JSON value; anything but an object reads as one without members.
export function asRecord(value: unknown): Overview {
  return value !== null && typeof value === "object" && !Array.isArray(value) ? (value as Overview) : {};
}

const present = (value: unknown): boolean => value !== undefined && value !== null && value !== "";

const STATUS_LABELS: Record<string, string> = {
  active: "Активна",
  expired: "Истекла",
  disabled: "Отключена",
  limited: "Ограничена",
  trial: "Пробная",
  none: "Нет подписки",
};

export function subscriptionStatusLabel(overview: Overview): string {
  const { status, status_label: label } = overview;
  const key = String(present(status) ? status : present(label) ? label : "").toLowerCase();
  if (Object.hasOwn(STATUS_LABELS, key)) return STATUS_LABELS[key];
  if (present(label)) return String(label);
  if (present(status)) return String(status);
  return "Неизвестно";
}

export const isActiveStatus = (overview: Overview): boolean => String(overview.status ?? "").toLowerCase() === "active";

function toDate(value: unknown): Date | null {
  if (typeof value !== "string" && typeof value !== "number") return null;
  if (value === "") return null;
  const date = new Date(value);
  return Number.isNaN(date.getTime()) ? null : date;
}

const two = (n: number): string => String(n).padStart(2, "0");

export function localDateKey(now: Date): string {
  return `${now.getFullYear()}-${two(now.getMonth() + 1)}-${two(now.getDate())}`;
}

export interface ExpiryNotice {
  key: string;
  title: string;
  body: string;
  level: "normal" | "warning" | "expired";
}

function noticeText(days: number): Omit<ExpiryNotice, "key"> {
  if (days >= 2) {
    return {
      title: "🟢 Подписка Velmora скоро закончится",
      body: `До окончания подписки осталось ${days} дня. Продлите её заранее, чтобы VPN продолжал работать.`,
      level: "normal",
    };
  }
  if (days === 1) {
    return {
      title: "🟠 Подписка Velmora заканчивается завтра",
      body: "До окончания подписки остался 1 день. Рекомендуем продлить её сейчас.",
      level: "warning",
    };
  }
  if (days === 0) {
    return {
      title: "🔴 Подписка Velmora заканчивается сегодня",
      body: "Срок подписки заканчивается сегодня. Продлите её, чтобы сохранить доступ к VPN.",
      level: "expired",
    };
  }
  return {
    title: "🔴 Подписка Velmora закончилась",
    body: "Срок действия подписки истёк. Продлите её для восстановления доступа к VPN.",
    level: "expired",
  };
}

// The notice due for an end time, with the storage key that marks it shown; null when none is due.
export function expiryNotice(expiresAt: unknown, now: Date): ExpiryNotice | null {
  const end = toDate(expiresAt);
  if (!end) return null;
  // "+ 0" turns a -0 from rounding up a fraction of a past day into 0.
  const days = Math.ceil((end.getTime() - now.getTime()) / DAY_MS) + 0;
  if (days > 3) return null;
  const key = [EXPIRY_NOTICE_PREFIX, end.toISOString(), days < 0 ? "expired" : String(days), localDateKey(now)].join(":");
  return { key, ...noticeText(days) };
}

export function formatDateTime(value: unknown): string {
  if (!present(value)) return "—";
  const date = toDate(value);
  if (!date) return String(value);
  return date.toLocaleString("ru-RU", {
    day: "2-digit",
    month: "2-digit",
    year: "numeric",
    hour: "2-digit",
    minute: "2-digit",
  });
}

const gbFormat = new Intl.NumberFormat("ru-RU", { maximumFractionDigits: 2 });

function gigabytes(value: unknown): number {
  const n = present(value) ? Number(value) : 0;
  return Number.isFinite(n) ? n : 0;
}

export function formatTraffic(overview: Overview): string {
  const used = gbFormat.format(gigabytes(overview.traffic_used_gb));
  const limit = gigabytes(overview.traffic_limit_gb);
  return limit ? `${used} ГБ / ${gbFormat.format(limit)} ГБ` : `${used} ГБ / ∞`;
}

export function formatTrafficLeft(overview: Overview): string {
  const limit = gigabytes(overview.traffic_limit_gb);
  if (!limit) return "∞";
  return `${gbFormat.format(Math.max(0, limit - gigabytes(overview.traffic_used_gb)))} ГБ`;
}

export interface DeviceView {
  platform: string;
  model: string;
  ip: string;
  lastSeen: string;
}

const firstOf = (record: Overview, a: string, b: string): unknown => (present(record[a]) ? record[a] : record[b]);

// The first five devices, in the service's order.
export function deviceViews(overview: Overview): DeviceView[] {
  const list = Array.isArray(overview.connected_devices) ? overview.connected_devices : [];
  return list.slice(0, 5).map((item) => {
    const d = asRecord(item);
    const model = firstOf(d, "device_model", "deviceModel");
    const ip = firstOf(d, "last_ip", "ip");
    return {
      platform: present(d.platform) ? String(d.platform) : "Unknown",
      model: present(model) ? String(model) : "Unknown device",
      ip: present(ip) ? String(ip) : "—",
      lastSeen: formatDateTime(firstOf(d, "last_seen", "lastSeen")),
    };
  });
}

export const showAsIs = (value: unknown): string => (value === undefined || value === null ? "" : String(value));

const DEEP_LINK_ACTIONS = ["import", "install", "add"];
const LINK_PARAMS = ["url", "subscription", "subscriptionUrl"];

// "velmora://import?url=https%3A%2F%2F..." -> the https subscription link as the URL parser
// serialises it (what is checked is what is stored and requested), or null.
export function parseSubscriptionDeepLink(text: string): string | null {
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return null;
  }
  if (url.protocol.toLowerCase() !== "velmora:") return null;
  if (!DEEP_LINK_ACTIONS.includes(url.hostname.toLowerCase())) return null;
  const param = LINK_PARAMS.find((p) => url.searchParams.has(p));
  if (!param) return null;
  const link = (url.searchParams.get(param) ?? "").trim();
  if (!/^https:\/\//i.test(link)) return null;
  try {
    return new URL(link).href;
  } catch {
    return null;
  }
}

export function isAllowedSubscriptionHost(link: string): boolean {
  try {
    const url = new URL(link);
    return url.protocol === "https:" && DEEP_LINK_SUBSCRIPTION_HOSTS.includes(url.hostname.toLowerCase());
  } catch {
    return false;
  }
}
