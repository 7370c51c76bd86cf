import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
import { DEEP_LINK_SUBSCRIPTION_HOSTS, isAllowedSubscriptionHost, parseSubscriptionDeepLink } from "./subscription";

// Tricky links, shared with the native client's test: the page must import exactly the text whose
// host it checked, so the native side requests the host that was allowed.
interface LinkCase {
  link: string;
  imported: string | null;
  hostname?: string;
  port?: number | null;
}
const table = JSON.parse(
  readFileSync(fileURLToPath(new globalThis.URL("../../tests/links/subscription_links.json", import.meta.url)), "utf8"),
) as { links: LinkCase[] };

describe("deep links import what their host check saw", () => {
  it.each(table.links.map((c) => [c.link, c] as const))("%s", (_, c) => {
    const imported = parseSubscriptionDeepLink(`velmora://import?url=${encodeURIComponent(c.link)}`);
    expect(imported).toBe(c.imported);
    if (imported === null) return;
    const url = new globalThis.URL(imported);
    expect(url.hostname).toBe(c.hostname);
    expect(url.port).toBe(c.port == null ? "" : String(c.port));
    expect(url.href).toBe(imported);
    expect(isAllowedSubscriptionHost(imported)).toBe(DEEP_LINK_SUBSCRIPTION_HOSTS.includes(c.hostname ?? ""));
  });
});
