import type { RefObject } from "preact";
import type { PanelProps, TabProps } from "./model";
import type { AppSettings } from "./bridge";
import { cls } from "./classes";
import { isBlank } from "./settings";
import {
  asRecord,
  deviceViews,
  formatDateTime,
  formatTraffic,
  formatTrafficLeft,
  isActiveStatus,
  showAsIs,
  subscriptionStatusLabel,
} from "./subscription";

function AppVersionCard({ model, state }: TabProps) {
  return (
    <div class="rulepack-card">
      <div class="rulepack-title">Версия приложения</div>
      <p class="muted-text">
        Текущая версия: <b>{state.appVersion || "неизвестно"}</b>
      </p>
      <div class="actions-row">
        <button type="button" class="toolbar-button" onClick={() => void model.checkForUpdates(true)}>
          Проверить обновления
        </button>
      </div>
    </div>
  );
}

interface ActionButton {
  icon: string;
  caption: string;
  style: string;
  disabled: boolean;
  run(): void;
}

function SubscriptionActions({ model, state }: TabProps) {
  const busy = state.saving;
  const buttons: ActionButton[] = [
    { icon: "📥", caption: "Добавить подписку", style: "primary", disabled: busy, run: () => void model.importFromClipboard() },
    {
      icon: "🔄",
      caption: state.pingBusy ? "Подождите..." : "Обновить подписку",
      style: "",
      disabled: busy || state.pingBusy || state.vpnStatus === "connecting" || isBlank(state.draftSettings.subscriptionUrl),
      run: () => void model.refreshSubscriptionNow(),
    },
    {
      icon: "🗑️",
      caption: "Удалить подписку",
      style: "danger",
      disabled: busy || state.vpnStatus !== "disconnected",
      run: () => void model.deleteSubscription(),
    },
    { icon: "🛡️", caption: "Личный кабинет", style: "secondary", disabled: false, run: () => model.openPersonalCabinet() },
  ];
  return (
    <div class="subscription-actions premium-actions premium-actions-quad">
      {buttons.map((b) => (
        <button key={b.icon} type="button" class={cls("premium-button", b.style)} disabled={b.disabled} onClick={b.run}>
          <span class="premium-button-icon" aria-hidden="true">
            {b.icon}
          </span>
          <b>{b.caption}</b>
        </button>
      ))}
    </div>
  );
}

function SubscriptionOverviewCard({ state }: Pick<TabProps, "state">) {
  const { overview, overviewLoading, overviewError } = state;
  const data = overview === null ? null : asRecord(overview);
  const devices = data ? deviceViews(data) : [];
  return (
    <div class="subscription-overview-card">
      <div class="subscription-overview-head">
        <div>
          <div class="subscription-overview-title">Velmora</div>
          <div class="subscription-overview-subtitle">Статус подписки и лимиты</div>
        </div>
        {data && (
          <span class={cls("subscription-status-badge", isActiveStatus(data) && "is-active")}>
            {subscriptionStatusLabel(data)}
          </span>
        )}
      </div>
      {overviewLoading && (
        <div class="subscription-overview-grid" aria-busy="true">
          {[0, 1, 2, 3].map((i) => (
            <div key={i} class="subscription-skeleton" />
          ))}
        </div>
      )}
      {overviewError && <div class="subscription-overview-error">Не удалось загрузить overview: {overviewError}</div>}
      {!overviewLoading && !overviewError && data && (
        <>
          <div class="subscription-overview-grid">
            <Stat label="Действует до" value={formatDateTime(data.expires_at)} />
            <Stat label="Трафик" value={formatTraffic(data)} />
            <Stat label="Осталось трафика" value={formatTrafficLeft(data)} />
            <Stat
              label="Устройства"
              value={`${showAsIs(data.connected_devices_count)} / ${showAsIs(data.device_limit)}`}
            />
          </div>
          <div class="subscription-section-title">Подключенные устройства</div>
          {devices.length === 0 ? (
            <p class="subscription-overview-note">Подключенные устройства не найдены</p>
          ) : (
            <div class="subscription-device-list">
              {devices.map((d, i) => (
                <div key={i} class="subscription-device-item">
                  <div class="subscription-device-main">
                    <b class="subscription-device-platform">{d.platform}</b>
                    <span>{d.model}</span>
                  </div>
                  <div class="subscription-device-meta">
                    <span>IP: {d.ip}</span>
                    <span>Активность: {d.lastSeen}</span>
                  </div>
                </div>
              ))}
            </div>
          )}
        </>
      )}
    </div>
  );
}

