// The framework's page API. Injected at the start of every top-frame document of every window,
// before the page's own scripts. The invoke key is written in when the window is made; it lives
// only in this closure, so a page script cannot post a call that the framework accepts except
// through these functions.
//
// Each document also draws its own identity here and registers it before any page script runs;
// every call then names that identity and the document's address at the time of the call, read
// through functions taken here, so that the native side judges a call by the document that sent
// it, not by whatever the window shows when the call is handled.
(function () {
  "use strict";
  if (window.__WEBSHELL_IPC__) return;

  var KEY = "__WEBSHELL_INVOKE_KEY__";
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.__webshell_ipc;
  var post = channel && channel.postMessage.bind(channel);
  var stringify = JSON.stringify;
  var parse = JSON.parse;
  var apply = Reflect.apply;

  // The document's address, read through the getter of its own location object (an own,
  // unforgeable property in WebKit; looked up along the chain in case it is not).
  var place = window.location;
  var readHref = (function () {
    for (var o = place; o; o = Object.getPrototypeOf(o)) {
      var d = Object.getOwnPropertyDescriptor(o, "href");
      if (d && d.get) return d.get;
    }
    return null;
  })();
  function address() {
    return readHref ? apply(readHref, place, []) : "";
  }

  // 128 random bits in hex: this document's identity.
  var DOCUMENT = (function () {
    var bytes = new Uint8Array(16);
    window.crypto.getRandomValues(bytes);
    var hex = "";
    for (var i = 0; i < bytes.length; i++) hex += (bytes[i] < 16 ? "0" : "") + bytes[i].toString(16);
    return hex;
  })();

  var toBase64 = Uint8Array.prototype.toBase64;
  var createObject = Object.create;
  var isWellFormed = String.prototype.isWellFormed || function () { return true; };

  // A lone surrogate cannot be carried as UTF-8: the call is rejected here rather than lost.
  function checkText(key, value) {
    if ((typeof value === "string" && !isWellFormed.call(value)) || !isWellFormed.call(key))
      throw new Error("invalid args: a text is not valid UTF-8 (it holds a lone surrogate)");
    return value;
  }

  var getPrototypeOf = Object.getPrototypeOf;
  var ownKeys = Object.keys;
  var objectPrototype = Object.prototype;
  var fetchFrom = window.fetch;
  var responseText = Response.prototype.text;

  // A call whose arguments hold a text at least this long goes as the body of a POST request to
  // the framework's URI scheme, which native code reads as bytes: no JSON text of megabytes is
  // made here, converted by the native side and parsed there again.
  var LARGE_TEXT = 65536;
  var CALL_ADDRESS = "webshell://ipc/";

  // The name of the longest text among the own members of plain-object arguments, when it is
  // long enough to go as a request body.
  function largeMember(args) {
    if (args === null || typeof args !== "object") return null;
    var proto = getPrototypeOf(args);
    if ((proto !== objectPrototype && proto !== null) || "toJSON" in args) return null;
    var names = ownKeys(args), best = null;
    for (var i = 0; i < names.length; i++) {
      var value = args[names[i]];
      if (typeof value === "string" && value.length >= LARGE_TEXT && (best === null || value.length > args[best].length))
        best = names[i];
    }
    return best;
  }

  // Sends a call as a request: its message, the large text left out and named by "x", on the
  // first line (JSON text has no raw line break), then the large text.
  function postLarge(message, args, name) {
    var rest = createObject(null);
    var names = ownKeys(args);
    for (var i = 0; i < names.length; i++) if (names[i] !== name) rest[names[i]] = args[names[i]];
    message.a = rest;
    message.x = name;
    var body = stringify(message, checkText) + "\n" + checkText(name, args[name]);
    return apply(fetchFrom, window, [CALL_ADDRESS, { method: "POST", body: body, credentials: "omit", cache: "no-store" }])
      .then(function (response) { return apply(responseText, response, []); });
  }

  // A request may reach native code after messages posted later: a call made while one goes as
  // a request waits for that one to be answered, so that calls are served in the order made.
  var pendingLarge = null;

  // Every message begins with the key, so that the native side can drop one without it before
  // reading the rest; the document's identity and address follow.
  function keyedMessage() {
    // No prototype: nothing a page puts on Object.prototype (a toJSON, say) sees the key.
    var message = createObject(null);
    message.k = KEY;
    message.d = DOCUMENT;
    message.u = address();
    return message;
  }

  // Registers the document as the one its window now shows: once when it starts, and again when
  // it is shown from the back-forward cache.
  function register() {
    if (!post) return;
    var message = keyedMessage();
    message.r = 1;
    post(stringify(message)).then(undefined, function () {});
  }
  register();
  window.addEventListener("pageshow", function (event) {
    if (event.isTrusted && event.persisted) register();
  });

  function bytesOf(args) {
    if (args instanceof ArrayBuffer) return new Uint8Array(args);
    if (ArrayBuffer.isView(args)) return new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
    return null;
  }

  function invoke(command, args) {
    return new Promise(function (resolve, reject) {
      if (!post) {
        reject("the native channel is not available");
        return;
      }
      var message = keyedMessage();
      message.c = String(command);
      var bytes = bytesOf(args);
      var large = bytes ? null : largeMember(args);
      var text = null;
      if (bytes) message.b = toBase64.call(bytes);
      else if (large === null) message.a = args === undefined ? {} : args;
      if (large === null) {
        try {
          text = stringify(message, checkText);
        } catch (error) {
          reject(String(error && error.message || error));
          return;
        }
      }
      function settle(reply) {
        var envelope;
        try {
          envelope = parse(reply);
        } catch (error) {
          reject("malformed reply");
          return;
        }
        if (envelope && envelope.ok) resolve(envelope.value);
        else reject(envelope ? envelope.error : "malformed reply");
      }
      function fail(error) {
        reject(String(error && error.message || error));
      }
      function send() {
        if (large === null) return post(text).then(settle, fail);
        var sent;
        try {
          sent = postLarge(message, args, large);
        } catch (error) {
          fail(error);
          return undefined;
        }
        return sent.then(settle, fail);
      }
      var before = pendingLarge;
      var sending = before ? before.then(send) : send();
      if (large !== null) {
        var done = sending.then(undefined, function () {});
        pendingLarge = done;
        done.then(function () { if (pendingLarge === done) pendingLarge = null; });
      }
    });
  }

  // Events sent by the native side: name to the set of handlers.
  var listeners = new Map();
  var nextId = 1;

  // The handler hears the event whether native code or another window's page sends it. The
  // listener is also held natively, which lets pages of other windows reach it; where the page may
  // not call the event module, it still hears what native code sends.
  function listen(event, handler) {
    var name = String(event);
    var id = nextId++;
    if (!listeners.has(name)) listeners.set(name, new Map());
    listeners.get(name).set(id, handler);
    function forget() {
      var forName = listeners.get(name);
      if (forName) forName.delete(id);
    }
    return invoke("plugin:event|listen", { event: name }).then(function (nativeId) {
      return function unlisten() {
        forget();
        return invoke("plugin:event|unlisten", { id: nativeId }).catch(function () {});
      };
    }, function () {
      return forget;
    });
  }

  function deliver(event, payload) {
    var forName = listeners.get(String(event));
    if (!forName) return;
    forName.forEach(function (handler) {
      try {
        handler({ event: String(event), payload: payload });
      } catch (error) {
        setTimeout(function () { throw error; });
      }
    });
  }

  function module(name) {
    return Object.freeze({
      invoke: function (command, args) {
        return invoke("plugin:" + name + "|" + command, args);
      }
    });
  }

  Object.defineProperty(window, "__WEBSHELL_IPC__", {
    value: Object.freeze({ invoke: invoke, deliver: deliver }),
    enumerable: false, configurable: false, writable: false
  });
  Object.defineProperty(window, "__WEBSHELL__", {
    value: Object.freeze({
      core: Object.freeze({ invoke: invoke }),
      event: Object.freeze({ listen: listen, invoke: module("event").invoke }),
      window: module("window"),
      webview: module("webview"),
      path: module("path"),
      image: module("image"),
      menu: module("menu"),
      tray: module("tray"),
      app: module("app"),
      resources: module("resources")
    }),
    enumerable: false, configurable: false, writable: false
  });
})();
