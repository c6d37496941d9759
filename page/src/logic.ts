// Pure rules of the settings page: no DOM, no native calls.

type PrinterKind = "serial" | "usb" | "spooler";

export interface AppConfig {
  printer_port: string | null;
  printer_kind: PrinterKind;
  usb_vid: number | null;
  usb_pid: number | null;
  baud_rate: number;
  server_port: number;
  auto_start_server: boolean;
  autostart_enabled: boolean;
  last_print_at: string | null;
}

export interface PortEntry {
  name: string;
  description: string;
  kind: PrinterKind;
  vid?: number | null;
  pid?: number | null;
}

export interface AppStatus {
  server_running: boolean;
  server_port: number;
  printer_port: string | null;
  printer_connected: boolean;
  last_print_at: string | null;
  print_count: number;
}

export const DEFAULT_CONFIG: AppConfig = {
  printer_port: null,
  printer_kind: "serial",
  usb_vid: null,
  usb_pid: null,
  baud_rate: 9600,
  server_port: 7070,
  auto_start_server: true,
  autostart_enabled: true,
  last_print_at: null,
};

export const BAUD_RATES = [9600, 19200, 38400, 57600, 115200] as const;

export function activePort(config: AppConfig, status: AppStatus | null): number {
  return status ? status.server_port : config.server_port;
}

export function hasPrinter(config: AppConfig): boolean {
  return (config.printer_port !== null && config.printer_port !== "") || config.usb_vid !== null;
}

interface PrinterItem {
  value: string;
  text: string;
}

interface PrinterGroup {
  title: string;
  items: PrinterItem[];
}

function serialText(entry: PortEntry): string {
  const d = entry.description;
  return d && d !== entry.name ? `${entry.name} — ${d}` : entry.name;
}

function describedText(entry: PortEntry): string {
  return entry.description ? entry.description : entry.name;
}

const GROUPS: { kind: PrinterKind; title: string; text: (e: PortEntry) => string }[] = [
  { kind: "serial", title: "Serial / COM ports", text: serialText },
  { kind: "usb", title: "USB devices (WinUSB)", text: describedText },
  { kind: "spooler", title: "Windows printers", text: describedText },
];

// An entry without a name cannot be an item: the empty value stands for "no printer".
export function printerGroups(ports: readonly PortEntry[]): PrinterGroup[] {
  const groups: PrinterGroup[] = [];
  for (const g of GROUPS) {
    const items = ports
      .filter((e) => e.kind === g.kind && e.name !== "")
      .map((e) => ({ value: e.name, text: g.text(e) }));
    if (items.length > 0) groups.push({ title: g.title, items });
  }
  return groups;
}

export function choosePrinter(config: AppConfig, ports: readonly PortEntry[], value: string): AppConfig {
  if (value === "") {
    return { ...config, printer_port: null, printer_kind: "serial", usb_vid: null, usb_pid: null };
  }
  const entry = ports.find((e) => e.name === value);
  if (!entry) return config;
  if (entry.kind === "usb") {
    return {
      ...config,
      printer_port: entry.name,
      printer_kind: "usb",
      usb_vid: entry.vid ?? null,
      usb_pid: entry.pid ?? null,
    };
  }
  // The list comes unchecked from the native side: a kind the page does not know is serial.
  const kind: PrinterKind = entry.kind === "spooler" ? "spooler" : "serial";
  return { ...config, printer_port: entry.name, printer_kind: kind, usb_vid: null, usb_pid: null };
}

function hex4(id: number | null): string {
  return id === null ? "" : id.toString(16).toUpperCase().padStart(4, "0");
}

export type BadgeVariant = "success" | "warning" | "danger" | "neutral" | "primary";

interface KindBadge {
  variant: BadgeVariant;
  text: string;
  usbIcon: boolean;
}

// The badge under the printer select; none while no printer port is set.
export function kindBadge(config: AppConfig): KindBadge | null {
  if (!config.printer_port) return null;
  switch (config.printer_kind) {
    case "usb":
      return {
        variant: "primary",
        text: `USB — VID:${hex4(config.usb_vid)} PID:${hex4(config.usb_pid)}`,
        usbIcon: true,
      };
    case "spooler":
      return { variant: "success", text: "Windows Printer", usbIcon: false };
    default:
      return { variant: "neutral", text: "Serial / COM", usbIcon: false };
  }
}

type DotColour = "success" | "warning" | "danger";

export function headerDot(status: AppStatus | null): DotColour {
  if (status?.server_running && status.printer_connected) return "success";
  if (status?.server_running) return "warning";
  return "danger";
}

interface PrinterIndication {
  variant: BadgeVariant;
  text: string;
}

export function printerIndication(status: AppStatus | null): PrinterIndication {
  const configured = Boolean(status?.printer_port);
  const connected = Boolean(status?.printer_connected);
  const text = configured ? (connected ? "Connected" : "Disconnected") : "Not configured";
  const variant: BadgeVariant = connected ? "success" : configured ? "danger" : "neutral";
  return { variant, text };
}

const RFC3339 =
  /^(\d{4})-(\d{2})-(\d{2})[Tt ](\d{2}):(\d{2}):(\d{2})(?:\.(\d+))?(?:([Zz])|([+-])(\d{2}):(\d{2}))$/;

// Milliseconds since the epoch of an RFC 3339 time, or NaN. The web view's own parser comes
// first; the fallback reads what it may refuse: a leap second (second 60, taken as the first
// instant after second 59) and fractions of any length.
export function parseTime(text: string): number {
  const parsed = Date.parse(text);
  if (!Number.isNaN(parsed)) return parsed;
  const m = RFC3339.exec(text);
  if (!m) return NaN;
  const [, y, mo, d, h, mi, s, frac, , sign, oh, om] = m;
  const ms = frac ? Number(frac.slice(0, 3).padEnd(3, "0")) : 0;
  let t = Date.UTC(Number(y), Number(mo) - 1, Number(d), Number(h), Number(mi), Number(s), ms);
  if (sign) t -= (sign === "+" ? 1 : -1) * (Number(oh) * 60 + Number(om)) * 60000;
  return t;
}

export function formatLastPrint(text: string | null | undefined, now: number): string {
  if (!text) return "Never";
  const at = parseTime(text);
  // A time that no parser reads is shown as it came rather than as "NaNh ago".
  if (Number.isNaN(at)) return text;
  const s = Math.floor((now - at) / 1000);
  if (s < 60) return `${s}s ago`;
  if (s < 3600) return `${Math.floor(s / 60)}m ago`;
  return `${Math.floor(s / 3600)}h ago`;
}

// The last print time a save sends: the newer of the page's copy and the last status's, so a
// save never replaces the time of a print that happened after the settings were loaded.
export function newerLastPrint(own: string | null, fromStatus: string | null | undefined): string | null {
  if (!fromStatus) return own;
  if (!own) return fromStatus;
  const a = parseTime(own);
  const b = parseTime(fromStatus);
  if (Number.isNaN(b)) return own;
  if (Number.isNaN(a)) return fromStatus;
  return b > a ? fromStatus : own;
}

export function portHint(port: number): string {
  return `If port ${port} is busy, the app auto-tries up to :${port + 9}.`;
}

export function discoveryRange(port: number): string {
  return `localhost:${port}–${port + 9}`;
}

export function serverAddress(port: number): string {
  return `http://localhost:${port}`;
}

// The number box's text as a port: empty or unreadable text gives 0.
export function readPortBox(text: string): number {
  const n = Number(text);
  return Number.isNaN(n) ? 0 : n;
}
