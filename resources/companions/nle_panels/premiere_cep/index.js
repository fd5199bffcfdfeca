/* Quillmar Import for Premiere Pro (CEP): pings the program's loopback bridge, polls it
 * for import requests and places each file through the host script. */
(function () {
  'use strict';
  var TEXT = {
    scriptFailed: 'Premiere 脚本执行失败。',
    noResult: 'Premiere companion 没有返回结果。',
    failed: 'Premiere companion 返回失败。',
    badToken: 'Premiere 桥接令牌无效。请在 Quillmar 里重新安装 Premiere 集成。',
    waiting: '已连接，等待打开 Premiere Sequence。',
    imported: '已导入 Premiere Pro 时间线。'
  };

  function pingBody(info) {
    var count = Number(info.audio_track_count);
    return {
      project_name: info.project_name || '',
      sequence_name: info.sequence_name || '',
      project_path: info.project_path || '',
      audio_track_count: isFinite(count) && count > 0 ? Math.floor(count) : 0
    };
  }

  function importRequest(request, callHost) {
    var ticks = request.position_ticks ? String(request.position_ticks) : undefined;
    var duration = typeof request.duration_seconds === 'number' && isFinite(request.duration_seconds) ? request.duration_seconds : 0;
    var track = typeof request.track_index === 'number' && request.track_index > 0 ? Math.floor(request.track_index) : 0;
    return callHost('importAudioToSequence', [String(request.file), ticks, duration, track]);
  }

  window.QuillmarCepPanel({
    bridge: 'http://127.0.0.1:43965',
    tokenFile: '.quillmar/premiere_bridge/.session',
    keepLoaded: 'com.quillmar.premiere.import',
    text: TEXT,
    pingBody: pingBody,
    importRequest: importRequest
  });
})();
