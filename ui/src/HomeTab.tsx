import { selectedServer } from "./model";
import type { AppState, PanelProps } from "./model";
import { ReactorButton } from "./ReactorButton";
import { FlagIcon } from "./FlagIcon";
import { countryAccentClass, guessCountryCode, stripCountryPrefix } from "./servers";
import { isBlank } from "./settings";

function homeHeadline(state: AppState): string {
  if (isBlank(state.draftSettings.subscriptionUrl)) return "Подписка не добавлена";
  if (state.vpnStatus === "connected") return "VPN включен";
  if (state.vpnStatus === "connecting") return "Подключение...";
  return state.servers.length > 0 ? "Готово к подключению" : "Серверы не загружены";
}

export function HomeTab({ model, state, panel }: PanelProps) {
  const server = selectedServer(state);
  const code = server ? guessCountryCode(server) : "";
  const noLink = isBlank(state.draftSettings.subscriptionUrl);
  return (
    <section class="card" {...panel}>
      <div class="brand">VELMORA VPN</div>
      <ReactorButton status={state.vpnStatus} onPress={() => void model.toggleConnection()} />
      {/* Read out when it changes: the state of the connection. */}
      <h1 class="status-row" aria-live="polite">
        {homeHeadline(state)}
      </h1>
      <div class={`status-server ${countryAccentClass(server ? code : null)}`}>
        <span class="status-server-label">Сервер</span>
        <span class="status-server-value">
          {server && <FlagIcon code={code} small />}
          <span class="status-server-name">
            {server ? stripCountryPrefix(server.name) : noLink ? "Подписка не загружена" : "Сервер не выбран"}
          </span>
        </span>
      </div>
    </section>
  );
}
