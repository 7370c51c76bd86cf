// Every animation of the built page, read back from Chromium at 620 x 750 and at 200 %: each step
// it shows must stay below what anyone can see (no painted point moving more than a device pixel,
// two for soft glows and gradients, or a gradient's colours changing by at most one level of 255;
// opacity by at most 1/255), and it must not show many more frames than those steps need, which
// a machine without a graphics processor pays for with its processor.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import type { FakeBridge } from "../../src/testing/fake-bridge";
import { demoBridge, launchChromium, openPage, servePage } from "./harness";
import type { BrowserSession } from "./harness";

// What one animation does over one period, in units of its bound.
interface Measured {
  name: string;
  target: string;
  periodMs: number;
  frames: number; // frames in which it changes what shows, at 60 a second, per period
  fewest: number; // the fewest steps that cover its whole change within the bounds
  largest: number; // its largest step between two held values (1: at the bound)
}

// Reads every CSS animation of the page with the page's own style engine: pauses them all, then
// moves each through one period (its third, so negative delays and alternation are behind it)
// and reads back the transform and opacity it produces.
function measureAnimations(scale: number): Measured[] {
  const SAMPLE_MS = 2;
  const FRAME_MS = 1000 / 60;
  type Matrix = [number, number, number, number, number, number];
  interface Value {
    key: string;
    m: Matrix;
    o: number;
  }
  const matrix = (text: string): Matrix => {
    if (text === "none") return [1, 0, 0, 1, 0, 0];
    const n = text.slice(text.indexOf("(") + 1, -1).split(",").map(Number);
    return text.startsWith("matrix3d") ? [n[0], n[1], n[4], n[5], n[12], n[13]] : (n as Matrix);
  };
  const px = (text: string, whole: number) => (text.endsWith("%") ? (parseFloat(text) / 100) * whole : parseFloat(text));

  const animations = document.getAnimations().filter((a): a is CSSAnimation => a instanceof CSSAnimation);
  animations.forEach((a) => a.pause());
  const results: Measured[] = [];
  for (const animation of animations) {
    const effect = animation.effect as KeyframeEffect;
    const host = effect.target as Element;
    const pseudo = effect.pseudoElement;
    const style = getComputedStyle(host, pseudo);
    const props = new Set(effect.getKeyframes().flatMap((frame) => Object.keys(frame)));
    const [ox, oy] = style.transformOrigin.split(" ").map(parseFloat);

    // The extreme points of what the element paints, in CSS pixels from its transform origin,
    // and whether all of it is soft (gradients, blurred shadows).
    let points: [number, number][];
    let soft: boolean;
    let gradient: { sin: number; cos: number; levelsPerPx: number } | undefined;
    if (host instanceof SVGSVGElement && !pseudo) {
      const box = host.viewBox.baseVal;
      const k = parseFloat(style.width) / box.width;
      const at = (x: number, y: number): [number, number] => [(x - box.x) * k - ox, (y - box.y) * k - oy];
      const shapes = [...host.querySelectorAll<SVGGraphicsElement>("circle, rect, line, path, text")];
      points = shapes.flatMap((shape) => {
        const s = getComputedStyle(shape);
        const half = s.stroke === "none" ? 0 : parseFloat(s.strokeWidth) / 2;
        if (shape instanceof SVGCircleElement) {
          const r = shape.r.baseVal.value + half;
          return Array.from({ length: 72 }, (_, i) =>
            at(shape.cx.baseVal.value + r * Math.cos((i * Math.PI) / 36), shape.cy.baseVal.value + r * Math.sin((i * Math.PI) / 36)),
          );
        }
        const b = shape.getBBox();
        return [at(b.x - half, b.y - half), at(b.x + b.width + half, b.y - half), at(b.x - half, b.y + b.height + half),
          at(b.x + b.width + half, b.y + b.height + half)];
      });
      soft = shapes.every((shape) => {
        const s = getComputedStyle(shape);
        return s.fill.startsWith("url(") && s.stroke === "none";
      });
    } else {
      const w = parseFloat(style.width);
      const h = parseFloat(style.height);
      points = [[-ox, -oy], [w - ox, -oy], [-ox, h - oy], [w - ox, h - oy]];
      const empty = pseudo !== null || (host.childElementCount === 0 && !host.textContent?.trim());
      soft =
        empty &&
        ["Top", "Right", "Bottom", "Left"].every((side) => parseFloat(style.getPropertyValue(`border-${side.toLowerCase()}-width`)) === 0) &&
        style.backgroundColor === "rgba(0, 0, 0, 0)" &&
        (style.backgroundImage.includes("gradient") || style.boxShadow !== "none");
      // One linear gradient: how many levels of 255 a colour changes per pixel it slides.
      const linear = /^linear-gradient\((-?[\d.]+)deg, (.*)\)$/.exec(style.backgroundImage);
      if (soft && linear && !linear[2].includes("gradient")) {
        const angle = (parseFloat(linear[1]) * Math.PI) / 180;
        const stops = [...linear[2].matchAll(/rgba?\(([^)]*)\)(?: (-?[\d.]+)%)?/g)].map((m) => {
          const [r, g, b, a = 1] = m[1].split(",").map(Number);
          return { rgb: [r, g, b], a, at: m[2] === undefined ? NaN : parseFloat(m[2]) / 100 };
        });
        // A stop without a position lies evenly between the positioned ones around it.
        if (Number.isNaN(stops[0].at)) stops[0].at = 0;
        if (Number.isNaN(stops[stops.length - 1].at)) stops[stops.length - 1].at = 1;
        for (let i = 1; i < stops.length; i++) {
          if (!Number.isNaN(stops[i].at)) continue;
          let j = i;
          while (Number.isNaN(stops[j].at)) j++;
          stops[i].at = stops[i - 1].at + (stops[j].at - stops[i - 1].at) / (j - i + 1);
        }
        const [sizeX = "auto", sizeY = sizeX] = style.backgroundSize.split(" ");
        const tileW = sizeX === "auto" ? w : px(sizeX, w);
        const tileH = sizeY === "auto" ? h : px(sizeY, h);
        const line = Math.abs(tileW * Math.sin(angle)) + Math.abs(tileH * Math.cos(angle));
        let levelsPerPx = 0;
        for (let i = 1; i < stops.length; i++) {
          const [p, q] = [stops[i - 1], stops[i]];
          const da = q.a - p.a;
          for (let c = 0; c < 3; c++) {
            // Over any background: the change of the premultiplied colour, less what the alpha hides.
            const dc = q.rgb[c] * q.a - p.rgb[c] * p.a;
            const change = Math.max(Math.abs(dc), Math.abs(dc - 255 * da));
            levelsPerPx = Math.max(levelsPerPx, change / ((q.at - p.at) * line));
          }
        }
        gradient = { sin: Math.sin(angle), cos: Math.cos(angle), levelsPerPx };
      }
    }

    // How many steps of its bound the change from one value to another is.
    const need = (u: Value, v: Value): number => {
      let steps = props.has("opacity") ? Math.abs(v.o - u.o) * 255 : 0;
      if (props.has("transform")) {
        const d = v.m.map((x, i) => x - u.m[i]);
        const moved = Math.max(...points.map(([x, y]) => Math.hypot(d[0] * x + d[2] * y + d[4], d[1] * x + d[3] * y + d[5])));
        let move = (moved * scale) / (soft ? 2 : 1);
        if (gradient && Math.max(...d.slice(0, 4).map(Math.abs)) < 1e-9) {
          // A gradient sliding along itself: what shows is its colours changing.
          move = Math.min(move, Math.abs(d[4] * gradient.sin - d[5] * gradient.cos) * gradient.levelsPerPx);
        }
        steps = Math.max(steps, move);
      }
      return steps;
    };

    const timing = effect.getComputedTiming();
    const period = Number(timing.duration);
    const start = Number(timing.delay ?? 0) + (timing.iterations === Infinity ? 2 * period : 0);
    const live = getComputedStyle(host, pseudo);
    const read = (t: number): Value => {
      animation.currentTime = start + t;
      const transform = props.has("transform") ? live.transform : "none";
      const opacity = props.has("opacity") ? live.opacity : "1";
      return { key: `${transform} ${opacity}`, m: matrix(transform), o: Number(opacity) };
    };
    const end = timing.iterations === Infinity ? period - SAMPLE_MS : period;
    const samples: Value[] = [];
    for (let t = 0; t <= end; t += SAMPLE_MS) samples.push(read(t));
    let fewest = 0;
    let largest = 0;
    for (let i = 1; i < samples.length; i++) {
      if (samples[i].key === samples[i - 1].key) continue;
      const step = need(samples[i - 1], samples[i]);
      fewest += step;
      // A step between two values that each hold for a while; an animation that changes in
      // every sample is as smooth as the screen can show it.
      const heldBefore = i >= 2 && samples[i - 2].key === samples[i - 1].key;
      const heldAfter = i + 1 < samples.length && samples[i + 1].key === samples[i].key;
      if (heldBefore && heldAfter) largest = Math.max(largest, step);
    }
    let frames = 0;
    let shown = read(0).key;
    for (let t = FRAME_MS; t <= end; t += FRAME_MS) {
      const next = read(t).key;
      if (next !== shown) frames++;
      shown = next;
    }
    const where = host.getAttribute("class")?.split(" ")[0] ?? host.tagName.toLowerCase();
    results.push({
      name: animation.animationName,
      target: `${where}${pseudo ?? ""}`,
      periodMs: period,
      frames,
      fewest: Math.ceil(fewest - 1e-6),
      largest,
    });
  }
  return results;
}

