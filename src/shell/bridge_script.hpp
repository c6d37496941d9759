#pragma once
// The script that the shell runs at document start in the top frame, before the page's own code.
// WebKit's serialisation between its web process and the program turns an ArrayBuffer into a
// plain object and does not keep the key order of a reply value. So the page's postMessage is
// wrapped: it sends {cmd, args, bridge: {bytes}} with a bytes payload flagged instead of sent,
// and the shell answers such a call with its reply as JSON text, which JSON.parse turns back
// into a value with the writers' key order. Messages that are no object pass through unchanged.
// The handler is kept reachable from the window so that its wrapper object (and with it the
// wrapped postMessage) lives as long as the page.

#include <string_view>

namespace plovex::shell {

inline constexpr std::string_view kBridgeScript = R"js((() => {
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.ipc;
  if (!handler) return;
  const post = handler.postMessage.bind(handler);
  const parse = JSON.parse;
  const then = Promise.prototype.then;
  const isView = ArrayBuffer.isView;
  const OwnArrayBuffer = ArrayBuffer;
  const isBytes = (v) => v instanceof OwnArrayBuffer || isView(v);
  const wrapped = function postMessage(message) {
    if (message === null || typeof message !== "object") return post(message);
    const args = message.args;
    const bytes = isBytes(args);
    const sent = post({ cmd: message.cmd, args: bytes ? null : args, bridge: { bytes } });
    return then.call(sent, (text) => parse(text));
  };
  Object.defineProperty(handler, "postMessage", { value: wrapped });
  Object.defineProperty(window, Symbol("ipc"), { value: handler });
})();
)js";

}  // namespace plovex::shell
