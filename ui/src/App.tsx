import { useEffect, useReducer, useRef, useState } from "preact/hooks";
import type { RefObject } from "preact";
import { AppModel } from "./model";
import type { AppState, Tab, TabPanel, TabProps } from "./model";
import { cls } from "./classes";
import { HomeTab } from "./HomeTab";
import { ServersTab } from "./ServersTab";
import { AppsPanel } from "./AppsPanel";
import { SettingsTab } from "./SettingsTab";

const TABS: [Tab, string][] = [
  ["home", "Главная"],
  ["servers", "Серверы"],
  ["apps", "Приложения"],
  ["settings", "Настройки"],
];

const tabId = (tab: Tab) => `tab-${tab}`;
const panelId = (tab: Tab) => `panel-${tab}`;

function ToastStack({ toasts }: Pick<AppState, "toasts">) {
  return (
    <div class="toast-stack" aria-live="polite">
      {toasts.map((t, i) => (
        <div key={`${t.id}-${i}`} class={`toast toast-${t.kind}`} role="status">
          <div class="toast-title">{t.title}</div>
          {t.message && <div class="toast-message">{t.message}</div>}
        </div>
      ))}
    </div>
  );
}

// Where an arrow key, Home or End moves the focus in the tab bar; the tabs open with Enter or
// Space, since opening one may start work (a latency run, a scan).
function nextTab(key: string, index: number): number | undefined {
  const last = TABS.length - 1;
  switch (key) {
    case "ArrowRight":
      return index === last ? 0 : index + 1;
    case "ArrowLeft":
      return index === 0 ? last : index - 1;
    case "Home":
      return 0;
    case "End":
      return last;
    default:
      return undefined;
  }
}

function TopNav({ model, state }: TabProps) {
  const appsOff = state.draftSettings.connectionMode !== "tun";
  const buttons = useRef<(HTMLButtonElement | null)[]>([]);
  const onKeyDown = (e: KeyboardEvent, index: number) => {
    const next = nextTab(e.key, index);
    if (next === undefined) return;
    e.preventDefault();
    buttons.current[next]?.focus();
  };
  return (
    <nav class="top-nav">
      <div class="nav-tabs" role="tablist">
        {TABS.map(([tab, label], index) => {
          const off = tab === "apps" && appsOff;
          const selected = state.activeTab === tab;
          return (
            <button
              key={tab}
              ref={(el) => void (buttons.current[index] = el)}
              type="button"
              role="tab"
              id={tabId(tab)}
              data-tab={tab}
              aria-selected={selected}
              aria-controls={panelId(tab)}
              aria-disabled={off}
              tabIndex={selected ? 0 : -1}
              class={cls("nav-tab", selected && "active", off && "disabled")}
              onClick={() => model.openTab(tab)}
              onKeyDown={(e) => onKeyDown(e, index)}
            >
              {label}
            </button>
          );
        })}
      </div>
    </nav>
  );
}

const USER_MOVES = ["wheel", "keydown", "pointerdown", "touchstart"] as const;

// Brings the settings tab's message line into view each time it gets a text, and moves the focus
// to it when asked. A text that comes while another tab is shown is not revealed later. What the
// same change loads above the line (the subscription's status) would push it out of view again,
// so it is kept in view as the tab grows or shrinks, until the user scrolls, types or clicks.
function useMessageReveal({ saveStatusReveal }: AppState): RefObject<HTMLParagraphElement> {
  const line = useRef<HTMLParagraphElement>(null);
  useEffect(() => {
    const el = line.current;
    if (saveStatusReveal.serial === 0 || !el?.parentElement) return;
    const show = () => el.isConnected && el.scrollIntoView({ block: "nearest" });
    if (saveStatusReveal.focus) el.focus();
    else show();
    const keep = new ResizeObserver(show);
    keep.observe(el.parentElement);
    const stop = () => {
      keep.disconnect();
      for (const move of USER_MOVES) removeEventListener(move, stop, true);
    };
    for (const move of USER_MOVES) addEventListener(move, stop, true);
    return stop;
  }, [saveStatusReveal]);
  return line;
}

export function App({ model: given }: { model?: AppModel }) {
  const [model] = useState(() => given ?? new AppModel());
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  useEffect(() => {
    const stop = model.subscribe(() => redraw(undefined));
    model.start();
    return stop;
  }, [model]);
  const state = model.state;
  const messageLine = useMessageReveal(state);
  const tab = state.activeTab;
  const panel: TabPanel = { id: panelId(tab), role: "tabpanel", "aria-labelledby": tabId(tab) };
  return (
    <main class="app">
      <ToastStack toasts={state.toasts} />
      <TopNav model={model} state={state} />
      {tab === "home" && <HomeTab model={model} state={state} panel={panel} />}
      {tab === "servers" && <ServersTab model={model} state={state} panel={panel} />}
      {tab === "apps" && <AppsPanel model={model} state={state} panel={panel} />}
      {tab === "settings" && <SettingsTab model={model} state={state} panel={panel} messageLine={messageLine} />}
    </main>
  );
}
