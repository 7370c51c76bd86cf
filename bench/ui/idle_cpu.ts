// Processor cost of the idle page: the built page with the fake bridge in Debian's Chromium
// (headless, software rendering) at 620 x 750, nothing happening. Each scene opens the page in
// a fresh browser, lets it settle, then adds up the processor time of every browser process
// over a quiet interval, a few times over; the median is printed with the lowest and highest.
// The same run measures an empty page, one small square fading (the least any running animation
// costs) and the page with every animation paused: the figures to compare with. Each scene is
// printed as % of one core and as a multiple of the square's figure.
//
// The browser is driven over its own debugging pipe rather than through playwright, whose
// pages always count as focused and therefore never become hidden.
//
//   cd ui && npm run build && npm run bench:cpu
//   (BENCH_SECONDS=N per measurement, default 6; BENCH_ROUNDS=N measurements per scene, default 3;
//   BENCH_EACH=1 adds, per state, each running animation alone with the others paused;
//   BENCH_WITHOUT=1 adds, per state, the page with each running animation paused alone)
import { spawn } from "node:child_process";
import type { ChildProcess } from "node:child_process";
import { mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Readable, Writable } from "node:stream";
import type { FakeBridge } from "../../ui/src/testing/fake-bridge";
import { WINDOW, demoBridge, servePage } from "../../ui/tests/browser/harness";

const SECONDS = Number(process.env.BENCH_SECONDS ?? 6);
const ROUNDS = Number(process.env.BENCH_ROUNDS ?? 3);
const EACH = process.env.BENCH_EACH === "1";
const WITHOUT = process.env.BENCH_WITHOUT === "1";
const SETTLE_MS = 3_000;
const TICKS = 100; // USER_HZ: the unit of the times in /proc/<pid>/stat
const CHROMIUM = process.env.VELMORA_CHROMIUM ?? "/usr/bin/chromium";
const BRIDGE_SCRIPT = readFileSync(new URL("../../ui/tests/browser/http-bridge.js", import.meta.url), "utf8");

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

// Processor seconds used so far by `root` and every process below it.
function treeCpuSeconds(root: number): number {
  const parent = new Map<number, number>();
  const ticks = new Map<number, number>();
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    let stat: string;
    try {
      stat = readFileSync(`/proc/${name}/stat`, "utf8");
    } catch {
      continue; // ended meanwhile
    }
    // The command name may hold spaces and parentheses: the fields start after the last ")".
    const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
    parent.set(Number(name), Number(fields[1]));
    ticks.set(Number(name), Number(fields[11]) + Number(fields[12]));
  }
  let total = 0;
  for (const [pid, t] of ticks) {
    for (let p: number | undefined = pid; p !== undefined && p > 0; p = parent.get(p)) {
      if (p === root) {
        total += t;
        break;
      }
    }
  }
  return total / TICKS;
}

// One headless browser and the one page in it, over --remote-debugging-pipe (NUL-ended JSON).
class Browser {
  private readonly profile = mkdtempSync(join(tmpdir(), "velmora-bench-"));
  private readonly proc: ChildProcess;
  private readonly waiting = new Map<number, (m: { result?: unknown; error?: { message: string } }) => void>();
  private nextId = 1;
  private session = "";

  constructor() {
    this.proc = spawn(
      CHROMIUM,
      ["--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking",
        "--disable-component-update", "--disable-sync", "--remote-debugging-pipe", `--user-data-dir=${this.profile}`,
        "about:blank"],
      { stdio: ["ignore", "ignore", "ignore", "pipe", "pipe"] },
    );
    let buffer = "";
    (this.proc.stdio[4] as Readable).on("data", (data: Buffer) => {
      buffer += data.toString("utf8");
      for (let end = buffer.indexOf("\0"); end >= 0; end = buffer.indexOf("\0")) {
        const message = JSON.parse(buffer.slice(0, end));
        buffer = buffer.slice(end + 1);
        this.waiting.get(message.id)?.(message);
        this.waiting.delete(message.id);
      }
    });
  }

  get pid(): number {
    return this.proc.pid!;
  }

  send<T = unknown>(method: string, params: object = {}, session?: string): Promise<T> {
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      this.waiting.set(id, (m) => (m.error ? reject(new Error(`${method}: ${m.error.message}`)) : resolve(m.result as T)));
      (this.proc.stdio[3] as Writable).write(`${JSON.stringify({ id, method, params, sessionId: session })}\0`);
    });
  }

  page<T = unknown>(method: string, params: object = {}): Promise<T> {
    return this.send<T>(method, params, this.session);
  }

  async open(url: string, reducedMotion: boolean): Promise<void> {
    const { targetId } = await this.send<{ targetId: string }>("Target.createTarget", { url: "about:blank" });
    ({ sessionId: this.session } = await this.send<{ sessionId: string }>("Target.attachToTarget", { targetId, flatten: true }));
    await this.page("Page.enable");
    await this.page("Page.addScriptToEvaluateOnNewDocument", { source: BRIDGE_SCRIPT });
    await this.page("Emulation.setDeviceMetricsOverride", { ...WINDOW, deviceScaleFactor: 1, mobile: false });
    await this.page("Emulation.setEmulatedMedia", {
      features: [{ name: "prefers-reduced-motion", value: reducedMotion ? "reduce" : "no-preference" }],
    });
    await this.page("Page.navigate", { url });
  }

  async evaluate<T>(expression: string): Promise<T> {
    const answer = await this.page<{ result: { value: T }; exceptionDetails?: { text: string } }>("Runtime.evaluate", {
      expression,
      awaitPromise: true,
      returnByValue: true,
    });
    if (answer.exceptionDetails) throw new Error(`${expression}: ${answer.exceptionDetails.text}`);
    return answer.result.value;
  }

  async waitFor(expression: string, timeoutMs = 15_000): Promise<void> {
    for (const end = Date.now() + timeoutMs; Date.now() < end; await sleep(50)) {
      if (await this.evaluate<boolean>(`Boolean(${expression})`).catch(() => false)) return;
    }
    throw new Error(`not within ${timeoutMs} ms: ${expression}`);
  }

  // What a shell does with a hidden window: the page becomes hidden.
  async minimize(): Promise<void> {
    const { windowId } = await this.page<{ windowId: number }>("Browser.getWindowForTarget");
    await this.send("Browser.setWindowBounds", { windowId, bounds: { windowState: "minimized" } });
    await this.waitFor(`document.visibilityState === "hidden"`);
  }

  async close(): Promise<void> {
    await this.send("Browser.close").catch(() => {});
    await new Promise((resolve) => (this.proc.exitCode !== null ? resolve(null) : this.proc.once("exit", resolve)));
    rmSync(this.profile, { recursive: true, force: true });
  }
}

