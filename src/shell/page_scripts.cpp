/*
 * Supplies the JavaScript that gives a page its side of the command channel, kept as raw string
 * literals. Every script relies on `window.__VEXMOOR_IPC__`, directly or through the API object
 * built on it, and returns early when what it needs is absent. In the page API a call goes out as
 * JSON text naming a `plugin:<module>|<command>`, and the JSON reply either resolves the promise
 * with `value` or rejects it with `error`. The alert and keyboard scripts post to the channel
 * themselves, so they work without `window.__VEXMOOR__`.
 */
#include "shell/page_scripts.hpp"

namespace vexmoor {

// The first script creates `window.__VEXMOOR__`, and the other two add `dialog` and `fs` to it.
// That is why the `api` object itself is not frozen, while the groups inside it are: freezing it
// would make those later assignments fail.
std::vector<std::string> pageApiScripts() {
  // `invoke` picks the payload by argument type. For a typed-array view it honours `byteOffset`
  // and `byteLength`, so a 4-byte view into a 100-byte buffer sends 4 numbers, not 100. The module
  // tables hold the command names as they are sent, and `camel` derives only the page-side name:
  // `get_all_windows` becomes `getAllWindows` but still calls `plugin:window|get_all_windows`.
  std::string bundle = R"JS((() => {
  const ipc = window.__VEXMOOR_IPC__;
  if (!ipc || window.__VEXMOOR__) return;
  // `bytes` (a Uint8Array) go beside the call as they are, not spelt out in JSON.
  function invoke(cmd, args = {}, bytes) {
    if (bytes instanceof Uint8Array && ipc.postBytes)
      return ipc.postBytes(JSON.stringify({ cmd, args }), bytes).then((text) => {
        const reply = JSON.parse(text);
        if (reply.ok) return reply.value;
        throw reply.error;
      });
    let payload;
    if (args instanceof ArrayBuffer) payload = { cmd, bytes: Array.from(new Uint8Array(args)) };
    else if (ArrayBuffer.isView(args))
      payload = { cmd, bytes: Array.from(new Uint8Array(args.buffer, args.byteOffset, args.byteLength)) };
    else payload = { cmd, args };
    return ipc.post(JSON.stringify(payload)).then((text) => {
      const reply = JSON.parse(text);
      if (reply.ok) return reply.value;
      throw reply.error;
    });
  }
  const camel = (name) => name.replace(/_([a-z])/g, (_, c) => c.toUpperCase());
  const moduleOf = (name, commands) =>
    Object.freeze(Object.fromEntries(commands.map((c) => [camel(c), (args) => invoke(`plugin:${name}|${c}`, args)])));
  const modules = {
    app: ['name', 'version', 'identifier', 'framework_version', 'bundle_type', 'supports_multiple_windows'],
    event: ['emit', 'emit_to', 'listen', 'unlisten'],
    image: ['new', 'from_bytes', 'from_path', 'rgba', 'size'],
    menu: ['new', 'append', 'prepend', 'insert', 'remove', 'items', 'get', 'popup', 'text', 'set_text'],
    path: ['basename', 'dirname', 'extname', 'is_absolute', 'join', 'normalize', 'resolve', 'resolve_directory'],
    tray: ['new', 'get_by_id', 'remove_by_id', 'set_icon', 'set_title', 'set_tooltip', 'set_visible'],
    webview: ['get_all_webviews', 'webview_position', 'webview_size', 'internal_toggle_devtools'],
    window: ['title', 'set_title', 'inner_size', 'outer_size', 'scale_factor', 'is_maximized', 'is_minimized',
      'is_fullscreen', 'is_focused', 'is_visible', 'is_decorated', 'is_resizable', 'theme', 'get_all_windows',
      'internal_toggle_maximize', 'set_size', 'close'],
  };
  const api = { core: Object.freeze({ invoke }) };
  for (const [name, commands] of Object.entries(modules)) api[name] = moduleOf(name, commands);
  Object.defineProperty(window, '__VEXMOOR__', { value: api, writable: false, configurable: false, enumerable: false });
})();
)JS";

  // A plain string given as options is taken as the title. `message` passes no cancel label, so
  // `cancelLabel` stays undefined and `JSON.stringify` drops the key from the call. `ask` and
  // `confirm` resolve to true only when the reply is exactly `true`.
  std::string dialog = R"JS((() => {
  const g = window.__VEXMOOR__;
  if (!g) return;
  const invoke = g.core.invoke;
  const options = (o) => (typeof o === 'string' ? { title: o } : o ?? {});
  const box = (text, o, okLabel, cancelLabel) => {
    const x = options(o);
    return invoke('plugin:dialog|message', {
      message: String(text), title: x.title, kind: x.kind,
      okLabel: x.okLabel ?? okLabel, cancelLabel: cancelLabel === undefined ? undefined : x.cancelLabel ?? cancelLabel,
    });
  };
  g.dialog = Object.freeze({
    message: (text, o) => box(text, o, 'OK').then(() => undefined),
    ask: (text, o) => box(text, o, 'Yes', 'No').then((first) => first === true),
    confirm: (text, o) => box(text, o, 'OK', 'Cancel').then((first) => first === true),
    open: (o = {}) => invoke('plugin:dialog|open', { options: o }),
    save: (o = {}) => invoke('plugin:dialog|save', { options: o }),
  });
})();
)JS";

  // In `readFile`, `size` is only a first guess. If a 4 MiB file grows to 5 MiB, the second chunk
  // brings 2 MiB to offset 3 MiB, the buffer becomes max(5, 8) = 8 MiB, and the final `slice`
  // trims it to 5. The `finally` closes the reader even when a chunk fails. In `fromBase64`, 8
  // characters ending in `==` give 6 - 2 = 4 bytes; slices must stay a multiple of 4 characters so
  // that each decodes on its own.
  std::string fs = R"JS((() => {
  const g = window.__VEXMOOR__;
  if (!g) return;
  const invoke = g.core.invoke;
  const call = (cmd) => (path, options) => invoke(`plugin:fs|${cmd}`, { path: String(path), options });
  // read_file answers with the bytes as Base64 text. Decoded in chunks where the engine has no
  // Uint8Array.fromBase64, so no second text of the whole file's size is made.
  const fromBase64 = (text) => {
    if (typeof Uint8Array.fromBase64 === 'function') return Uint8Array.fromBase64(text);
    const padding = text.endsWith('==') ? 2 : text.endsWith('=') ? 1 : 0;
    const bytes = new Uint8Array((text.length / 4) * 3 - padding);
    const chunk = 1 << 16;  // characters; a multiple of 4
    let at = 0;
    for (let i = 0; i < text.length; i += chunk) {
      const binary = atob(text.slice(i, i + chunk));
      for (let j = 0; j < binary.length; j += 1) bytes[at++] = binary.charCodeAt(j);
    }
    return bytes;
  };
  g.fs = Object.freeze({
    exists: call('exists'),
    mkdir: call('mkdir'),
    readDir: call('read_dir'),
    // Read in chunks of a few megabytes: the shell holds one chunk at a time, whatever the file's size.
    readFile: async (path, options) => {
      const { rid, size } = await call('read_file_chunks')(path, options);
      let bytes = new Uint8Array(size);
      let at = 0;
      try {
        for (;;) {
          const [text, done] = await invoke('plugin:fs|read_file_chunks_next', { rid });
          if (done) break;
          const part = fromBase64(text);
          if (at + part.length > bytes.length) {  // the file grew while it was read
            const grown = new Uint8Array(Math.max(at + part.length, bytes.length * 2));
            grown.set(bytes.subarray(0, at));
            bytes = grown;
          }
          bytes.set(part, at);
          at += part.length;
        }
      } finally {
        invoke('plugin:resources|close', { rid }).catch(() => {});
      }
      return at === bytes.length ? bytes : bytes.slice(0, at);
    },
    readTextFile: call('read_text_file'),
    readTextFileLines: async (path, options) => {
      const rid = await call('read_text_file_lines')(path, options);
      return {
        [Symbol.asyncIterator]() { return this; },
        async next() {
          const [line, done] = await invoke('plugin:fs|read_text_file_lines_next', { rid });
          if (done) await invoke('plugin:resources|close', { rid }).catch(() => {});
          return done ? { done: true, value: undefined } : { done: false, value: line };
        },
      };
    },
    stat: call('stat'),
    lstat: call('lstat'),
    writeFile: (path, data, options) => invoke('plugin:fs|write_file', { path: String(path), data: Array.from(data), options }),
    writeTextFile: (path, data, options) => invoke('plugin:fs|write_text_file', { path: String(path), data, options }),
    copyFile: (from, to, options) => invoke('plugin:fs|copy_file', { fromPath: String(from), toPath: String(to), options }),
    rename: (from, to, options) => invoke('plugin:fs|rename', { oldPath: String(from), newPath: String(to), options }),
    remove: call('remove'),
    truncate: call('truncate'),
    open: call('open'),
    watch: call('watch'),
  });
})();
)JS";
  // The order matters: run before `bundle`, the other two would find no `window.__VEXMOOR__` and
  // add nothing.
  return {bundle, dialog, fs};
}

