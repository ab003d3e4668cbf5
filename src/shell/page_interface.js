// The shell's page interface, injected at document start into the app's own top-level pages only.
// The native side fills in the config object below: {label, token, origin, assetBase,
// compositing}.
(function () {
  'use strict';
  const config = __QUILLNOTE_CONFIG__;
  if (window.top !== window.self || window.location.origin !== config.origin) {
    return;
  }
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.quillnote;
  if (!channel || window.__QUILLNOTE__) {
    return;
  }
  const postMessage = channel.postMessage.bind(channel);
  if (!config.compositing && document.documentElement) {
    // Styles that would cost a software renderer a full repaint per frame (translucent layers over the
    // page) pick their opaque forms from this mark.
    document.documentElement.dataset.compositing = 'off';
  }

  async function send(message) {
    const raw = await postMessage(Object.assign({ token: config.token }, message));
    const envelope = JSON.parse(raw);
    if (Object.prototype.hasOwnProperty.call(envelope, 'err')) {
      throw envelope.err;
    }
    return envelope.ok;
  }

  // The shell reads texts as UTF-8, which cannot hold a lone surrogate: it becomes U+FFFD here (as
  // TextEncoder does) rather than cutting the text short. Texts without one are passed on as they are,
  // and an 8-bit text (base64 data) is not even scanned.
  function wellFormed(value, depth) {
    if (typeof value === 'string') {
      return value.toWellFormed();
    }
    if (value === null || typeof value !== 'object' || depth > 128) {
      return value;
    }
    if (Array.isArray(value)) {
      return value.map(function (item) { return wellFormed(item, depth + 1); });
    }
    const prototype = Object.getPrototypeOf(value);
    if (prototype !== Object.prototype && prototype !== null) {
      return value;  // dates and the like keep their own JSON form
    }
    // Defined rather than assigned, so that a member named "__proto__" stays a member.
    const copy = {};
    for (const key of Object.keys(value)) {
      Object.defineProperty(copy, key.toWellFormed(),
        { value: wellFormed(value[key], depth + 1), enumerable: true, writable: true, configurable: true });
    }
    return copy;
  }

  function invoke(command, args) {
    if (typeof command !== 'string') {
      return Promise.reject('Command name must be a string.');
    }
    return send({ kind: 'invoke', command: command, args: args === undefined ? {} : wellFormed(args, 0) });
  }

  const listeners = new Map();
  let nextListenerId = 1;

  async function listen(event, handler, options) {
    if (typeof handler !== 'function') {
      throw 'An event handler must be a function.';
    }
    const id = nextListenerId++;
    const target = options && typeof options.target === 'string' ? options.target : null;
    // Registered here before the shell hears of it, so an event the shell releases after this page's
    // "ready" always finds its listener.
    listeners.set(id, { event: event, handler: handler, target: target });
    try {
      await invoke('plugin:event|listen', { event: event, id: id });
    } catch (error) {
      listeners.delete(id);
      throw error;
    }
    return function unlisten() {
      if (listeners.delete(id)) {
        invoke('plugin:event|unlisten', { event: event, id: id }).catch(function () {});
      }
    };
  }

  function deliver(message) {
    for (const listener of Array.from(listeners.values())) {
      if (listener.event !== message.event) continue;
      if (listener.target !== null && message.target !== null && listener.target !== message.target) continue;
      try {
        listener.handler({ event: message.event, payload: message.payload, target: message.target });
      } catch (error) {
        console.error('[QuillNote] an event listener failed:', error);
      }
    }
  }

  function windowHandle(label) {
    const call = function (name, args) {
      return invoke('plugin:window|' + name, Object.assign({ label: label }, args || {}));
    };
    return Object.freeze({
      label: label,
      show: function () { return call('show'); },
      hide: function () { return call('hide'); },
      setFocus: function () { return call('set_focus'); },
      unminimize: function () { return call('unminimize'); },
      setPosition: function (position) { return call('set_position', { x: position.x, y: position.y }); },
      setSize: function (size) { return call('set_size', { width: size.width, height: size.height }); },
      setIgnoreCursorEvents: function (ignore) { return call('set_ignore_cursor_events', { ignore: ignore }); },
      startDragging: function () { return call('start_dragging'); },
      isVisible: function () { return call('is_visible'); },
      isFocused: function () { return call('is_focused'); },
      isMinimized: function () { return call('is_minimized'); },
      innerSize: function () { return call('inner_size'); },
      outerSize: function () { return call('outer_size'); },
      outerPosition: function () { return call('outer_position'); },
      scaleFactor: function () { return call('scale_factor'); },
      currentMonitor: function () { return call('current_monitor'); },
      onMoved: function (handler) {
        return listen('quillnote://window-moved', function (e) { handler(e.payload); }, { target: label });
      },
      onScaleChanged: function (handler) {
        return listen('quillnote://window-scale-changed', function (e) { handler(e.payload); }, { target: label });
      },
      emit: function (event, payload) {
        return invoke('plugin:event|emit_to', { target: label, event: event, payload: payload === undefined ? null : payload });
      },
    });
  }

  // The shell reads the pointer's screen itself and reports changes only; it watches while any handler of
  // this page does.
  let pointerWatchers = 0;
  function setPointerWatch(watch) {
    return invoke('plugin:window|watch_pointer_screen', { label: config.label, watch: watch });
  }
  async function watchPointerScreen(handler) {
    const unlisten = await listen('quillnote://pointer-screen', function (e) { handler(e.payload); }, { target: config.label });
    if (++pointerWatchers === 1) {
      try {
        await setPointerWatch(true);
      } catch (error) {
        pointerWatchers--;
        unlisten();
        throw error;
      }
    }
    let watching = true;
    return function unwatch() {
      if (!watching) return;
      watching = false;
      unlisten();
      if (--pointerWatchers === 0) setPointerWatch(false).catch(function () {});
    };
  }

  const current = windowHandle(config.label);
  const api = Object.freeze({
    invoke: invoke,
    listen: listen,
    emit: function (event, payload) {
      return invoke('plugin:event|emit', { event: event, payload: payload === undefined ? null : payload });
    },
    emitTo: function (label, event, payload) {
      return invoke('plugin:event|emit_to', { target: label, event: event, payload: payload === undefined ? null : payload });
    },
    currentWindow: function () { return current; },
    cursorPosition: function () { return invoke('plugin:window|cursor_position', { label: config.label }); },
    monitorFromPoint: function (x, y) {
      return invoke('plugin:window|monitor_from_point', { label: config.label, x: x, y: y });
    },
    watchPointerScreen: watchPointerScreen,
    primaryMonitor: function () { return invoke('plugin:window|primary_monitor', { label: config.label }); },
    availableMonitors: function () { return invoke('plugin:window|available_monitors', { label: config.label }); },
    window: windowHandle,
    convertFileSrc: function (path) { return config.assetBase + encodeURIComponent(String(path)); },
    ready: function () {
      send({ kind: 'ready' }).catch(function (error) {
        console.error('[QuillNote] the shell did not take the ready signal:', error);
      });
    },
  });

  Object.defineProperty(window, '__QUILLNOTE__', { value: api, enumerable: false, configurable: false, writable: false });
  Object.defineProperty(window, '__QUILLNOTE_DELIVER__', { value: deliver, enumerable: false, configurable: false, writable: false });
})();