type Status = "disconnected" | "connecting" | "connected";

interface Scene {
  name: string;
  status?: Status; // no page at all when absent
  url?: string; // a page of its own instead of the interface
  reducedMotion?: boolean;
  // Run once the page shows the state, before it settles.
  prepare?: (browser: Browser) => Promise<void>;
  baseline?: boolean; // the scene the others are compared with
}

// The least any running animation costs: one small square fading on a plain page, every frame.
const ONE_SQUARE =
  "data:text/html,<style>div{width:20px;height:20px;background:%230ff;animation:f 1s infinite alternate}" +
  "@keyframes f{to{opacity:.3}}</style><div></div>";

const SCENES: Scene[] = [
  { name: "one 20 px square fading", url: ONE_SQUARE, baseline: true },
  { name: "empty page (about:blank)" },
  {
    name: "connected, every animation paused",
    status: "connected",
    prepare: (b) => b.evaluate("document.getAnimations().forEach((a) => a.pause())"),
  },
  { name: "disconnected", status: "disconnected" },
  { name: "connecting", status: "connecting" },
  { name: "connected", status: "connected" },
  {
    name: "settings tab, disconnected",
    status: "disconnected",
    prepare: async (b) => {
      await b.evaluate(`document.querySelector('.nav-tab[data-tab="settings"]').click()`);
      await b.waitFor(`document.querySelector(".subscription-overview-grid")`);
    },
  },
  { name: "disconnected, reduced motion", status: "disconnected", reducedMotion: true },
  { name: "connected, reduced motion", status: "connected", reducedMotion: true },
  { name: "connected, window hidden", status: "connected", prepare: (b) => b.minimize() },
];

function bridgeIn(status: Status): FakeBridge {
  const bridge = demoBridge();
  if (status !== "disconnected") bridge.vpn = { status, currentServerId: "nl-1", logs: [] };
  return bridge;
}

async function measure(scene: Scene): Promise<number> {
  const server = scene.status ? await servePage(bridgeIn(scene.status)) : undefined;
  const browser = new Browser();
  try {
    if (scene.url) await browser.open(scene.url, false);
    if (server && scene.status) {
      await browser.open(server.url, scene.reducedMotion ?? false);
      await browser.waitFor(`document.querySelector(".svg-reactor-button.${scene.status}")`);
      await scene.prepare?.(browser);
    }
    await sleep(SETTLE_MS);
    const before = treeCpuSeconds(browser.pid);
    const start = performance.now();
    await sleep(SECONDS * 1000);
    const used = treeCpuSeconds(browser.pid) - before;
    return (100 * used) / ((performance.now() - start) / 1000);
  } finally {
    await browser.close();
    await server?.close();
  }
}

// The page's animations by name, once the page shows the state.
async function animationNames(status: Status): Promise<string[]> {
  const server = await servePage(bridgeIn(status));
  const browser = new Browser();
  try {
    await browser.open(server.url, false);
    await browser.waitFor(`document.querySelector(".svg-reactor-button.${status}")`);
    await sleep(1_000);
    return await browser.evaluate<string[]>(
      `[...new Set(document.getAnimations().filter((a) => a.playState === "running").map((a) => a.animationName))]`,
    );
  } finally {
    await browser.close();
    await server.close();
  }
}

// Per state and running animation: that animation alone (the others paused), or the others
// without it.
for (const [wanted, alone] of [[EACH, true], [WITHOUT, false]] as const) {
  if (!wanted) continue;
  for (const status of ["disconnected", "connected"] as const) {
    for (const name of await animationNames(status)) {
      const keep = alone ? "===" : "!==";
      SCENES.push({
        name: `${status}, ${name} ${alone ? "alone" : "paused"}`,
        status,
        prepare: (b) =>
          b.evaluate(`document.getAnimations().forEach((a) => a.animationName ${keep} ${JSON.stringify(name)} || a.pause())`),
      });
    }
  }
}

console.log(
  `idle page at ${WINDOW.width} x ${WINDOW.height}: % of one core, all browser processes, ` +
    `median (lowest-highest) of ${ROUNDS} x ${SECONDS} s, and that median over the square's`,
);
let baseline = NaN;
for (const scene of SCENES) {
  const runs: number[] = [];
  for (let i = 0; i < ROUNDS; i++) runs.push(await measure(scene));
  runs.sort((a, b) => a - b);
  const median = runs[Math.floor(runs.length / 2)];
  if (scene.baseline) baseline = median;
  const f = (x: number) => x.toFixed(1);
  console.log(
    `  ${scene.name.padEnd(36)} ${f(median).padStart(6)} %  ${`(${f(runs[0])}-${f(runs[runs.length - 1])})`.padEnd(14)}` +
      `${f(median / baseline).padStart(5)} x`,
  );
}
