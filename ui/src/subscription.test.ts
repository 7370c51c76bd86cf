import { describe, expect, it } from "vitest";
import {
  deviceViews,
  expiryNotice,
  formatDateTime,
  formatTraffic,
  formatTrafficLeft,
  isAllowedSubscriptionHost,
  parseSubscriptionDeepLink,
  subscriptionStatusLabel,
} from "./subscription";

const LINK = "https://sub.velmora.example/s/abc";
const enc = encodeURIComponent;

describe("parseSubscriptionDeepLink", () => {
  it.each([
    [`velmora://import?url=${enc(LINK)}`, LINK],
    [`VELMORA://Install?url=${enc(LINK)}`, LINK],
    [`velmora://ADD?subscription=${enc(LINK)}`, LINK],
    [`velmora://add?subscriptionUrl=${enc(`  ${LINK}  `)}`, LINK],
    [`velmora://import?subscription=${enc("https://a.example/1")}&url=${enc(LINK)}`, LINK],
    [`velmora://import?url=${enc("HTTPS://SUB.velmora.example/x")}`, "https://sub.velmora.example/x"],
    [`velmora://import?url=${enc("https://evil.example/x")}`, "https://evil.example/x"],
  ])("accepts %s", (text, link) => {
    expect(parseSubscriptionDeepLink(text)).toBe(link);
  });

  it.each([
    ["not a url"],
    [`https://import?url=${enc(LINK)}`],
    [`velmora://open?url=${enc(LINK)}`],
    [`velmora://import?link=${enc(LINK)}`],
    [`velmora://import?url=&subscription=${enc(LINK)}`], // present but empty: no fall-through
    [`velmora://import?url=${enc("http://sub.velmora.example/s")}`],
    [`velmora://import?url=${enc("ftp://sub.velmora.example/s")}`],
    [`velmora:import?url=${enc(LINK)}`],
  ])("rejects %s", (text) => {
    expect(parseSubscriptionDeepLink(text)).toBeNull();
  });
});

describe("isAllowedSubscriptionHost", () => {
  it.each([
    "https://sub.velmora.example/s/1",
    "https://SUB.Velmora.Example/s/1",
    "https://sub.velmora-app.example:8443/s/1",
    "https://sub.vel.test/s/1?x=1",
    "https://sub2.vel.test/s/1",
    "https://bot.vel.test/s/1",
  ])("allows %s", (link) => {
    expect(isAllowedSubscriptionHost(link)).toBe(true);
  });

  it.each([
    "http://sub.velmora.example/s/1",
    "https://evil.example/s/1",
    "https://sub.velmora.example.evil.example/s",
    "https://sub.velmora.example@evil.example/s",
    "https://x.sub.velmora.example/s",
    "https://velmora.example/s/1",
    "https://panel.velmora.example/s/1",
    "https://api.velmora.example/s/1",
    "nonsense",
  ])("refuses %s", (link) => {
    expect(isAllowedSubscriptionHost(link)).toBe(false);
  });
});

describe("expiryNotice", () => {
  const now = new Date(2026, 11, 16, 12, 0, 0); // local noon
  const at = (hours: number) => new Date(now.getTime() + hours * 3_600_000).toISOString();
  const today = "2026-12-16";

  it.each([
    [36, "2", "normal", "🟢 Подписка Velmora скоро закончится", "До окончания подписки осталось 2 дня. Продлите её заранее, чтобы VPN продолжал работать."],
    [60, "3", "normal", "🟢 Подписка Velmora скоро закончится", "До окончания подписки осталось 3 дня. Продлите её заранее, чтобы VPN продолжал работать."],
    [1, "1", "warning", "🟠 Подписка Velmora заканчивается завтра", "До окончания подписки остался 1 день. Рекомендуем продлить её сейчас."],
    [-1, "0", "expired", "🔴 Подписка Velmora заканчивается сегодня", "Срок подписки заканчивается сегодня. Продлите её, чтобы сохранить доступ к VPN."],
    [-25, "expired", "expired", "🔴 Подписка Velmora закончилась", "Срок действия подписки истёк. Продлите её для восстановления доступа к VPN."],
  ])("%d h from now: day part %s, level %s", (hours, day, level, title, body) => {
    const end = at(hours);
    expect(expiryNotice(end, now)).toEqual({
      key: `velmora-subscription-expiry-notification:${end}:${day}:${today}`,
      title,
      body,
      level,
    });
  });

  it.each([[at(73)], [undefined], [""], ["когда-нибудь"], [null], [{}]])("no notice for %j", (value) => {
    expect(expiryNotice(value, now)).toBeNull();
  });

  it("writes the end time in UTC with milliseconds", () => {
    expect(expiryNotice("2026-12-17T09:00:00+03:00", now)?.key.split(":").slice(1, 4).join(":")).toBe(
      "2026-12-17T06:00:00.000Z",
    );
  });
});

describe("status texts", () => {
  it.each([
    [{ status: "active" }, "Активна"],
    [{ status: "EXPIRED" }, "Истекла"],
    [{ status: "disabled" }, "Отключена"],
    [{ status: "limited" }, "Ограничена"],
    [{ status: "trial" }, "Пробная"],
    [{ status: "none" }, "Нет подписки"],
    [{ status_label: "Trial" }, "Пробная"],
    [{ status: "paused", status_label: "На паузе" }, "На паузе"],
    [{ status: "paused" }, "paused"],
    [{}, "Неизвестно"],
  ])("badge of %j is %s", (overview, label) => {
    expect(subscriptionStatusLabel(overview)).toBe(label);
  });

  it.each([
    [{ traffic_used_gb: 12.345, traffic_limit_gb: 0 }, "12,35 ГБ / ∞", "∞"],
    [{ traffic_used_gb: "1.5", traffic_limit_gb: "10" }, "1,5 ГБ / 10 ГБ", "8,5 ГБ"],
    [{ traffic_used_gb: 60, traffic_limit_gb: 50 }, "60 ГБ / 50 ГБ", "0 ГБ"],
    [{}, "0 ГБ / ∞", "∞"],
  ])("traffic of %j", (overview, traffic, left) => {
    expect(formatTraffic(overview)).toBe(traffic);
    expect(formatTrafficLeft(overview)).toBe(left);
  });

  it.each([
    [undefined, "—"],
    ["", "—"],
    ["скоро", "скоро"],
    [new Date(2026, 0, 5, 7, 3).toISOString(), "05.01.2026, 07:03"],
  ])("formatDateTime(%j) = %s", (value, text) => {
    expect(formatDateTime(value)).toBe(text);
  });

  it("lists the first five devices with the first name that is present", () => {
    const devices = Array.from({ length: 7 }, (_, i) => ({ platform: `P${i}` }));
    devices[0] = { platform: "Windows", device_model: "PC", deviceModel: "ignored", ip: "10.0.0.1", lastSeen: "" } as never;
    const views = deviceViews({ connected_devices: devices });
    expect(views).toHaveLength(5);
    expect(views[0]).toEqual({ platform: "Windows", model: "PC", ip: "10.0.0.1", lastSeen: "—" });
    expect(views[1]).toEqual({ platform: "P1", model: "Unknown device", ip: "—", lastSeen: "—" });
    expect(deviceViews({ connected_devices: "x" })).toEqual([]);
    expect(deviceViews({ connected_devices: [null] })[0].platform).toBe("Unknown");
  });
});
