import { describe, expect, it } from "vitest";
import { appPriority, groupApps, isRoutedViaVpn, withAppRoute } from "./apps";
import type { InstalledApp } from "./bridge";

const app = (name: string, process_name: string): InstalledApp => ({ id: name, name, process_name, exe_path: null });

describe("appPriority", () => {
  it.each([
    [app("Telegram Desktop", "Telegram.exe"), 0],
    [app("Steam", "steam.exe"), 10],
    [app("Notepad", "notepad.exe"), 999],
    [app("Microsoft Edge", "msedge.exe"), 4], // "edge" comes before "msedge"
    [app("Tool", "Browser.exe"), 9],
  ])("%j -> %d", (a, p) => {
    expect(appPriority(a)).toBe(p);
  });
});

describe("groupApps", () => {
  const apps = [
    app("App 10", "app10.exe"),
    app("Steam", "steam.exe"),
    app("Tool", "tool.exe"),
    app("Telegram", "telegram.exe"),
    app("App 9", "app9.exe"),
    app("Ёлка", "elka.exe"),
    app("ёж", "ezh.exe"),
  ];

  it("puts routed first, then keyword priority, then Russian order (Cyrillic first, numbers by value)", () => {
    const routes = [{ processName: "TOOL.EXE", mode: "vpn" }];
    const { routed, others } = groupApps(apps, "", routes);
    expect(routed.map((a) => a.name)).toEqual(["Tool"]);
    expect(others.map((a) => a.name)).toEqual(["Telegram", "Steam", "ёж", "Ёлка", "App 9", "App 10"]);
  });

  it("filters by name or process name, trimmed and without letter case", () => {
    expect(groupApps(apps, "  TELE ", []).others.map((a) => a.name)).toEqual(["Telegram"]);
    expect(groupApps(apps, "app10", []).others.map((a) => a.name)).toEqual(["App 10"]);
    expect(groupApps(apps, "zzz", [])).toEqual({ routed: [], others: [] });
  });

  it("two programs with one process name share their route", () => {
    const twins = [app("Chrome", "chrome.exe"), app("Chrome Beta", "Chrome.EXE")];
    expect(groupApps(twins, "", [{ processName: "chrome.exe", mode: "vpn" }]).routed).toHaveLength(2);
  });
});

describe("routes", () => {
  it.each([
    [[{ processName: "Chrome.exe", mode: "vpn" }], "chrome.exe", true],
    [[{ processName: "chrome.exe", mode: "direct" }], "chrome.exe", false],
    [[{ processName: "chrome.exe", mode: "VPN" }], "chrome.exe", false],
    [null, "chrome.exe", false],
    ["oops", "chrome.exe", false],
  ])("isRoutedViaVpn(%j, %s) = %s", (routes, name, expected) => {
    expect(isRoutedViaVpn(routes, name)).toBe(expected);
  });

  it("replaces every entry of the process and appends one", () => {
    const routes = [
      { processName: "CHROME.EXE", mode: "vpn" as const },
      { processName: "steam.exe", mode: "vpn" as const },
      { processName: "chrome.exe", mode: "direct" as const },
    ];
    expect(withAppRoute(routes, "chrome.exe", false)).toEqual([
      { processName: "steam.exe", mode: "vpn" },
      { processName: "chrome.exe", mode: "direct" },
    ]);
    expect(withAppRoute(undefined, "a.exe", true)).toEqual([{ processName: "a.exe", mode: "vpn" }]);
  });
});
