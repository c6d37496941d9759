// Tables for the page's pure rules. describe/it/expect are vitest globals.
import {
  type AppConfig,
  type AppStatus,
  type PortEntry,
  DEFAULT_CONFIG,
  activePort,
  choosePrinter,
  discoveryRange,
  formatLastPrint,
  hasPrinter,
  headerDot,
  kindBadge,
  newerLastPrint,
  parseTime,
  portHint,
  printerGroups,
  printerIndication,
  readPortBox,
} from "../../../page/src/logic";

const NOW = Date.parse("2025-01-15T12:00:00Z");
const status = (over: Partial<AppStatus> = {}): AppStatus => ({
  server_running: false,
  server_port: 7070,
  printer_port: null,
  printer_connected: false,
  last_print_at: null,
  print_count: 0,
  ...over,
});
const config = (over: Partial<AppConfig> = {}): AppConfig => ({ ...DEFAULT_CONFIG, ...over });

describe("formatLastPrint", () => {
  it.each([
    [null, "Never"],
    [undefined, "Never"],
    ["", "Never"],
    ["2025-01-15T12:00:00+00:00", "0s ago"],
    ["2025-01-15T11:59:59.001+00:00", "0s ago"],
    ["2025-01-15T11:59:01+00:00", "59s ago"],
    ["2025-01-15T11:59:00+00:00", "1m ago"],
    ["2025-01-15T11:00:01+00:00", "59m ago"],
    ["2025-01-15T11:00:00+00:00", "1h ago"],
    ["2025-01-13T10:00:00Z", "50h ago"],
    ["2025-01-15T14:00:00+02:00", "0s ago"],
    ["2025-01-15T11:59:30.123456789+00:00", "29s ago"],
    ["2025-01-15T11:59:29.123456+00:00", "30s ago"],
    // A leap second reads as the first instant after second 59.
    ["2025-01-15T11:58:60+00:00", "1m ago"],
    ["2025-01-15T11:58:60.5+00:00", "59s ago"],
    ["not a time", "not a time"],
  ])("%s gives %s", (text, want) => {
    expect(formatLastPrint(text, NOW)).toBe(want);
  });
});

describe("parseTime", () => {
  it.each([
    ["2016-12-31T23:59:60+00:00", Date.parse("2017-01-01T00:00:00Z")],
    ["2016-12-31T23:59:60.250000000+00:00", Date.parse("2017-01-01T00:00:00.250Z")],
    ["2025-01-15T10:30:45.123456700+00:00", Date.parse("2025-01-15T10:30:45.123Z")],
    ["2025-01-15T12:30:60+02:00", Date.parse("2025-01-15T10:31:00Z")],
  ])("%s", (text, want) => {
    expect(parseTime(text)).toBe(want);
  });
});

describe("printer items", () => {
  const ports: PortEntry[] = [
    { name: "/dev/ttyUSB0", description: "FT232R USB UART", kind: "serial" },
    { name: "/dev/ttyS0", description: "/dev/ttyS0", kind: "serial" },
    { name: "/dev/ttyACM0", description: "", kind: "serial" },
    { name: "USB:04B8:0202", description: "TM-T20", kind: "usb", vid: 0x04b8, pid: 0x0202 },
    { name: "USB:0416:5011", description: "", kind: "usb", vid: 0x0416, pid: 0x5011 },
    { name: "socket://10.0.0.5:9100", description: "Kitchen", kind: "spooler" },
    { name: "ipp://x/printers/y", description: "", kind: "spooler" },
    // A kind that the page does not know.
    { name: "bt0", description: "Other", kind: "bluetooth" } as unknown as PortEntry,
    { name: "", description: "nameless", kind: "serial" },
  ];

  it("groups by kind in the fixed order with the item texts", () => {
    expect(printerGroups(ports)).toEqual([
      {
        title: "Serial / COM ports",
        items: [
          { value: "/dev/ttyUSB0", text: "/dev/ttyUSB0 — FT232R USB UART" },
          { value: "/dev/ttyS0", text: "/dev/ttyS0" },
          { value: "/dev/ttyACM0", text: "/dev/ttyACM0" },
        ],
      },
      {
        title: "USB devices (WinUSB)",
        items: [
          { value: "USB:04B8:0202", text: "TM-T20" },
          { value: "USB:0416:5011", text: "USB:0416:5011" },
        ],
      },
      {
        title: "Windows printers",
        items: [
          { value: "socket://10.0.0.5:9100", text: "Kitchen" },
          { value: "ipp://x/printers/y", text: "ipp://x/printers/y" },
        ],
      },
    ]);
  });

  it.each([
    [[], []],
    [[ports[5]], ["Windows printers"]],
    [[ports[3], ports[0]], ["Serial / COM ports", "USB devices (WinUSB)"]],
  ])("shows only groups with entries (%#)", (list, titles) => {
    expect(printerGroups(list).map((g) => g.title)).toEqual(titles);
  });

  const chosen = config({ baud_rate: 19200, server_port: 8000, auto_start_server: false, printer_port: "/dev/ttyS0" });
  it.each([
    ["USB:04B8:0202", { printer_port: "USB:04B8:0202", printer_kind: "usb", usb_vid: 0x04b8, usb_pid: 0x0202 }],
    ["socket://10.0.0.5:9100", { printer_port: "socket://10.0.0.5:9100", printer_kind: "spooler", usb_vid: null, usb_pid: null }],
    ["/dev/ttyUSB0", { printer_port: "/dev/ttyUSB0", printer_kind: "serial", usb_vid: null, usb_pid: null }],
    ["bt0", { printer_port: "bt0", printer_kind: "serial", usb_vid: null, usb_pid: null }],
    ["", { printer_port: null, printer_kind: "serial", usb_vid: null, usb_pid: null }],
    ["/dev/gone", {}],
  ])("choosing %s", (value, change) => {
    const before = { ...chosen, usb_vid: 1, usb_pid: 2 };
    expect(choosePrinter(before, ports, value)).toEqual({ ...before, ...change });
  });
});

