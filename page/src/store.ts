// The page's state and actions. The view draws from `get()` and calls the actions; every native
// call goes through the injected `invoke`.

import {
  type AppConfig,
  type AppStatus,
  type PortEntry,
  DEFAULT_CONFIG,
  choosePrinter,
  newerLastPrint,
} from "./logic";
import type { Invoke } from "./ipc";

type Tab = "main" | "advanced";

interface Toast {
  text: string;
  ok: boolean;
}

export interface PageState {
  tab: Tab;
  localConfig: AppConfig;
  ports: PortEntry[];
  status: AppStatus | null;
  loginStart: boolean;
  listing: boolean;
  testing: boolean;
  saving: boolean;
  toast: Toast | null;
}

const STATUS_INTERVAL_MS = 2000;
const TOAST_MS = 3000;

interface Timers {
  setTimeout(fn: () => void, ms: number): unknown;
  setInterval(fn: () => void, ms: number): unknown;
  clearInterval(id: unknown): void;
}

const browserTimers: Timers = {
  setTimeout: (fn, ms) => window.setTimeout(fn, ms),
  setInterval: (fn, ms) => window.setInterval(fn, ms),
  clearInterval: (id) => window.clearInterval(id as number),
};

function initialState(): PageState {
  return {
    tab: "main",
    localConfig: DEFAULT_CONFIG,
    ports: [],
    status: null,
    loginStart: false,
    listing: false,
    testing: false,
    saving: false,
    toast: null,
  };
}

export type Store = ReturnType<typeof createStore>;

export function createStore(invoke: Invoke, timers: Timers = browserTimers) {
  let state = initialState();
  const listeners = new Set<() => void>();

  function set(patch: Partial<PageState>) {
    state = { ...state, ...patch };
    for (const l of listeners) l();
  }
  const setConfig = (patch: Partial<AppConfig>) => set({ localConfig: { ...state.localConfig, ...patch } });

  // Every toast starts its own timer; none is ever cancelled, so each one clears whatever
  // toast is shown when it fires.
  function showToast(text: string, ok = true) {
    set({ toast: { text, ok } });
    timers.setTimeout(() => set({ toast: null }), TOAST_MS);
  }

  function loadStatus() {
    invoke("get_status").then(
      (s) => set({ status: s as AppStatus }),
      () => {},
    );
  }

  function refreshPorts() {
    set({ listing: true });
    invoke("list_ports")
      .then(
        (p) => set({ ports: p as PortEntry[] }),
        (e) => showToast(`Failed to list ports: ${String(e)}`, false),
      )
      .finally(() => set({ listing: false }));
  }

  function saveSettings(record: AppConfig) {
    const sent = { ...record, last_print_at: newerLastPrint(record.last_print_at, state.status?.last_print_at) };
    set({ saving: true });
    invoke("save_config_cmd", { config: sent })
      .then(
        () => {
          set({ localConfig: sent });
          showToast("Settings saved");
        },
        (e) => showToast(`Save failed: ${String(e)}`, false),
      )
      .finally(() => set({ saving: false }));
  }

  // Sends the four load calls without waiting for any reply and starts the status timer;
  // returns the function that stops the timer.
  function load(): () => void {
    invoke("get_config").then(
      (c) => set({ localConfig: c as AppConfig }),
      () => {},
    );
    refreshPorts();
    loadStatus();
    invoke("plugin:autostart|is_enabled").then(
      (v) => set({ loginStart: v === true }),
      () => {},
    );
    const id = timers.setInterval(loadStatus, STATUS_INTERVAL_MS);
    return () => timers.clearInterval(id);
  }

  return {
    get: () => state,
    subscribe(listener: () => void) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    load,
    loadStatus,
    refreshPorts,
    saveSettings,
    showToast,
    save: () => saveSettings(state.localConfig),
    setTab: (tab: Tab) => set({ tab }),
    choosePrinter: (value: string) => set({ localConfig: choosePrinter(state.localConfig, state.ports, value) }),
    setBaudRate: (baud_rate: number) => setConfig({ baud_rate }),
    setServerPort: (server_port: number) => setConfig({ server_port }),
    setAutoStartServer: (auto_start_server: boolean) => setConfig({ auto_start_server }),

    testPrint() {
      set({ testing: true });
      invoke("test_print")
        .then(
          () => showToast("Test page sent"),
          (e) => showToast(`Test failed: ${String(e)}`, false),
        )
        .finally(() => set({ testing: false }));
    },

    // The command and its toast follow the status shown at the click.
    startStop() {
      const status = state.status;
      if (!status) return;
      const running = status.server_running;
      invoke(running ? "stop_server_cmd" : "start_server_cmd")
        .then(() => {
          showToast(running ? "Server stopped" : "Server started");
          return invoke("get_status");
        })
        .then(
          (s) => set({ status: s as AppStatus }),
          (e) => showToast(`Error: ${String(e)}`, false),
        );
    },

    // The switch moves only once the plugin has switched; then the whole record is saved.
    setLoginStart(on: boolean) {
      invoke(on ? "plugin:autostart|enable" : "plugin:autostart|disable").then(
        () => {
          set({ loginStart: on });
          saveSettings({ ...state.localConfig, autostart_enabled: on });
        },
        (e) => showToast(`Autostart error: ${String(e)}`, false),
      );
    },
  };
}