interface State {
  name: string;
  // Whether it may show every frame whatever its steps: while connecting, the charge spin and
  // the flowing rings draw the whole button again in every frame anyway.
  everyFrame?: boolean;
  bridge: () => FakeBridge;
  // Brings the open page into the state; the animations are read once it returns.
  reach: (page: Page) => Promise<void>;
}

const statusBridge = (status: "connecting" | "connected") => () => {
  const bridge = demoBridge();
  bridge.vpn = { status, currentServerId: "nl-1", logs: [] };
  return bridge;
};

// The settings tab with the subscription overview held back, so its placeholder shows.
function heldOverview(): FakeBridge {
  const bridge = demoBridge();
  bridge.on("fetch_subscription_overview", () => new Promise(() => {}));
  return bridge;
}

const STATES: State[] = [
  {
    name: "disconnected, with a toast",
    bridge: demoBridge,
    reach: async (p) => {
      await p.waitForSelector(".svg-reactor-button.disconnected");
      await p.click('.nav-tab[data-tab="apps"]', { force: true });
      await p.waitForSelector(".toast-info");
    },
  },
  {
    name: "connecting",
    everyFrame: true,
    bridge: statusBridge("connecting"),
    reach: async (p) => void (await p.waitForSelector(".svg-reactor-button.connecting")),
  },
  {
    name: "connected",
    bridge: statusBridge("connected"),
    reach: async (p) => void (await p.waitForSelector(".svg-reactor-button.connected")),
  },
  {
    name: "settings tab, overview loading",
    bridge: heldOverview,
    reach: async (p) => {
      await p.click('.nav-tab[data-tab="settings"]');
      await p.waitForSelector(".subscription-skeleton");
    },
  },
  {
    name: "settings tab",
    bridge: demoBridge,
    reach: async (p) => {
      await p.click('.nav-tab[data-tab="settings"]');
      await p.waitForSelector(".subscription-overview-stat");
    },
  },
];