// Replaces `alert` with a post to the dialog plug-in's `message` command. The property stays
// writable and configurable, so a page can still install its own.
std::string dialogPluginPageScript() {
  // `arguments.length` separates `alert()`, which shows an empty text, from `alert(undefined)`,
  // which shows "undefined"; an arrow function has no `arguments` of its own. The empty `catch`
  // keeps a failed call from surfacing as an unhandled rejection.
  return R"JS((() => {
  const ipc = window.__VEXMOOR_IPC__;
  if (!ipc) return;
  // The native box shows the text while the page goes on running: alert does not wait for the answer.
  Object.defineProperty(window, 'alert', {
    configurable: true,
    writable: true,
    value: function alert(message) {
      const text = arguments.length === 0 ? '' : String(message);
      ipc.post(JSON.stringify({ cmd: 'plugin:dialog|message', args: { message: text } })).catch(() => {});
    },
  });
})();
)JS";
}

std::vector<std::string> framePageScripts() {
  // Listening in the capture phase (`true`) lets this run before handlers on elements inside the
  // page, which could otherwise stop the event. `event.code` names the physical key, so the
  // shortcut does not depend on keyboard layout or letter case.
  return {R"JS((() => {
  const ipc = window.__VEXMOOR_IPC__;
  if (!ipc) return;
  window.addEventListener('keydown', (event) => {
    if (event.ctrlKey && event.shiftKey && !event.altKey && !event.metaKey && event.code === 'KeyI') {
      event.preventDefault();
      ipc.post(JSON.stringify({ cmd: 'plugin:webview|internal_toggle_devtools', args: {} })).catch(() => {});
    }
  }, true);
})();
)JS"};
}

}  // namespace vexmoor