describe("kind badge", () => {
  it.each([
    [{ printer_port: null }, null],
    [{ printer_port: "", printer_kind: "usb", usb_vid: 1, usb_pid: 2 }, null],
    [{ printer_port: "USB:04B8:0202", printer_kind: "usb", usb_vid: 0x04b8, usb_pid: 0x0202 }, ["primary", "USB — VID:04B8 PID:0202", true]],
    [{ printer_port: "USB:0001:ABCD", printer_kind: "usb", usb_vid: 1, usb_pid: 0xabcd }, ["primary", "USB — VID:0001 PID:ABCD", true]],
    [{ printer_port: "USB:x", printer_kind: "usb", usb_vid: null, usb_pid: 0xffff }, ["primary", "USB — VID: PID:FFFF", true]],
    [{ printer_port: "Kitchen", printer_kind: "spooler" }, ["success", "Windows Printer", false]],
    [{ printer_port: "/dev/ttyS0", printer_kind: "serial" }, ["neutral", "Serial / COM", false]],
  ] as [Partial<AppConfig>, [string, string, boolean] | null][])("%o", (over, want) => {
    const b = kindBadge(config(over));
    expect(b && [b.variant, b.text, b.usbIcon]).toEqual(want);
  });
});

describe("status indications", () => {
  it.each([
    [null, "danger"],
    [status(), "danger"],
    [status({ printer_connected: true }), "danger"],
    [status({ server_running: true }), "warning"],
    [status({ server_running: true, printer_connected: true }), "success"],
  ])("header dot %#", (s, want) => {
    expect(headerDot(s)).toBe(want);
  });

  it.each([
    [null, "neutral", "Not configured"],
    [status({ printer_port: "/dev/ttyS0" }), "danger", "Disconnected"],
    [status({ printer_port: "/dev/ttyS0", printer_connected: true }), "success", "Connected"],
    [status({ printer_port: "", printer_connected: true }), "success", "Not configured"],
    [status({ printer_port: "" }), "neutral", "Not configured"],
  ])("printer row %#", (s, variant, text) => {
    expect(printerIndication(s)).toEqual({ variant, text });
  });

  it("takes the active port from the status once there is one", () => {
    expect(activePort(config({ server_port: 8000 }), null)).toBe(8000);
    expect(activePort(config({ server_port: 8000 }), status({ server_port: 8003 }))).toBe(8003);
  });

  it.each([
    [{}, false],
    [{ printer_port: "" }, false],
    [{ printer_port: "/dev/ttyS0" }, true],
    [{ usb_vid: 0 }, true],
  ])("has a printer: %o", (over, want) => {
    expect(hasPrinter(config(over))).toBe(want);
  });
});

describe("discovery range and hint", () => {
  it.each([
    [7070, "If port 7070 is busy, the app auto-tries up to :7079.", "localhost:7070–7079"],
    [0, "If port 0 is busy, the app auto-tries up to :9.", "localhost:0–9"],
    [65535, "If port 65535 is busy, the app auto-tries up to :65544.", "localhost:65535–65544"],
  ])("port %i", (port, hint, range) => {
    expect(portHint(port)).toBe(hint);
    expect(discoveryRange(port)).toBe(range);
  });

  it.each([
    ["8080", 8080],
    ["", 0],
    ["abc", 0],
    ["80.5", 80.5],
  ])("the port box %j reads as %d", (text, want) => {
    expect(readPortBox(text)).toBe(want);
  });
});

describe("last print time of a save", () => {
  it.each([
    [null, null, null],
    ["2025-01-15T10:00:00Z", null, "2025-01-15T10:00:00Z"],
    [null, "2025-01-15T10:00:00+00:00", "2025-01-15T10:00:00+00:00"],
    ["2025-01-15T10:00:00Z", "2025-01-15T10:00:00.5+00:00", "2025-01-15T10:00:00.5+00:00"],
    ["2025-01-15T10:00:01Z", "2025-01-15T10:00:00.5+00:00", "2025-01-15T10:00:01Z"],
    ["2025-01-15T10:00:00Z", "2025-01-15T10:00:00+00:00", "2025-01-15T10:00:00Z"],
    ["2016-12-31T23:59:59Z", "2016-12-31T23:59:60+00:00", "2016-12-31T23:59:60+00:00"],
  ])("own %s, status %s", (own, fromStatus, want) => {
    expect(newerLastPrint(own, fromStatus)).toBe(want);
  });
});