for (const scale of [1, 2]) {
  describe(`animations at 620 x 750, scale ${scale}`, () => {
    let session: BrowserSession;
    const seen = new Set<string>();
    let defined: string[] = [];

    beforeAll(async () => {
      session = await launchChromium({ deviceScaleFactor: scale });
    });

    afterAll(async () => {
      await session?.close();
    });

    for (const state of STATES) {
      it(`${state.name}: every step within its bound, no more frames than twice its steps`, async () => {
        const server = await servePage(state.bridge());
        try {
          const page = await openPage(session, server);
          await state.reach(page);
          // Keyframes wherever the sheets define them, inside media rules too.
          defined = await page.evaluate(() => {
            const inside = (rules: CSSRuleList): CSSRule[] =>
              [...rules].flatMap((rule) =>
                rule instanceof CSSGroupingRule ? inside(rule.cssRules) : [rule],
              );
            return [...document.styleSheets]
              .flatMap((sheet) => inside(sheet.cssRules))
              .filter((rule): rule is CSSKeyframesRule => rule instanceof CSSKeyframesRule)
              .map((rule) => rule.name);
          });
          const measured = await page.evaluate(measureAnimations, scale);
          expect(measured.length, "animations running").toBeGreaterThan(0);
          const faults: string[] = [];
          for (const m of measured) {
            seen.add(m.name);
            const what = `${m.name} on ${m.target}`;
            if (m.largest > 1 + 1e-6) faults.push(`${what}: a step of ${m.largest.toFixed(2)} times its bound`);
            if (!state.everyFrame && m.frames > 2 * Math.max(m.fewest, 1)) {
              faults.push(`${what}: ${m.frames} frames in ${m.periodMs} ms where ${m.fewest} steps keep its look`);
            }
          }
          expect(faults).toEqual([]);
          await page.close();
        } finally {
          await server.close();
        }
      });
    }

    it("every animation of the style sheet was among them", () => {
      expect(defined.length).toBeGreaterThan(0);
      expect(defined.filter((name) => !seen.has(name))).toEqual([]);
    });
  });
}

