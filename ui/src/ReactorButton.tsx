import type { ComponentChildren } from "preact";
import type { VpnStatus } from "./bridge";

const C = 260;
const ring = (i: number, step: number) => `rotate(${i * step} ${C} ${C})`;
const range = (n: number) => Array.from({ length: n }, (_, i) => i);
// Lengths of the dashed rings in dash units: the whole numbers of their patterns (18 + 10, 10 + 8)
// nearest their true circumferences (1024 and 804), so a turned ring looks like a flowing one.
const OUTER_PATH = 37 * 28;
const MIDDLE_PATH = 45 * 18;

const TEXTS: Record<VpnStatus, { title: string; lines: [string, string]; subtitle: string }> = {
  connected: { title: "Остановить систему", lines: ["Остановить", "систему"], subtitle: "Реактор активен" },
  connecting: { title: "Запуск системы...", lines: ["Запуск", "системы..."], subtitle: "Инициализация ядра" },
  disconnected: { title: "Запустить систему", lines: ["Запустить", "систему"], subtitle: "Реактор в режиме ожидания" },
};

// Core glows of the three states: id, centre colour, edge colour, centre opacity.
const GLOWS = [
  ["vr-glow-idle", "#9aa6b2", "#9aa6b2", "0.35"],
  ["vr-glow-amber", "#ffde94", "#ffce68", "0.8"],
  ["vr-glow-cyan", "#72f7ff", "#00d1ff", "0.85"],
];

// A layer of the drawing: its own box (a square about the centre, half-size `r` in drawing
// units), so the browser can turn, scale and fade it without painting it again.
function Layer({ r, name, children }: { r: number; name: string; children: ComponentChildren }) {
  const offset = `${((C - r) / (2 * C)) * 100}%`;
  const size = `${(r / C) * 100}%`;
  return (
    <svg
      class={`reactor-layer ${name}`}
      viewBox={`${C - r} ${C - r} ${2 * r} ${2 * r}`}
      style={{ left: offset, top: offset, width: size, height: size }}
      aria-hidden="true"
      focusable="false"
    >
      <g class="reactor-paint">{children}</g>
    </svg>
  );
}

