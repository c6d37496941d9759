// The one way to the native side: the shell's script message handler "ipc", whose reply is
// {"ok": value} or {"error": text}.

export type Invoke = (cmd: string, args?: Record<string, unknown>) => Promise<unknown>;

interface IpcHandler {
  postMessage(message: { cmd: string; args: Record<string, unknown> }): Promise<unknown>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { ipc?: IpcHandler } };
  }
}

export const invoke: Invoke = async (cmd, args = {}) => {
  const handler = window.webkit?.messageHandlers?.ipc;
  if (!handler) throw "The native bridge is not available";
  const reply = (await handler.postMessage({ cmd, args })) as Record<string, unknown> | null;
  if (reply !== null && typeof reply === "object") {
    if ("error" in reply) throw reply.error;
    if ("ok" in reply) return reply.ok;
  }
  throw `Malformed reply to ${cmd}`;
};
