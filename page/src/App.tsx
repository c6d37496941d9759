import { memo, useEffect, useSyncExternalStore, type ReactNode } from "react";
import {
  CircleCheck,
  CircleX,
  Clock,
  Hash,
  Play,
  Power,
  Printer,
  RefreshCw,
  Server,
  Settings,
  Square,
  TestTube,
  Usb,
  Wifi,
  WifiOff,
} from "lucide-react";
import {
  BAUD_RATES,
  activePort,
  discoveryRange,
  formatLastPrint,
  hasPrinter,
  headerDot,
  kindBadge,
  portHint,
  printerGroups,
  printerIndication,
  readPortBox,
  serverAddress,
} from "./logic";
import type { AppConfig, AppStatus, PortEntry } from "./logic";
import type { PageState, Store } from "./store";
import { Badge, Button, Card, Select, Separator, Switch } from "./components/ui";

type Props = { store: Store; state: PageState };

const baudGroups = [{ items: BAUD_RATES.map((b) => ({ value: String(b), text: b.toLocaleString() })) }];

// The cards that do not show the status are memoised, so a status reply every 2 s redraws only
// what depends on it.

function SaveButton({ store, saving }: { store: Store; saving: boolean }) {
  return (
    <Button className="grow" disabled={saving} onClick={store.save}>
      {saving ? "Saving…" : "Save"}
    </Button>
  );
}

const PrinterCard = memo(function PrinterCard({
  store,
  config,
  ports,
  listing,
  testing,
  saving,
}: {
  store: Store;
  config: AppConfig;
  ports: PortEntry[];
  listing: boolean;
  testing: boolean;
  saving: boolean;
}) {
  const badge = kindBadge(config);
  return (
    <Card icon={<Printer size={15} />} title="Printer">
      <div className="stack stack-4">
        <div className="row row-2">
          <Select
            className="grow"
            label="Printer"
            placeholder="Select printer…"
            value={config.printer_port ?? ""}
            onChange={store.choosePrinter}
            groups={printerGroups(ports)}
          />
          <Button variant="outline" size="icon" title="Refresh" aria-label="Refresh" disabled={listing} onClick={store.refreshPorts}>
            <RefreshCw size={15} className={listing ? "spin" : undefined} />
          </Button>
        </div>
        {badge && (
          <div>
            <Badge variant={badge.variant}>
              {badge.usbIcon && <Usb size={10} />}
              {badge.text}
            </Badge>
          </div>
        )}
        {config.printer_kind === "serial" && (
          <div className="label-row">
            <span className="field-label field-label-baud">Baud rate</span>
            <Select
              className="grow"
              label="Baud rate"
              value={String(config.baud_rate)}
              onChange={(v) => store.setBaudRate(Number(v))}
              groups={baudGroups}
            />
          </div>
        )}
        <Separator />
        <div className="row row-2">
          <SaveButton store={store} saving={saving} />
          <Button variant="outline" disabled={testing || !hasPrinter(config)} onClick={store.testPrint}>
            <TestTube size={14} />
            {testing ? "Printing…" : "Test print"}
          </Button>
        </div>
      </div>
    </Card>
  );
});

const StartupCard = memo(function StartupCard({ store, loginStart }: { store: Store; loginStart: boolean }) {
  return (
    <Card icon={<Power size={15} />} title="Windows Startup">
      <div className="stack stack-3">
        <div className="switch-row">
          <div>
            <div className="switch-title">Start on login</div>
            <div className="switch-note">Launches minimized to system tray</div>
          </div>
          <Switch label="Start on login" checked={loginStart} onChange={store.setLoginStart} />
        </div>
      </div>
    </Card>
  );
});

function StatusStrip({ status, port }: { status: AppStatus | null; port: number }) {
  const running = status?.server_running === true;
  return (
    <div className="status-strip">
      <div className="strip-server">
        <span className={`strip-dot dot-${running ? "success" : "danger"}`} />
        <span>{running ? `Running on :${port}` : "Server stopped"}</span>
      </div>
      {status?.printer_connected ? (
        <div className="strip-printer strip-connected">
          <Wifi size={11} />
          <span>Connected</span>
        </div>
      ) : (
        <div className="strip-printer strip-none">
          <WifiOff size={11} />
          <span>No printer</span>
        </div>
      )}
    </div>
  );
}

function MainTab({ store, state }: Props) {
  return (
    <>
      <PrinterCard
        store={store}
        config={state.localConfig}
        ports={state.ports}
        listing={state.listing}
        testing={state.testing}
        saving={state.saving}
      />
      <StartupCard store={store} loginStart={state.loginStart} />
      <StatusStrip status={state.status} port={activePort(state.localConfig, state.status)} />
    </>
  );
}

