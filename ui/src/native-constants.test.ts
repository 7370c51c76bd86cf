import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
import { DEEP_LINK_SUBSCRIPTION_HOSTS, PERSONAL_CABINET_URL } from "./subscription";

// The page keeps copies of a few native constants; they must not drift from the native table.
const makerHeader = readFileSync(fileURLToPath(new globalThis.URL("../../native/common/maker.h", import.meta.url)), "utf8");

const textConstants = new Map(
  [...makerHeader.matchAll(/constexpr std::string_view (\w+)\s*=\s*"([^"]*)";/g)].map((m) => [m[1], m[2]]),
);

// A table cell is a literal or the name of a text constant.
function cell(token: string): string {
  const literal = /^"([^"]*)"$/.exec(token);
  if (literal) return literal[1];
  const value = textConstants.get(token);
  if (value === undefined) throw new Error(`maker.h: unknown constant ${token}`);
  return value;
}

function subscriptionHostsOfApiTable(): string[] {
  const table = /OVERVIEW_API_HOST_TABLE\{\{([\s\S]*?)\}\};/.exec(makerHeader);
  if (!table) throw new Error("maker.h: OVERVIEW_API_HOST_TABLE not found");
  return [...table[1].matchAll(/\{\s*("[^"]*"|\w+)\s*,\s*("[^"]*"|\w+)\s*\}/g)].map((m) => cell(m[1]));
}

describe("the page's copies of the native constants", () => {
  it("accepts deep links to exactly the subscription hosts of the native host table", () => {
    const hosts = subscriptionHostsOfApiTable();
    expect(hosts).toHaveLength(5);
    expect([...DEEP_LINK_SUBSCRIPTION_HOSTS]).toEqual(hosts);
  });

  it("opens the native cabinet address", () => {
    expect(PERSONAL_CABINET_URL).toBe(textConstants.get("PERSONAL_CABINET_URL"));
  });

  it("has the background the native window shows before the page paints", () => {
    const read = (path: string) => readFileSync(fileURLToPath(new globalThis.URL(path, import.meta.url)), "utf8");
    const appConfig = read("../../native/shell/services/app_config.h");
    const channel = (name: string) => {
      const value = new RegExp(`PAGE_BACKGROUND_${name} = (0x[0-9a-fA-F]+);`).exec(appConfig);
      if (!value) throw new Error(`app_config.h: PAGE_BACKGROUND_${name} not found`);
      return Number(value[1]).toString(16).padStart(2, "0");
    };
    const page = /html,\s*body\s*\{[^}]*background:\s*(#[0-9a-fA-F]{6});/.exec(read("./styles.css"));
    expect(page?.[1].toLowerCase()).toBe(`#${channel("RED")}${channel("GREEN")}${channel("BLUE")}`);
  });
});
