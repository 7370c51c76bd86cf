import type { PanelProps } from "./model";
import { cls } from "./classes";
import { FlagIcon } from "./FlagIcon";
import { countryAccentClass, guessCountryCode, pingClass, serverListName } from "./servers";

export function ServersTab({ model, state, panel }: PanelProps) {
  const { servers, pingBusy, pingStatus, vpnStatus, selectedServerId } = state;
  return (
    <section class="panel" {...panel}>
      <h2 class="panel-title">Серверы</h2>
      <p class="muted-text">Выбор сервера доступен, когда VPN выключен.</p>
      <div class="server-toolbar">
        <button
          type="button"
          class="toolbar-button"
          disabled={pingBusy || vpnStatus === "connecting"}
          onClick={() => void model.measurePings()}
        >
          {pingBusy ? "Подождите..." : "Запросить пинг"}
        </button>
        {pingStatus && <span class="toolbar-status">{pingStatus}</span>}
      </div>
      {servers.length === 0 ? (
        <p class="muted-text">Нет доступных серверов. Укажи Subscription URL на вкладке «Настройки».</p>
      ) : (
        <div class="server-list panel-server-list">
          {servers.map((server) => {
            const code = guessCountryCode(server);
            const active = server.id === selectedServerId;
            return (
              <button
                key={server.id}
                type="button"
                class={cls("server", active && "active")}
                aria-pressed={active}
                disabled={vpnStatus !== "disconnected"}
                onClick={() => model.selectServer(server.id)}
              >
                <span class="flag-icon-wrap">
                  <FlagIcon code={code} />
                </span>
                <span class={`server-name ${countryAccentClass(code)}`}>{serverListName(server.name)}</span>
                {active && <span class="server-selected">⚡ Активный</span>}
                <span class={`ping ${pingClass(server.ping)}`}>{server.ping}</span>
              </button>
            );
          })}
        </div>
      )}
    </section>
  );
}
