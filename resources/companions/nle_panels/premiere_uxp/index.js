/* Quillmar Import for Premiere Pro 25.6 and later (UXP): pings the program's loopback
 * bridge, polls it for import requests and overwrites each file onto the first audio track
 * at the playhead through the premierepro module. */
(function () {
  'use strict';
  var ppro = require('premierepro');
  var uxp = require('uxp');
  var BRIDGE = 'http://127.0.0.1:43965';
  var POLL_MS = 350;
  var PING_MS = 2000;
  var TOKEN_FILE = '.quillmar/premiere_bridge/.session';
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

  function normalise(path) {
    return String(path || '').replace(/\\/g, '/').toLowerCase();
  }

  async function readToken() {
    if (cachedBridgeToken) return cachedBridgeToken;
    var env = (uxp.host && uxp.host.env) || (typeof process !== 'undefined' ? process.env : {}) || {};
    var home = env.USERPROFILE || env.HOME;
    if (!home) throw new Error('无法定位用户主目录，读不到 Premiere 桥接令牌。');
    var url = 'file:' + String(home).replace(/\\/g, '/').replace(/\/+$/, '') + '/' + TOKEN_FILE;
    var entry = await uxp.storage.localFileSystem.getEntryWithUrl(url);
    var token = String(await entry.read()).replace(/^\s+|\s+$/g, '');
    if (!/^[0-9a-fA-F]{64}$/.test(token)) throw new Error('Premiere 桥接令牌无效。请在 Quillmar 里重新安装 Premiere 集成。');
    cachedBridgeToken = token.toLowerCase();
    return cachedBridgeToken;
  }

  async function bridge(method, path, body) {
    var headers = { 'X-Quillmar-Bridge-Token': await readToken() };
    var init = { method: method, headers: headers };
    if (body !== undefined) {
      headers['Content-Type'] = 'application/json';
      init.body = JSON.stringify(body);
    }
    return fetch(BRIDGE + path, init);
  }

  async function ping() {
    var project = await ppro.Project.getActiveProject();
    var sequence = project ? await project.getActiveSequence() : null;
    await bridge('POST', '/ping', {
      project_name: project ? project.name : '',
      sequence_name: sequence ? sequence.name : '',
      project_path: project ? project.path : ''
    });
    lastPingAt = Date.now();
    if (sequence && sequence.name) show('已连接：' + sequence.name, false);
    else show('已连接，等待打开 Premiere Sequence。', true);
  }

  async function findClip(root, file) {
    var wanted = normalise(file);
    var items = await root.getItems();
    for (var i = 0; i < items.length; i++) {
      var clip = ppro.ClipProjectItem.cast(items[i]);
      if (!clip) continue;
      if (normalise(await clip.getMediaFilePath()) === wanted) return clip;
    }
    return null;
  }

  async function importRequest(request) {
    var project = await ppro.Project.getActiveProject();
    if (!project) throw new Error('Premiere 当前没有打开工程。');
    var sequence = await project.getActiveSequence();
    if (!sequence) throw new Error('Premiere 当前没有活动 Sequence。');
    var root = await project.getRootItem();
    if (!(await project.importFiles([request.file], true, root, false))) {
      throw new Error('Premiere 未能把 WAV 导入 Project。请检查文件权限。 ');
    }
    var clip = await findClip(root, request.file);
    if (!clip) throw new Error('Premiere 已导入文件，但未能定位对应 ProjectItem。');
    var position = request.position_ticks ? ppro.TickTime.createWithTicks(String(request.position_ticks))
                                          : await sequence.getPlayerPosition();
    var editor = ppro.SequenceEditor.getEditor(sequence);
    var written = false;
    project.lockedAccess(function () {
      written = project.executeTransaction(function (compound) {
        compound.addAction(editor.createOverwriteItemAction(clip, position, 0, 0));
      }, 'Quillmar Import');
    });
    if (!written) throw new Error('Premiere 时间线写入事务失败。');
    var seconds = 0;
    try {
      seconds = (await clip.getOutPoint(ppro.Constants.MediaType.AUDIO)).seconds -
                (await clip.getInPoint(ppro.Constants.MediaType.AUDIO)).seconds;
    } catch (ignored) {}
    if (!(seconds > 0)) seconds = Number(request.duration_seconds) || 0;
    var end = position.add(ppro.TickTime.createWithSeconds(seconds));
    await sequence.setPlayerPosition(end);
    return {
      ok: true,
      message: '已导入 Premiere Pro 时间线。',
      project_name: project.name,
      sequence_name: sequence.name,
      start_ticks: String(position.ticks),
      end_ticks: String(end.ticks)
    };
  }

  async function carryOut(request) {
    var result;
    try {
      result = await importRequest(request);
    } catch (failure) {
      var message = (failure && failure.message) || 'Premiere companion 返回失败。';
      await bridge('POST', '/response', { request_id: request.request_id, ok: false, error: message });
      show(message, true);
      return;
    }
    var body = { request_id: request.request_id };
    for (var key in result) body[key] = result[key];
    await bridge('POST', '/response', body);
    show(result.message || '已导入 Premiere Pro 时间线。', false);
  }

  async function poll() {
    if (!enabled || polling) return;
    polling = true;
    try {
      if (Date.now() - lastPingAt >= PING_MS) await ping();
      var response = await bridge('GET', '/request');
      if (response.status !== 204) {
        if (!response.ok) throw new Error('Quillmar bridge HTTP ' + response.status);
        await carryOut(await response.json());
      }
    } catch (ignored) {
      show('未连接 Quillmar。请保持 Quillmar 桌面端运行。', true);
    }
    polling = false;
  }

  button.addEventListener('click', function () {
    enabled = !enabled;
    button.textContent = enabled ? '暂停连接' : '恢复连接';
    show(enabled ? '正在连接 Quillmar…' : '连接已暂停。', false);
    if (enabled) poll();
  });

  setInterval(poll, POLL_MS);
  poll();
})();