function Stat({ label, value }: { label: string; value: string }) {
  return (
    <div class="subscription-overview-stat">
      <span>{label}</span>
      <b>{value}</b>
    </div>
  );
}

function RowHeading({ title, note }: { title: string; note: string }) {
  return (
    <span>
      <b>{title}</b>
      <small>{note}</small>
    </span>
  );
}

function Toggle({ title, note, checked, onChange }: { title: string; note: string; checked: boolean; onChange(v: boolean): void }) {
  return (
    <label class="premium-toggle-row">
      <RowHeading title={title} note={note} />
      <input type="checkbox" checked={checked} onChange={(e) => onChange(e.currentTarget.checked)} />
    </label>
  );
}

interface SwitchOption {
  label: string;
  value: string;
  patch: Partial<AppSettings>;
  disabled?: boolean;
}

function Switch({ title, note, current, options, onPick }: {
  title: string;
  note: string;
  current: string;
  options: SwitchOption[];
  onPick(patch: Partial<AppSettings>): void;
}) {
  return (
    <div class="premium-toggle-row premium-core-block">
      <RowHeading title={title} note={note} />
      <div class="premium-core-switch" role="group" aria-label={title}>
        {options.map((o) => (
          <button
            key={o.value}
            type="button"
            class={cls(current === o.value && "active")}
            aria-pressed={current === o.value}
            disabled={o.disabled}
            onClick={() => onPick(o.patch)}
          >
            {o.label}
          </button>
        ))}
      </div>
    </div>
  );
}

function AppSettingsCard({ model, state }: TabProps) {
  const s = state.draftSettings;
  const tun = s.connectionMode === "tun";
  const save = (patch: Partial<AppSettings>) => void model.updateSettings(patch);
  return (
    <div class="premium-settings-card">
      <div class="premium-settings-title">Настройки приложения</div>
      <Toggle title="Автоподключение" note="Подключаться при запуске Velmora" checked={s.autoConnect} onChange={(v) => save({ autoConnect: v })} />
      <Toggle title="Автозапуск" note="Запускать вместе с Windows" checked={s.autoLaunch} onChange={(v) => save({ autoLaunch: v })} />
      <Toggle title="Запуск свернутым" note="Прятать окно после старта приложения" checked={s.startMinimized} onChange={(v) => save({ startMinimized: v })} />
      <Switch
        title="Режим подключения"
        note="Proxy — только браузер, TUN — приложения на ПК через VPN"
        current={s.connectionMode}
        onPick={save}
        options={[
          { label: "Proxy", value: "proxy", patch: { connectionMode: "proxy" } },
          { label: "TUN", value: "tun", patch: { connectionMode: "tun", core: "mihomo" } },
        ]}
      />
      <Switch
        title="Ядро подключения"
        note={tun ? "В режиме TUN используется Mihomo" : "Для Proxy можно выбрать Mihomo или Xray"}
        current={s.core}
        onPick={save}
        options={[
          { label: "Mihomo", value: "mihomo", patch: { core: "mihomo" } },
          { label: "Xray", value: "xray", patch: { core: "xray" }, disabled: tun },
        ]}
      />
    </div>
  );
}

export function SettingsTab({ model, state, panel, messageLine }: PanelProps & { messageLine: RefObject<HTMLParagraphElement> }) {
  return (
    <section class="panel" {...panel}>
      <h2 class="panel-title">Настройки</h2>
      <AppVersionCard model={model} state={state} />
      <div class="settings-grid">
        <div class="field-group">
          <SubscriptionActions model={model} state={state} />
          {!isBlank(state.draftSettings.subscriptionUrl) && <SubscriptionOverviewCard state={state} />}
        </div>
        <AppSettingsCard model={model} state={state} />
      </div>
      <p class="save-status" role="status" tabIndex={-1} ref={messageLine}>
        {state.saveStatus}
      </p>
    </section>
  );
}