// The same motion without steps: every animation as it ran before it was paced, continuous and
// eased. Added after the page's own style sheet, it takes the place of the paced timing.
const CONTINUOUS = `
@keyframes ambientFlow {
  from { opacity: 0.55; transform: scale(1); }
  to { opacity: 1; transform: scale(1.08); }
}
@keyframes reactorAlive {
  0%, 100% { opacity: 0.85; }
  50% { opacity: 1; }
}
@keyframes reactorConnectedFloat {
  0%, 100% { transform: translateY(0); }
  50% { transform: translateY(-2px); }
}
.app::before, .svg-reactor-button.connected, .connected .layer-robot { animation-timing-function: ease-in-out !important; }
.card::after, .panel::after { animation-timing-function: linear !important; }
.connected .layer-outer, .connected .layer-middle { animation-timing-function: linear, ease-in-out !important; }
`;

// Whether two pictures differ by no more than a step: at every pixel, the colour of one picture
// lies within the colours of the other's pixels around it (a device pixel each way: a step moves a
// point no farther, and a layer drawn a fraction of a pixel away is a blend of those), widened by
// `levels` of 255 (a step of opacity or of a gradient's colours, and the rounding of blends where the
// corners of a turned layer are drawn at another angle). Which picture is the blend of the
// other depends on where each layer stands, so either way round will do. Answers the pixels that
// differ by more.
function outsideSteps([a, b, levels]: [string, string, number]): Promise<{ pixels: number; worst: number; first: string }> {
  const decode = async (base64: string) => {
    const bitmap = await createImageBitmap(await (await fetch(`data:image/png;base64,${base64}`)).blob());
    const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
    const context = canvas.getContext("2d")!;
    context.drawImage(bitmap, 0, 0);
    return context.getImageData(0, 0, bitmap.width, bitmap.height);
  };
  return Promise.all([decode(a), decode(b)]).then(([one, other]) => {
    const { width, height } = one;
    // How far the colour of `x` at a pixel lies outside the colours of `y` around it.
    const beyond = (x: Uint8ClampedArray, y: Uint8ClampedArray, row: number, col: number, c: number) => {
      const value = x[(row * width + col) * 4 + c];
      let low = 255;
      let high = 0;
      for (let r = Math.max(0, row - 1); r <= Math.min(height - 1, row + 1); r++) {
        for (let q = Math.max(0, col - 1); q <= Math.min(width - 1, col + 1); q++) {
          const near = y[(r * width + q) * 4 + c];
          low = Math.min(low, near);
          high = Math.max(high, near);
        }
      }
      return Math.max(low - levels - value, value - high - levels, 0);
    };
    let pixels = 0;
    let worst = 0;
    let first = "";
    for (let row = 0; row < height; row++) {
      for (let col = 0; col < width; col++) {
        let off = 0;
        for (let c = 0; c < 3; c++) {
          off = Math.max(off, Math.min(beyond(one.data, other.data, row, col, c), beyond(other.data, one.data, row, col, c)));
        }
        if (off > 0) {
          pixels++;
          worst = Math.max(worst, off);
          first ||= `${col},${row}`;
        }
      }
    }
    return { pixels, worst, first };
  });
}

