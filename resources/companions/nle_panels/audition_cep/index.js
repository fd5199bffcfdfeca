/* Quillmar Import for Audition (CEP): pings the program's loopback bridge, polls it for
 * import requests and places each file in the multitrack session through the host script. */
(function () {
  'use strict';
  var TEXT = {
    scriptFailed: 'Audition 脚本执行失败。',
    noResult: 'Audition companion 没有返回结果。',
    failed: 'Audition companion 返回失败。',
    badToken: 'Audition 桥接令牌无效。请在 Quillmar 里重新安装 Audition 集成。',
    waiting: '已连接，等待打开 Audition 多轨会话。',
    imported: '已导入 Adobe Audition 时间线。'
  };

  function pingBody(info) {
    return {
      project_name: info.project_name || '',
      sequence_name: info.sequence_name || '',
      project_path: info.project_path || '',
      audio_dir: info.audio_dir || ''
    };
  }

  function importRequest(request, callHost) {
    var start = typeof request.start_sample === 'number' && isFinite(request.start_sample) ? request.start_sample : undefined;
    return callHost('importAudioToSession', [String(request.file), start]);
  }

  window.QuillmarCepPanel({
    bridge: 'http://127.0.0.1:43966',
    tokenFile: '.quillmar/audition_bridge/.session',
    keepLoaded: null,
    text: TEXT,
    pingBody: pingBody,
    importRequest: importRequest
  });
})();
