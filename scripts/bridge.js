// The bridge script: injected at the start of every top-frame document of every shell window,
// after the window's globals and before the page's own scripts. It gives the ecosystem's pages
// what a plain web page lacks. Its three parts run one after the other, each on its own: an early
// return or a failure in one never keeps the next from running.
(function () {
  "use strict";

  // The registered domain under which all of the ecosystem's hosts lie; written in at build time.
  var MAKER_DOMAIN = "@TQ_MAKER_DOMAIN@";

  // Captured before any page script runs, so that a page replacing them cannot change the bridge.
  var Promise_ = window.Promise;
  var stringify = JSON.stringify;
  var parseJson = JSON.parse;
  var now = Date.now;

  function endsWith(text, suffix) {
    return text.length >= suffix.length && text.slice(text.length - suffix.length) === suffix;
  }

  function parseAbsolute(text) {
    try {
      return new URL(String(text));
    } catch (error) {
      return null;
    }
  }

  // Calls a native command through the framework's page API. Gives the command's promise, or
  // nothing when the API is missing or the call throws at once; it never throws itself.
  function invoke(command, args) {
    try {
      var api = window.__WEBSHELL__;
      var core = api && api.core;
      if (!core || typeof core.invoke !== "function") return undefined;
      var pending = core.invoke(command, args);
      return pending && typeof pending.then === "function" ? pending : undefined;
    } catch (error) {
      return undefined;
    }
  }

  // Runs a command whose answer nobody looks at, without leaving an unhandled rejection behind.
  function invokeAndForget(command, args) {
    var pending = invoke(command, args);
    if (pending) pending.then(function () {}, function () {});
  }

  // (a) The speech bridge: answers the ecosystem's "tulve.tts.*" messages with the native speech
  // commands, so that a page can speak through the desktop's speech service.
  function speechBridge() {
    if (window.__TULVE_DESKTOP_BRIDGE_INSTALLED__) return;
    window.__TULVE_DESKTOP_BRIDGE_INSTALLED__ = true;
    window.__TULVE_DESKTOP__ = true;

    var MAX_TEXT = 400;
    var PREFIX = "tulve.tts.";
    var probed = false;
    var available = false;

    // Messages are taken from the page itself, from any host of the maker's domain and from the
    // local machine. The scheme and port are not looked at.
    function isTrustedOrigin(origin) {
      if (origin === window.location.origin) return true;
      var url = parseAbsolute(origin);
      if (!url) return false;
      var host = url.hostname;
      return host === MAKER_DOMAIN || endsWith(host, "." + MAKER_DOMAIN) ||
        host === "localhost" || host === "127.0.0.1";
    }

    // Asks once per page whether speech is available. Until that first answer arrives every probe
    // answers false, so a request made meanwhile is dropped rather than queued.
    function probe() {
      if (probed) return Promise_.resolve(available);
      probed = true;
      var pending = invoke("tts_available", {});
      if (!pending) {
        available = false;
        return Promise_.resolve(false);
      }
      return Promise_.resolve(pending).then(function (answer) {
        available = !!answer;
        return available;
      }, function () {
        available = false;
        return false;
      });
    }

    // The first MAX_TEXT UTF-16 units of the text, without a high surrogate whose pair the cut
    // separated: a lone surrogate cannot travel in the JSON of a native command call, and the
    // whole request would be refused for it.
    function cutText(text) {
      var cut = text.slice(0, MAX_TEXT);
      var last = cut.charCodeAt(cut.length - 1);
      if (cut.length === MAX_TEXT && last >= 0xd800 && last <= 0xdbff) cut = cut.slice(0, -1);
      return cut.trim();
    }

    function speak(data) {
      var text = typeof data.text === "string" ? cutText(data.text) : "";
      if (!text) return;
      var lang = typeof data.lang === "string" ? data.lang : "fa-IR";
      var rate = typeof data.rate === "number" && data.rate > 0 && data.rate <= 2 ? data.rate : 1.0;
      probe().then(function (ok) {
        if (ok) invokeAndForget("tts_speak", { text: text, lang: lang, rate: rate });
      });
    }

    function stop() {
      if (available) invokeAndForget("tts_stop", {});
    }

    // A pong tells the page that the desktop speaks for it; without one it keeps its own speech.
    function ping(event) {
      var source = event.source || window;
      var targetOrigin = event.origin === "null" ? "*" : event.origin;
      probe().then(function (ok) {
        if (!ok) return;
        try {
          source.postMessage({ type: "tulve.tts.pong" }, targetOrigin);
        } catch (error) {
          // The sender has gone or cannot be reached; it simply gets no pong.
        }
      });
    }

    window.addEventListener("message", function (event) {
      try {
        var data = event.data;
        if (!data || typeof data.type !== "string" || data.type.indexOf(PREFIX) !== 0) return;
        if (!isTrustedOrigin(event.origin)) return;
        if (data.type === "tulve.tts.speak") speak(data);
        else if (data.type === "tulve.tts.stop") stop();
        else if (data.type === "tulve.tts.ping") ping(event);
      } catch (error) {
        // A malformed message is ignored; the sender is never told.
      }
    });
  }

  // (b) The launcher scope guard: a shell window belongs to its own panel, so when its top frame
  // lands on the ecosystem's launcher entry page it is sent back to the start address.
  var KEEP_PARAMS = ["auth", "next", "redirect", "share", "tulve_sso", "signin", "login", "ticket"];
  var LAUNCHER_ENTRY_PATHS = ["", "/", "/index.html", "/index.htm", "/home"];
  var BOUNCE_KEY = "tulve.scope.bounce";
  var BOUNCE_SPAN_MS = 15000;
  var MAX_STORED_BOUNCES = 3;
  var MAX_ADDRESS_BOUNCES = 2;

  function isLauncherEntry(path) {
    return LAUNCHER_ENTRY_PATHS.indexOf(path) !== -1;
  }

  function sameOrigin(a, b) {
    return a.protocol === b.protocol && a.hostname === b.hostname && a.port === b.port;
  }

  // The address to send the page back to, or "" to leave it alone. Pure: it reads nothing but its
  // arguments.
  function scopeTarget(start, here, referrer) {
    var startUrl = parseAbsolute(start);
    var hereUrl = parseAbsolute(here);
    if (!startUrl || !hereUrl || !sameOrigin(startUrl, hereUrl)) return "";

    var panel = /^\/app\/([^\/]+)/.exec(startUrl.pathname);
    if (!panel) return "";
    var ownPath = "/app/" + panel[1];
    // The ecosystem's browser panel may show any address.
    if (ownPath === "/app/browser") return "";
    if (hereUrl.pathname === ownPath || hereUrl.pathname.indexOf(ownPath + "/") === 0) return "";
    // Sign-in and hand-off addresses are never touched.
    for (var i = 0; i < KEEP_PARAMS.length; i++) {
      if (hereUrl.searchParams.has(KEEP_PARAMS[i])) return "";
    }
    if (isLauncherEntry(hereUrl.pathname)) return startUrl.href;
    // A page reached from the launcher entry page belongs to the launcher, whatever panel it names.
    if (referrer) {
      var referrerUrl = parseAbsolute(referrer);
      if (referrerUrl && sameOrigin(referrerUrl, startUrl) && isLauncherEntry(referrerUrl.pathname))
        return startUrl.href;
    }
    return "";
  }

  // Counts this bounce in session storage. Gives false when the limit is reached and the page is to
  // stay; throws when session storage cannot be used.
  function countStoredBounce() {
    var storage = window.sessionStorage;
    var stored = storage.getItem(BOUNCE_KEY);
    var count = 0;
    if (stored) {
      var record = parseJson(stored);
      if (record && typeof record === "object" && typeof record.t === "number" &&
          now() - record.t < BOUNCE_SPAN_MS && typeof record.n === "number")
        count = record.n | 0;
    }
    if (count >= MAX_STORED_BOUNCES) return false;
    storage.setItem(BOUNCE_KEY, stringify({ n: count + 1, t: now() }));
    return true;
  }

  // Without session storage the count travels in the address itself, as the query key "tqb".
  function bounceWithAddress(here, target) {
    try {
      var count = 0;
      var key = /[?&]tqb=/.exec(here);
      if (key) {
        var digits = /^[0-9]+/.exec(here.slice(key.index + key[0].length));
        if (digits) count = Number(digits[0]) | 0;
      }
      if (count >= MAX_ADDRESS_BOUNCES) return;
      var url = new URL(target);
      url.searchParams.set("tqb", String(count + 1));
      window.location.replace(url.href);
    } catch (error) {
      // The page stays where it is.
    }
  }

  function scopeGuard() {
    if (window.__TQ_SCOPE_GUARD__) return;
    window.__TQ_SCOPE_GUARD__ = true;
    window.__tqScopeTarget = scopeTarget;
    try {
      if (window.top !== window.self) return;
      var start = window.__TQ_PANEL_URL;
      if (typeof start !== "string" || !start) return;
      var here = String(window.location.href);
      var referrer = "";
      try {
        referrer = String(document.referrer || "");
      } catch (error) {
        referrer = "";
      }
      var target = scopeTarget(start, here, referrer);
      if (!target) return;
      var bounce;
      try {
        bounce = countStoredBounce();
      } catch (error) {
        bounceWithAddress(here, target);
        return;
      }
      // Replacing leaves no history entry for the launcher page.
      if (bounce) window.location.replace(target);
    } catch (error) {
      // The guard never breaks a page: on any failure the page stays.
    }
  }

  // (c) The catalogue install bridge: answers the app catalogue's desktop page, which talks to it
  // with window.postMessage, with the native catalogue commands. The page itself downloads a
  // package (with its own cookies); the bridge streams it to the native side in base64 chunks,
  // reports progress, compares the size with the catalogue's and has it installed.
  var CATALOGUE_PATH = "/app/kavsen-desktop";
  var CHUNK_BYTES = 2 * 1024 * 1024;
  var PIECE_BYTES = 32768;
  var PROGRESS_MS = 500;
  var SIZE_TOLERANCE = 4096;
  var PACKAGE_ADDRESS = new RegExp("^https://([a-z0-9-]+\\.)*" + MAKER_DOMAIN.replace(/\./g, "\\.") + "/", "i");

  var fetch_ = window.fetch;
  var postMessage_ = window.postMessage;
  var AbortController_ = window.AbortController;
  var Map_ = window.Map;
  var Uint8Array_ = window.Uint8Array;
  var toBase64 = Uint8Array_ && Uint8Array_.prototype.toBase64;
  var btoa_ = window.btoa;
  var fromCharCode = String.fromCharCode;
  var decodeComponent = decodeURIComponent;
  var isFinite_ = isFinite;
  var keys = Object.keys;

  // Standard base64 of the bytes. The engine's own encoder where it has one; otherwise the bytes
  // become a character string 32768 at a time (an argument list the engine takes in one call) and
  // the string is encoded as a whole. Both give the same text.
  function encodeBase64(bytes) {
    if (typeof toBase64 === "function") return toBase64.call(bytes);
    var text = "";
    for (var i = 0; i < bytes.length; i += PIECE_BYTES)
      text += fromCharCode.apply(null, bytes.subarray(i, i + PIECE_BYTES));
    return btoa_.call(window, text);
  }

  // The text of a failure: an Error's message, or a command's error string as it stands.
  function reasonOf(error) {
    if (error && typeof error === "object" && typeof error.message === "string") return error.message;
    return String(error);
  }

  function catalogueBridge() {
    var path = window.location.pathname;
    if (path !== CATALOGUE_PATH && path.indexOf(CATALOGUE_PATH + "/") !== 0) return;
    if (!window.__WEBSHELL__ && !window.__WEBSHELL_IPC__) return;

    var origin = window.location.origin;
    var jobs = new Map_();

    // A native command call through the framework's page API, or its internal IPC object; always
    // a promise.
    function inv(command, args) {
      return new Promise_(function (resolve, reject) {
        var api = window.__WEBSHELL__;
        var core = api && api.core;
        var ipc = window.__WEBSHELL_IPC__;
        if (core && typeof core.invoke === "function") resolve(core.invoke(command, args || {}));
        else if (ipc && typeof ipc.invoke === "function") resolve(ipc.invoke(command, args || {}));
        else reject(new Error("no shell"));
      });
    }

    // Replies carry the marker first and go to the page's own origin.
    function reply(members) {
      var data = { tulveKavsenReply: 1 };
      var names = keys(members);
      for (var i = 0; i < names.length; i++) data[names[i]] = members[names[i]];
      postMessage_.call(window, data, origin);
    }

    function state(key, name, extra) {
      var members = { op: "state", key: key, state: name };
      var names = extra ? keys(extra) : [];
      for (var i = 0; i < names.length; i++) members[names[i]] = extra[names[i]];
      reply(members);
    }

    function installed(data) {
      inv("tulve_kavsen_installed", {}).then(function (apps) {
        reply({ op: "installed", id: data.id, apps: apps === null || apps === undefined ? [] : apps });
      }, function () {
        reply({ op: "installed", id: data.id, apps: [] });
      });
    }

    function launch(data) {
      var target = data.path === undefined || data.path === null ? "" : String(data.path);
      inv("tulve_kavsen_launch", { path: target }).then(function () {
        reply({ op: "launched", id: data.id });
      }, function (error) {
        reply({ op: "launched", id: data.id, error: String(error) });
      });
    }

    function cancel(data) {
      var job = jobs.get(data.key);
      if (!job) return;
      job.cancelled = true;
      try {
        if (job.controller) job.controller.abort();
      } catch (error) {
        // The download ends at its next read all the same.
      }
    }

    function install(data) {
      var key = data.key;
      var url = data.url === undefined || data.url === null ? "" : String(data.url);
      if (!PACKAGE_ADDRESS.test(url)) {
        state(key, "failed", { reason: "not a Tulve address" });
        return;
      }
      var job = { cancelled: false, controller: AbortController_ ? new AbortController_() : null };
      jobs.set(key, job);

      // The last path segment without the query, or the key with ".exe" when it is empty. A
      // broken percent escape throws here and ends the message's handling with no reply.
      var segments = url.split("?")[0].split("/");
      var name = segments[segments.length - 1];
      var filename = decodeComponent(name === "" ? key + ".exe" : name);

      state(key, "downloading");
      download(job, key, url, filename, data).then(function (outcome) {
        forget(key, job);
        if (outcome && outcome.exit === 0) {
          state(key, "installed", { path: typeof outcome.path === "string" ? outcome.path : "" });
        } else {
          var code = outcome && outcome.exit !== undefined ? outcome.exit : "?";
          state(key, "failed", { reason: "installer exit " + code });
        }
      }, function (error) {
        var cancelled = job.cancelled;
        forget(key, job);
        inv("tulve_kavsen_cancel", {}).then(function () {}, function () {});
        state(key, cancelled ? "cancelled" : "failed", { reason: reasonOf(error) });
      });
    }

    // Only this install's own entry: a later install under the same key keeps its own.
    function forget(key, job) {
      if (jobs.get(key) === job) jobs["delete"](key);
    }

    async function download(job, key, url, filename, data) {
      var size = typeof data.size === "number" && isFinite_(data.size) ? data.size : 0;
      var response = await fetch_.call(window, url, {
        credentials: "include",
        signal: job.controller ? job.controller.signal : undefined,
      });
      // Progress spans count from the moment the response arrived.
      var lastTime = now();
      var lastReceived = 0;
      if (!response.ok || !response.body) throw new Error("download " + response.status);

      var length = Number(response.headers.get("content-length"));
      var total = isFinite_(length) && length !== 0 ? length : size;
      await inv("tulve_kavsen_begin", { filename: filename, total: total === 0 ? null : total });

      var reader = response.body.getReader();
      var pieces = [];
      var buffered = 0;
      var received = 0;

      function flush() {
        if (buffered === 0) return Promise_.resolve();
        var bytes = new Uint8Array_(buffered);
        var at = 0;
        for (var i = 0; i < pieces.length; i++) {
          bytes.set(pieces[i], at);
          at += pieces[i].length;
        }
        pieces = [];
        buffered = 0;
        return inv("tulve_kavsen_chunk", { data: encodeBase64(bytes) });
      }

      for (;;) {
        var read = await reader.read();
        if (job.cancelled) throw new Error("cancelled");
        if (read.done) {
          await flush();
          break;
        }
        var piece = read.value;
        pieces.push(piece);
        buffered += piece.length;
        received += piece.length;
        var moment = now();
        if (moment - lastTime >= PROGRESS_MS) {
          reply({ op: "progress", key: key, received: received, total: total,
                  rate: (received - lastReceived) * 1000 / (moment - lastTime) });
          lastTime = moment;
          lastReceived = received;
        }
        if (buffered >= CHUNK_BYTES) await flush();
      }

      reply({ op: "progress", key: key, received: received, total: total === 0 ? received : total, rate: 0 });
      state(key, "verifying");
      if (size !== 0 && Math.abs(received - size) > SIZE_TOLERANCE) throw new Error("size differs from the catalogue");
      state(key, "installing");
      var kind = data.kind === undefined || data.kind === null || data.kind === "" ? null : data.kind;
      return inv("tulve_kavsen_install", { kind: kind });
    }

    window.addEventListener("message", function (event) {
      try {
        if (event.source !== window) return;
        var data = event.data;
        if (!data || data.tulveKavsen !== 1) return;
        var op = data.op;
        if (op === "hello") reply({ op: "hello", ok: true });
        else if (op === "installed") installed(data);
        else if (op === "launch") launch(data);
        else if (op === "cancel") cancel(data);
        else if (op === "install") install(data);
      } catch (error) {
        // A request that cannot be handled (a file name whose escapes do not decode) gets no reply.
      }
    });

    reply({ op: "hello", ok: true });
  }

  var parts = [speechBridge, scopeGuard, catalogueBridge];
  for (var i = 0; i < parts.length; i++) {
    try {
      parts[i]();
    } catch (error) {
      // One part failing must not keep the others from running.
    }
  }
})();
