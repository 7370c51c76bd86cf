import { useEffect, useReducer, useState } from "preact/hooks";
import { AppModel } from "./model";
import type { AppState, Tab, TabProps } from "./model";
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

function TopNav({ model, state }: TabProps) {
  const appsOff = state.draftSettings.connectionMode !== "tun";
  return (
    <nav class="top-nav">
      <div class="nav-tabs" role="tablist">
        {TABS.map(([tab, label]) => {
          const off = tab === "apps" && appsOff;
          return (
            <button
              key={tab}
              type="button"
              role="tab"
              data-tab={tab}
              aria-selected={state.activeTab === tab}
              aria-disabled={off}
              class={cls("nav-tab", state.activeTab === tab && "active", off && "disabled")}
              onClick={() => model.openTab(tab)}
            >
              {label}
            </button>
          );
        })}
      </div>
    </nav>
  );
}

const PANELS = { home: HomeTab, servers: ServersTab, apps: AppsPanel, settings: SettingsTab };

export function App({ model: given }: { model?: AppModel }) {
  const [model] = useState(() => given ?? new AppModel());
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  useEffect(() => {
    const stop = model.subscribe(() => redraw(undefined));
    model.start();
    return stop;
  }, [model]);
  const state = model.state;
  const Panel = PANELS[state.activeTab];
  return (
    <div class="app">
      <ToastStack toasts={state.toasts} />
      <TopNav model={model} state={state} />
      <Panel model={model} state={state} />
    </div>
  );
}