const HttpServerCard = memo(function HttpServerCard({
  store,
  config,
  port,
  running,
  saving,
}: {
  store: Store;
  config: AppConfig;
  port: number;
  running: boolean;
  saving: boolean;
}) {
  return (
    <Card icon={<Server size={15} />} title="HTTP Server">
      <div className="stack stack-4">
        <div className="label-row">
          <label className="field-label field-label-port" htmlFor="preferred-port">
            Preferred port
          </label>
          <input
            id="preferred-port"
            className="input port-input"
            type="number"
            min={1024}
            max={65535}
            value={config.server_port}
            onChange={(e) => store.setServerPort(readPortBox(e.target.value))}
          />
          <span className="address">{serverAddress(port)}</span>
        </div>
        <p className="port-hint">{portHint(config.server_port)}</p>
        <div className="switch-row">
          <div>
            <div className="switch-title">Auto-start server</div>
            <div className="switch-note">Start HTTP server when app launches</div>
          </div>
          <Switch label="Auto-start server" checked={config.auto_start_server} onChange={store.setAutoStartServer} />
        </div>
        <Separator />
        <div className="row row-2">
          <SaveButton store={store} saving={saving} />
          {running ? (
            <Button variant="destructive" onClick={store.startStop}>
              <Square size={13} />
              {" Stop"}
            </Button>
          ) : (
            <Button variant="outline" onClick={store.startStop}>
              <Play size={13} />
              {" Start"}
            </Button>
          )}
        </div>
      </div>
    </Card>
  );
});

function StatusRow({ icon, label, children }: { icon?: ReactNode; label: string; children: ReactNode }) {
  return (
    <div className="status-row">
      <div className="status-label">
        {icon}
        <span>{label}</span>
      </div>
      {children}
    </div>
  );
}

function LiveStatusCard({ status, port }: { status: AppStatus | null; port: number }) {
  const running = status?.server_running === true;
  const printer = printerIndication(status);
  return (
    <Card icon={<Wifi size={15} />} title="Live Status" aside={<span className="card-aside">updates every 2s</span>}>
      <div className="status-rows">
        <StatusRow icon={<Wifi size={12} />} label="Server">
          <Badge variant={running ? "success" : "danger"}>{running ? "Running" : "Stopped"}</Badge>
        </StatusRow>
        <StatusRow label="Active port">
          <span className="status-port">:{port}</span>
        </StatusRow>
        <StatusRow icon={status?.printer_connected ? <Wifi size={12} /> : <WifiOff size={12} />} label="Printer">
          <Badge variant={printer.variant}>{printer.text}</Badge>
        </StatusRow>
        <StatusRow icon={<Clock size={12} />} label="Last print">
          <span className="status-last">{formatLastPrint(status?.last_print_at, Date.now())}</span>
        </StatusRow>
        <StatusRow icon={<Hash size={12} />} label="Session prints">
          <span className="status-count">{status ? status.print_count : 0}</span>
        </StatusRow>
      </div>
    </Card>
  );
}

const InfoBox = memo(function InfoBox({ port }: { port: number }) {
  return (
    <div className="info-box">
      <div className="info-title">Web app discovery range</div>
      <div className="info-range">{discoveryRange(port)}</div>
      <p className="info-note">The web app probes all ports in parallel — no hardcoding needed.</p>
    </div>
  );
});

function AdvancedTab({ store, state }: Props) {
  const { localConfig: config, status } = state;
  const port = activePort(config, status);
  return (
    <>
      <HttpServerCard store={store} config={config} port={port} running={status?.server_running === true} saving={state.saving} />
      <LiveStatusCard status={status} port={port} />
      <InfoBox port={config.server_port} />
    </>
  );
}

export function App({ store }: { store: Store }) {
  const state = useSyncExternalStore(store.subscribe, store.get);
  useEffect(() => store.load(), [store]);
  const { tab, toast } = state;
  return (
    <div className="page">
      <header className="header">
        <Printer size={18} className="header-icon" />
        <span className="header-title">
          <span className="product-name">Plovex Print Tolvic</span>
          <span className={`header-dot dot-${headerDot(state.status)}`} />
        </span>
        <nav className="tabs">
          <button type="button" className={`tab${tab === "main" ? " tab-active" : ""}`} aria-pressed={tab === "main"} onClick={() => store.setTab("main")}>
            <Printer size={12} />
            Main
          </button>
          <button type="button" className={`tab${tab === "advanced" ? " tab-active" : ""}`} aria-pressed={tab === "advanced"} onClick={() => store.setTab("advanced")}>
            <Settings size={12} />
            Advanced
          </button>
        </nav>
      </header>
      {toast && (
        <div className={`toast ${toast.ok ? "toast-success" : "toast-danger"}`} role="status">
          {toast.ok ? <CircleCheck size={14} /> : <CircleX size={14} />}
          <span>{toast.text}</span>
        </div>
      )}
      <main className="content">{tab === "main" ? <MainTab store={store} state={state} /> : <AdvancedTab store={store} state={state} />}</main>
    </div>
  );
}
