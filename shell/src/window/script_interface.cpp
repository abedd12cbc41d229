// The shell's script interface object, put on the page at document start before any script of
// the page runs. It is a function expression; the shell calls it with the per-run key, which
// stays inside this closure and goes with every message to the native side, and with the names
// the program gave the interface and the deliver function.
#include "vshell/script_interface.h"

namespace vshell {

// The text is a constant returned unchanged on every call; the key and both names reach it only as
// arguments when the shell calls it. It does nothing when the page lacks the vshell message
// handler or already has a global of the interface name, so a second run in the same document
// keeps the first interface. Both globals are defined as non-writable, non-configurable
// properties, the objects handed out are frozen, and the ready message is posted last, so no event
// can arrive before deliver exists.
std::string_view global_script_interface() {
  // invoke resolves with reply.value when ok is exactly true, rejects with reply.error when it is
  // exactly false, and otherwise rejects with a text naming the command; missing args become {}.
  // listen records the handler only after the native side returns an id, and its returned function
  // removes the handler locally before asking to unlisten. deliver skips events without listeners,
  // leaving their payload unparsed, iterates over a copy so handlers may unlisten meanwhile, and
  // logs a throwing handler so the rest still run. A press with detail 2 records its position but
  // starts no drag.
  static constexpr std::string_view script = R"js(function (key, interfaceName, deliverName) {
  "use strict";
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.vshell;
  if (!channel || window[interfaceName]) return;
  const post = (message) => channel.postMessage(message);

  function invoke(command, args) {
    const message = { key, cmd: String(command), args: args === undefined ? {} : args };
    return post(message).then((reply) => {
      if (reply && reply.ok === true) return reply.value;
      if (reply && reply.ok === false) throw reply.error;
      throw "the shell did not answer " + message.cmd;
    });
  }

  // event name -> Map(listener id -> handler)
  const listeners = new Map();

  function listen(event, handler) {
    if (typeof handler !== "function") return Promise.reject("the event handler must be a function");
    const name = String(event);
    return invoke("shell:event|listen", { event: name }).then((id) => {
      let forEvent = listeners.get(name);
      if (!forEvent) {
        forEvent = new Map();
        listeners.set(name, forEvent);
      }
      forEvent.set(id, handler);
      return () => {
        forEvent.delete(id);
        return invoke("shell:event|unlisten", { event: name, eventId: id });
      };
    });
  }

  function deliver(event, payloadText) {
    const forEvent = listeners.get(event);
    if (!forEvent) return;
    const payload = JSON.parse(payloadText);
    for (const handler of Array.from(forEvent.values())) {
      try {
        handler({ event, payload });
      } catch (error) {
        console.error(error);
      }
    }
  }

  const current = Object.freeze({
    minimize: () => invoke("shell:window|minimize"),
    close: () => invoke("shell:window|close"),
    startDragging: () => invoke("shell:window|start_dragging"),
    toggleMaximize: () => invoke("shell:window|toggle_maximize"),
  });
  const shell = Object.freeze({
    invoke,
    listen,
    window: Object.freeze({ current: () => current }),
  });
  Object.defineProperty(window, interfaceName, { value: shell, enumerable: true });
  Object.defineProperty(window, deliverName, { value: deliver });

  // A primary-button press on a drag region moves the window; the native side starts the move
  // only while the button is still down. A double click released where it was pressed asks for
  // the maximize toggle.
  const DRAG_REGION = "data-shell-drag-region";
  const onDragRegion = (event) =>
    event.target instanceof Element && event.target.hasAttribute(DRAG_REGION);
  let pressedAt = null;
  document.addEventListener("mousedown", (event) => {
    if (event.button !== 0 || !onDragRegion(event)) return;
    event.preventDefault();
    pressedAt = { x: event.screenX, y: event.screenY };
    if (event.detail === 2) return;
    invoke("shell:window|start_dragging").catch(() => {});
  }, true);
  document.addEventListener("mouseup", (event) => {
    if (event.button !== 0 || event.detail !== 2 || !onDragRegion(event) || !pressedAt) return;
    const inPlace = event.screenX === pressedAt.x && event.screenY === pressedAt.y;
    pressedAt = null;
    if (inPlace) invoke("shell:window|internal_toggle_maximize").catch(() => {});
  }, true);

  // From here on the native side may deliver events to this document.
  post({ key, ready: true }).catch(() => {});
})js";
  return script;
}

} // namespace vshell
