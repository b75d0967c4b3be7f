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

  // (c) The catalogue install bridge: answers the app catalogue's install messages with the native
  // catalogue commands. It is not built yet and does nothing.
  function catalogueBridge() {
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