// The disconnected page without the toast, which leaves on a timer between the two sets of shots.
const LOOKS: State[] = STATES.filter((s) => ["connected", "settings tab"].includes(s.name)).concat({
  name: "disconnected",
  bridge: demoBridge,
  reach: async (p) => void (await p.waitForSelector(".svg-reactor-button.disconnected")),
});

// Eight moments spread over the longest period (10 s), none a whole number of any period.
const MOMENTS = Array.from({ length: 8 }, (_, i) => 700 + i * 1237);

for (const scale of [1, 2]) {
  describe(`the paced page looks as the continuous one, scale ${scale}`, () => {
    let session: BrowserSession;

    beforeAll(async () => {
      session = await launchChromium({ deviceScaleFactor: scale });
    });

    afterAll(async () => {
      await session?.close();
    });

    for (const state of LOOKS) {
      it(`${state.name}: at ${MOMENTS.length} moments within one step`, async () => {
        const server = await servePage(state.bridge());
        try {
          const page = await openPage(session, server);
          await state.reach(page);
          await page.waitForTimeout(1_000); // colour transitions of the state
          const shoot = async () => {
            const shots: string[] = [];
            for (const ms of MOMENTS) {
              await page.evaluate((t) => {
                for (const a of document.getAnimations()) {
                  if (!(a instanceof CSSAnimation)) continue;
                  a.pause();
                  a.currentTime = t;
                }
              }, ms);
              shots.push((await page.screenshot({ caret: "hide" })).toString("base64"));
            }
            return shots;
          };
          // Which animations show held steps: some before, none once the continuous motion is in.
          const stepped = () =>
            page.evaluate(() =>
              document
                .getAnimations()
                .filter((a): a is CSSAnimation => a instanceof CSSAnimation)
                .filter((a) => (a.effect as KeyframeEffect).getKeyframes().some((k) => k.easing.startsWith("step")))
                .map((a) => a.animationName),
            );
          expect(await stepped()).not.toEqual([]);
          const paced = await shoot();
          await page.addStyleTag({ content: CONTINUOUS });
          expect(await stepped()).toEqual([]);
          const continuous = await shoot();
          const judge = await session.context.newPage();
          const faults: string[] = [];
          for (let i = 0; i < MOMENTS.length; i++) {
            const off = await judge.evaluate(outsideSteps, [paced[i], continuous[i], 8] as [string, string, number]);
            if (off.pixels > 0) faults.push(`at ${MOMENTS[i]} ms: ${off.pixels} pixels, up to ${off.worst} levels beyond, first at ${off.first}`);
          }
          expect(faults).toEqual([]);
          await judge.close();
          await page.close();
        } finally {
          await server.close();
        }
      }, 180_000); // sixteen screenshots of 1240 x 1500 at 200 %, on a slow machine
    }
  });
}