// The reactor drawing. Everything that moves sits on a layer of its own between static layers,
// and only layers move or fade: the status class on the button recolours the parts and sets
// the layers' animations. Dashed rings turn instead of moving their dash pattern, so their
// patterns fit the circumference a whole number of times (pathLength).
function ReactorDrawing({ lines, subtitle }: { lines: [string, string]; subtitle: string }) {
  return (
    <>
      <span class="reactor-aura aura-near" />
      <span class="reactor-aura aura-far" />
      <svg class="svg-reactor" viewBox="0 0 520 520" width="520" height="520" aria-hidden="true" focusable="false">
        <defs>
          <radialGradient id="vr-disc">
            <stop offset="0" stop-color="#303844" />
            <stop offset="0.55" stop-color="#090d12" />
            <stop offset="1" stop-color="#010203" />
          </radialGradient>
          <linearGradient id="vr-steel" x1="0" y1="0" x2="1" y2="1">
            <stop offset="0" stop-color="#e4ebf2" />
            <stop offset="0.3" stop-color="#5d6773" />
            <stop offset="0.55" stop-color="#c3ccd6" />
            <stop offset="0.8" stop-color="#39414b" />
            <stop offset="1" stop-color="#9aa5b1" />
          </linearGradient>
          <linearGradient id="vr-dark-steel" x1="0" y1="0" x2="1" y2="1">
            <stop offset="0" stop-color="#2a3038" />
            <stop offset="0.5" stop-color="#0d1116" />
            <stop offset="1" stop-color="#23292f" />
          </linearGradient>
          <linearGradient id="vr-copper" x1="0" y1="0" x2="1" y2="0">
            <stop offset="0" stop-color="#5a2a10" />
            <stop offset="0.35" stop-color="#d98a4a" />
            <stop offset="0.6" stop-color="#f3b27a" />
            <stop offset="1" stop-color="#6b3314" />
          </linearGradient>
          {GLOWS.map(([id, centre, edge, strength]) => (
            <radialGradient key={id} id={id}>
              <stop offset="0" stop-color={centre} stop-opacity={strength} />
              <stop offset="1" stop-color={edge} stop-opacity="0" />
            </radialGradient>
          ))}
          <filter id="vr-shadow" x="-50%" y="-50%" width="200%" height="200%">
            <feDropShadow dx="0" dy="3" stdDeviation="3" flood-color="#000" flood-opacity="0.6" />
          </filter>
        </defs>

        <g class="reactor-paint">
          <circle cx={C} cy={C} r="244" fill="url(#vr-disc)" />
          <circle cx={C} cy={C} r="238" fill="none" stroke="url(#vr-steel)" stroke-width="10" />
          <circle cx={C} cy={C} r="216" fill="none" stroke="#0a0e13" stroke-width="20" />
          <circle cx={C} cy={C} r="200" fill="none" stroke="url(#vr-dark-steel)" stroke-width="22" />
          <circle cx={C} cy={C} r="176" fill="none" stroke="#06090d" stroke-width="16" />

          {range(12).map((i) => (
            <g key={`coil${i}`} transform={ring(i, 30)} filter="url(#vr-shadow)">
              <rect x="238" y="26" width="44" height="86" rx="9" fill="url(#vr-copper)" />
              {range(8).map((k) => (
                <line key={k} x1="242" x2="278" y1={34 + k * 10} y2={34 + k * 10} stroke="#ffe2c4" stroke-opacity="0.35" stroke-width="1.2" />
              ))}
            </g>
          ))}
          {range(12).map((i) => (
            <rect key={`slot${i}`} transform={`rotate(${i * 30 + 15} ${C} ${C})`} x="249" y="40" width="22" height="34" rx="5" fill="#05070a" />
          ))}
        </g>
      </svg>

      <Layer r={196} name="layer-sweep">
        <circle class="reactor-sweep" cx={C} cy={C} r="182" fill="none" stroke-width="6" stroke-dasharray="150 1000" stroke-linecap="round" />
      </Layer>
      <Layer r={176} name="layer-outer">
        <circle class="reactor-energy energy-outer" cx={C} cy={C} r="163" fill="none" stroke-width="13" stroke-dasharray="18 10" pathLength={OUTER_PATH} />
      </Layer>
      <Layer r={140} name="layer-middle">
        <circle class="reactor-energy energy-middle" cx={C} cy={C} r="128" fill="none" stroke-width="10" stroke-dasharray="10 8" pathLength={MIDDLE_PATH} />
      </Layer>
      <Layer r={104} name="layer-inner">
        <circle class="reactor-energy energy-inner" cx={C} cy={C} r="93" fill="none" stroke-width="7" />
      </Layer>

      <Layer r={160} name="layer-frame">
        {range(36).map((i) => (
          <rect key={`tick${i}`} class="reactor-tick" transform={ring(i, 10)} x="257" y="106" width="6" height={i % 3 === 0 ? 16 : 9} rx="2" />
        ))}
        {range(6).map((i) => (
          <g key={`strut${i}`} transform={`rotate(${30 + i * 60} ${C} ${C})`}>
            <rect x="252" y="106" width="16" height="48" rx="4" fill="url(#vr-dark-steel)" stroke="#4a535e" stroke-width="1.5" />
            <circle cx={C} cy="116" r="3" fill="#aab4bf" />
            <circle cx={C} cy="144" r="3" fill="#aab4bf" />
          </g>
        ))}
        <circle cx={C} cy={C} r="112" fill="#0a0e13" fill-opacity="0.45" stroke="url(#vr-steel)" stroke-width="4" />
      </Layer>
      <Layer r={100} name="layer-glow">
        <circle class="reactor-core-glow" cx={C} cy={C} r="96" />
      </Layer>
      <Layer r={110} name="layer-core">
        <circle cx={C} cy={C} r="86" fill="#04070b" />
        {/* The spaces between the lines draw nothing; they keep the words apart for whatever reads
            the button's text, as they are shown. */}
        <text class="reactor-title-svg" x={C} y="280" text-anchor="middle">{lines[0]}</text>{" "}
        <text class="reactor-title-svg" x={C} y="301" text-anchor="middle">{lines[1]}</text>{" "}
        <text class="reactor-subtitle-svg" x={C} y="324" text-anchor="middle">{subtitle}</text>
      </Layer>
      <Layer r={72} name="layer-robot">
        <g class="robot-svg" fill="none" stroke="currentColor" stroke-width="3" stroke-linecap="round">
          <line x1={C} y1="199" x2={C} y2="210" />
          <circle cx={C} cy="196" r="3.5" fill="currentColor" stroke="none" />
          <rect x="236" y="210" width="48" height="34" rx="11" />
          <rect x="229" y="220" width="5" height="14" rx="2" fill="currentColor" stroke="none" />
          <rect x="286" y="220" width="5" height="14" rx="2" fill="currentColor" stroke="none" />
          <circle cx="250" cy="226" r="4" fill="currentColor" stroke="none" />
          <circle cx="270" cy="226" r="4" fill="currentColor" stroke="none" />
        </g>
      </Layer>
      <Layer r={90} name="layer-dots">
        <g class="reactor-dots">
          <circle cx="248" cy="344" r="3" />
          <circle cx={C} cy="344" r="3" />
          <circle cx="272" cy="344" r="3" />
        </g>
      </Layer>
    </>
  );
}

// While connecting the button takes no press but stays focusable, so the focus stays on it
// through the start. Its name is the words it shows, title and subtitle.
export function ReactorButton({ status, onPress }: { status: VpnStatus; onPress: () => void }) {
  const t = TEXTS[status];
  const busy = status === "connecting";
  return (
    <button
      type="button"
      class={`svg-reactor-button ${status}`}
      title={t.title}
      aria-label={`${t.title}${t.title.endsWith(".") ? "" : "."} ${t.subtitle}`}
      aria-disabled={busy}
      onClick={() => busy || onPress()}
    >
      <ReactorDrawing lines={t.lines} subtitle={t.subtitle} />
    </button>
  );
}
