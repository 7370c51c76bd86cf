import type { PanelProps } from "./model";
import type { InstalledApp } from "./bridge";
import { groupApps } from "./apps";

const APPS_NOTE =
  "Отметьте приложения, которые должны работать через VPN. Остальные будут идти напрямую. Изменения применятся после переподключения VPN.";

function AppRow({ app, routed, onRoute }: { app: InstalledApp; routed: boolean; onRoute(v: boolean): void }) {
  return (
    <label class="installed-app-item">
      <input type="checkbox" checked={routed} onChange={(e) => onRoute(e.currentTarget.checked)} />
      <span class="installed-app-info">
        <b>{app.name}</b>
        <small>{app.process_name}</small>
      </span>
      <span class={`app-route-pill ${routed ? "vpn" : "direct"}`}>{routed ? "VPN" : "Напрямую"}</span>
    </label>
  );
}

export function AppsPanel({ model, state, panel }: PanelProps) {
  const { routed, others } = groupApps(state.installedApps, state.appsSearch, state.draftSettings.appRoutes);
  const row = (isRouted: boolean) => (app: InstalledApp) => (
    <AppRow
      key={app.id}
      app={app}
      routed={isRouted}
      onRoute={(v) => void model.setAppRoute(app.process_name, v)}
    />
  );
  return (
    <section class="panel" {...panel}>
      <h2 class="panel-title">Приложения</h2>
      <p class="muted-text">{APPS_NOTE}</p>
      <div class="apps-toolbar">
        <input
          class="text-input"
          type="search"
          placeholder="Поиск приложения..."
          value={state.appsSearch}
          onInput={(e) => model.setAppsSearch(e.currentTarget.value)}
        />
        <button
          type="button"
          class="toolbar-button"
          disabled={state.appsLoading}
          onClick={() => void model.loadInstalledApps()}
        >
          {state.appsLoading ? "Сканирование..." : "Обновить список"}
        </button>
      </div>
      <div class="installed-app-list">
        {routed.length > 0 && <div class="apps-group-title">Через VPN ({routed.length})</div>}
        {routed.map(row(true))}
        <div class="apps-group-title">Остальные приложения ({others.length})</div>
        {others.map(row(false))}
        {!state.appsLoading && routed.length + others.length === 0 && (
          <p class="muted-text">Приложения не найдены</p>
        )}
      </div>
    </section>
  );
}
