/* The CEP panels' shared side (Premiere Pro and Audition): pings the program's loopback
 * bridge, polls it for import requests and carries each out through the panel's own
 * import call. Each panel's index.js gives its bridge, token file, texts and calls. */
window.QuillmarCepPanel = function (config) {
  'use strict';
  var BRIDGE = config.bridge;
  var POLL_MS = 350;
  var PING_MS = 2000;
  var TOKEN_FILE = config.tokenFile;
  var KEEP_LOADED = config.keepLoaded;
  var TEXT = config.text;
  var pingBody = config.pingBody;

  function importRequest(request) {
    return config.importRequest(request, callHost);
  }

  var cs = new CSInterface();
  var cachedBridgeToken = '';
  var enabled = true;
  var polling = false;
  var lastPingAt = 0;
  var statusEl = document.getElementById('status');
  var button = document.getElementById('connect');

  function show(text, isError) {
    statusEl.textContent = text;
    statusEl.style.color = isError ? '#ff9e9e' : '#9fd4ff';
  }

  // One argument as script text. JSON.stringify closes every quote and line break;
  // U+2028 and U+2029 end a line in ExtendScript too, so they are escaped as well.
  function scriptLiteral(value) {
    if (value === undefined) return 'undefined';
    return JSON.stringify(value).replace(/\u2028/g, '\\u2028').replace(/\u2029/g, '\\u2029');
  }

  function scriptCall(name, args) {
    var parts = [];
    for (var i = 0; i < args.length; i++) parts.push(scriptLiteral(args[i]));
    return name + '(' + parts.join(', ') + ')';
  }

  function evalHost(script) {
    return new Promise(function (resolve) {
      cs.evalScript(script, resolve);
    });
  }

  function callHost(name, args) {
    return evalHost(scriptCall(name, args)).then(function (answer) {
      if (answer === 'EvalScript error.') throw new Error(TEXT.scriptFailed);
      if (!answer) throw new Error(TEXT.noResult);
      var result = JSON.parse(answer);
      if (!result || result.ok !== true) throw new Error((result && result.error) || TEXT.failed);
      return result;
    });
  }

  function homeFolder() {
    var folder = String(cs.getSystemPath(SystemPath.USER_DATA) || '').replace(/\\/g, '/').replace(/\/+$/, '');
    return folder.replace(/\/(Library\/Application Support|AppData\/Roaming)$/i, '');
  }

  function readToken() {
    if (cachedBridgeToken) return Promise.resolve(cachedBridgeToken);
    var path = homeFolder() + '/' + TOKEN_FILE;
    var script = '(function(f){if(!f.exists)return "";f.encoding="UTF-8";f.open("r");var t=f.read();f.close();return t;})' +
      '(new File(' + scriptLiteral(path) + '))';
    return evalHost(script).then(function (text) {
      var token = String(text || '').replace(/^\s+|\s+$/g, '');
      if (!/^[0-9a-fA-F]{64}$/.test(token)) throw new Error(TEXT.badToken);
      cachedBridgeToken = token.toLowerCase();
      return cachedBridgeToken;
    });
  }

  function bridge(method, path, body) {
    return readToken().then(function (token) {
      var headers = { 'X-Quillmar-Bridge-Token': token };
      var init = { method: method, headers: headers };
      if (body !== undefined) {
        headers['Content-Type'] = 'application/json';
        init.body = JSON.stringify(body);
      }
      return fetch(BRIDGE + path, init);
    });
  }

  function ping() {
    return callHost('getSessionInfo', []).then(function (info) {
      return bridge('POST', '/ping', pingBody(info)).then(function () {
        lastPingAt = Date.now();
        if (info.sequence_name) show('已连接：' + info.sequence_name, false);
        else show(TEXT.waiting, true);
      });
    });
  }

  function postResult(requestId, result) {
    var body = { request_id: requestId };
    for (var key in result) if (Object.prototype.hasOwnProperty.call(result, key)) body[key] = result[key];
    return bridge('POST', '/response', body);
  }

  function carryOut(request) {
    return importRequest(request).then(function (result) {
      return postResult(request.request_id, result).then(function () {
        show(result.message || TEXT.imported, false);
      });
    }, function (failure) {
      var message = (failure && failure.message) || TEXT.failed;
      return postResult(request.request_id, { ok: false, error: message }).then(function () {
        show(message, true);
      });
    });
  }

  function poll() {
    if (!enabled || polling) return;
    polling = true;
    var step = Date.now() - lastPingAt >= PING_MS ? ping() : Promise.resolve();
    step.then(function () {
      return bridge('GET', '/request');
    }).then(function (response) {
      if (response.status === 204) return undefined;
      if (!response.ok) throw new Error('Quillmar bridge HTTP ' + response.status);
      return response.json().then(carryOut);
    }).catch(function () {
      show('未连接 Quillmar。请保持 Quillmar 桌面端运行。', true);
    }).then(function () {
      polling = false;
    });
  }

  button.addEventListener('click', function () {
    enabled = !enabled;
    button.textContent = enabled ? '暂停连接' : '恢复连接';
    show(enabled ? '正在连接 Quillmar…' : '连接已暂停。', false);
    if (enabled) poll();
  });

  if (typeof KEEP_LOADED === 'string') cs.keepExtensionLoaded(KEEP_LOADED);
  setInterval(poll, POLL_MS);
  poll();
};
