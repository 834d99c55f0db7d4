// The script injected at document start into the top frame of the program's own pages: it builds
// the frozen window.__corvane__ object over WebKit's script message handler "corvane". The run
// token goes only to the handler's own postMessage, bound here before any page script runs: a page
// that replaces postMessage (on the handler or its prototype), Function.prototype.call or
// Reflect.apply later never sees it. A call's arguments are copied first (structuredClone, bound
// here as well): WebKit never answers a message it cannot copy (a function, a symbol, a proxy, a
// getter that throws), so such a call is refused at once, and what is sent is the plain copy.
#pragma once

#include <string>
#include <string_view>

namespace tdw::shell {

inline std::string bridge_script(std::string_view origin, std::string_view token) {
  std::string s = R"JS((() => {
  "use strict";
  const ORIGIN = "@ORIGIN@";
  if (window.top !== window || location.protocol + "//" + location.host !== ORIGIN) return;
  if (Object.prototype.hasOwnProperty.call(window, "__corvane__")) return;
  const TOKEN = "@TOKEN@";
  const handler = window.webkit.messageHandlers.corvane;
  const post = Function.prototype.bind.call(handler.postMessage, handler);
  const clone = Function.prototype.bind.call(window.structuredClone, window);
  const call = (kind, command, args) => {
    let message;
    try {
      message = { t: TOKEN, k: kind, c: String(command), a: args === undefined ? {} : clone(args) };
    } catch (e) {
      return Promise.reject(
        "the call cannot be sent: its arguments hold a value that cannot be copied or read");
    }
    return post(message).then((text) => {
      const answer = JSON.parse(text);
      if (answer[0] === true) return answer[1];
      throw answer[1];
    });
  };
  const listeners = new Map();
  let next = 1;
  const deliver = (channel, payload) => {
    const set = listeners.get(channel);
    if (!set || set.size === 0) return;
    const value = JSON.parse(payload);
    for (const fn of Array.from(set.values())) {
      try { fn(value); } catch (e) { console.error(e); }
    }
  };
  Object.defineProperty(window, "__corvane_deliver__", { value: deliver });
  const api = Object.freeze({
    invoke: (command, args) => call("invoke", command, args),
    listen: (channel, handler) => {
      const id = next++;
      const key = String(channel);
      if (!listeners.has(key)) listeners.set(key, new Map());
      listeners.get(key).set(id, handler);
      return Promise.resolve(() => { const set = listeners.get(key); if (set) set.delete(id); });
    },
    autostartEnabled: () => call("shell", "autostart.is_enabled"),
    setAutostart: (on) => call("shell", on ? "autostart.enable" : "autostart.disable"),
    contextMenu: () => call("shell", "menu.popup"),
    setWindowTheme: (theme) => call("shell", "window.set_theme", { theme: theme == null ? null : String(theme) }),
  });
  Object.defineProperty(window, "__corvane__", { value: api, enumerable: true });
})();
)JS";
  const auto put = [&s](std::string_view key, std::string_view value) {
    for (auto at = s.find(key); at != std::string::npos; at = s.find(key, at + value.size())) {
      s.replace(at, key.size(), value);
    }
  };
  put("@ORIGIN@", origin);
  put("@TOKEN@", token);
  return s;
}

}  // namespace tdw::shell
