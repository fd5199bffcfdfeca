/* Quillmar Import, Premiere Pro host side (ExtendScript, ES3). The panel calls
 * getSessionInfo() and importAudioToSequence(); each answers with a JSON object text
 * whose first key is "ok". */
var QUILLMAR_EXTENSION_ID = 'com.quillmar.premiere.import';
var QUILLMAR_TICKS_PER_SECOND = 254016000000;

function quillmarQuote(text) {
  var s = String(text);
  var out = '"';
  for (var i = 0; i < s.length; i++) {
    var c = s.charAt(i);
    var code = s.charCodeAt(i);
    if (c === '"' || c === '\\') out += '\\' + c;
    else if (code < 0x20 || code === 0x2028 || code === 0x2029) {
      var hex = code.toString(16);
      while (hex.length < 4) hex = '0' + hex;
      out += '\\u' + hex;
    } else out += c;
  }
  return out + '"';
}

// Finite numbers as numbers, everything else as strings; missing values left out.
function quillmarJson(ok, pairs) {
  var out = '{"ok":' + (ok ? 'true' : 'false');
  for (var i = 0; i < pairs.length; i += 2) {
    var value = pairs[i + 1];
    if (value === undefined || value === null) continue;
    var text = typeof value === 'number' && isFinite(value) ? String(value) : quillmarQuote(value);
    out += ',' + quillmarQuote(pairs[i]) + ':' + text;
  }
  return out + '}';
}

function quillmarError(e) {
  var message = (e && e.message) ? e.message : String(e);
  if (e && e.line) message += ' (line ' + e.line + ')';
  return message;
}

function quillmarLog(line) {
  try {
    var file = new File('~/Library/Logs/QuillmarPremiere.log');
    file.encoding = 'UTF-8';
    if (file.open('a')) {
      file.writeln(new Date().toString() + ' ' + line);
      file.close();
    }
  } catch (ignored) {}
}

function persistCompanion() {
  try {
    app.setExtensionPersistent(QUILLMAR_EXTENSION_ID, 1);
  } catch (ignored) {}
}

function getSessionInfo() {
  persistCompanion();
  try {
    var project = app.project;
    var sequence = project ? project.activeSequence : null;
    return quillmarJson(true, ['project_name', project ? project.name : '', 'sequence_name', sequence ? sequence.name : '',
      'project_path', project ? project.path : '', 'audio_track_count', sequence ? sequence.audioTracks.numTracks : 0]);
  } catch (e) {
    return quillmarJson(false, ['error', quillmarError(e)]);
  }
}

function quillmarNormalise(path) {
  return String(path || '').replace(/\\/g, '/').toLowerCase();
}

function quillmarFindInBin(bin, wanted) {
  if (!bin || !bin.children) return null;
  for (var i = 0; i < bin.children.numItems; i++) {
    var child = bin.children[i];
    if (!child) continue;
    var media = '';
    try { media = child.getMediaPath(); } catch (ignored) {}
    if (media && quillmarNormalise(media) === wanted) return child;
    if (child.children && child.children.numItems > 0) {
      var found = quillmarFindInBin(child, wanted);
      if (found) return found;
    }
  }
  return null;
}

function quillmarFindItem(project, filePath) {
  var forms = [new File(filePath).fsName, filePath];
  for (var i = 0; i < forms.length; i++) {
    try {
      var matches = project.rootItem.findItemsMatchingMediaPath(forms[i], 1);
      if (matches && matches.length > 0) return matches[0];
    } catch (ignored) {}
  }
  return quillmarFindInBin(project.rootItem, quillmarNormalise(filePath));
}

function quillmarWaitForItem(item) {
  for (var round = 0; round < 25; round++) {
    var ready = false;
    try {
      item.refreshMedia();
      ready = !!item.getMediaPath();
      var qeItem = qe.project.getItemByMediaPath ? qe.project.getItemByMediaPath(item.getMediaPath()) : null;
      if (qeItem && (qeItem.isIndexing() || qeItem.isAudioConforming() || qeItem.isPending())) ready = false;
    } catch (ignored) {}
    if (ready) return;
    $.sleep(120);
  }
}

// Start and end ticks of every clip of every audio track, in order.
function quillmarSnapshot(sequence) {
  var parts = [];
  for (var t = 0; t < sequence.audioTracks.numTracks; t++) {
    var track = sequence.audioTracks[t];
    var clips = [];
    for (var c = 0; c < track.clips.numItems; c++) clips.push(track.clips[c].start.ticks + '-' + track.clips[c].end.ticks);
    parts.push(clips.join(','));
  }
  return parts.join('|');
}

function quillmarAttempt(sequence, action) {
  var before = quillmarSnapshot(sequence);
  try { action(); } catch (ignored) {}
  return quillmarSnapshot(sequence) !== before;
}

// Audio tracks up to the reported count plus two, each once (by name and id).
function quillmarAudioTracks(sequence) {
  var tracks = [];
  var seen = {};
  var limit = sequence.audioTracks.numTracks + 2;
  for (var i = 0; i < limit; i++) {
    var track = sequence.audioTracks[i];
    if (!track) continue;
    var key = String(track.name) + '#' + String(track.id);
    if (seen[key]) continue;
    seen[key] = true;
    tracks.push({ track: track, index: i });
  }
  return tracks;
}

function quillmarTimeForms(time) {
  return [time.seconds, String(time.ticks), time];
}

function quillmarOnTrack(sequence, track, item, time) {
  var forms = quillmarTimeForms(time);
  for (var f = 0; f < forms.length; f++) {
    if (quillmarAttempt(sequence, function () { track.overwriteClip(item, forms[f]); })) return true;
    if (quillmarAttempt(sequence, function () { track.insertClip(item, forms[f]); })) return true;
  }
  return false;
}

function quillmarSequenceLevel(sequence, item, time, audioIndex) {
  var lastVideo = Math.max(0, sequence.videoTracks.numTracks - 1);
  var videos = [0, lastVideo];
  for (var v = 0; v < videos.length; v++) {
    if (quillmarAttempt(sequence, function () { sequence.insertClip(item, time, videos[v], audioIndex); })) return true;
    if (quillmarAttempt(sequence, function () { sequence.overwriteClip(item, String(time.seconds), videos[v], audioIndex); })) return true;
  }
  return false;
}

function quillmarThroughQE(sequence, item, time, audioIndex) {
  try {
    app.enableQE();
  } catch (e) {
    quillmarLog('enableQE failed: ' + quillmarError(e));
    return false;
  }
  var qeSequence = null;
  try {
    qeSequence = qe.project.getActiveSequence();
    sequence.setPlayerPosition(String(time.ticks));
  } catch (ignored) {}
  if (!qeSequence) return false;
  var qeItem = null;
  try { qeItem = qe.project.getItemByMediaPath ? qe.project.getItemByMediaPath(item.getMediaPath()) : null; } catch (ignored) {}
  var timecode = '';
  try { timecode = qeSequence.CTI.timecode; } catch (ignored) {}
  var qeTrack = null;
  try { qeTrack = qeSequence.getAudioTrackAt(audioIndex); } catch (ignored) {}
  if (qeTrack && qeItem) {
    if (quillmarAttempt(sequence, function () { qeTrack.overwrite(qeItem, timecode); })) return true;
    if (quillmarAttempt(sequence, function () { qeTrack.insert(qeItem, timecode); })) return true;
  }
  return false;
}

function quillmarAutomate(sequence, item, time, audioIndex) {
  return quillmarAttempt(sequence, function () { app.project.activeSequence.automateToSequence([item], 0, audioIndex, audioIndex); });
}

function quillmarPlaceOnTrack(sequence, item, time, trackIndex) {
  var n = trackIndex;
  var track = n <= sequence.audioTracks.numTracks ? sequence.audioTracks[n - 1] : null;
  if (!track) throw new Error('Premiere 当前 Sequence 没有 A' + n + ' 音频轨。');
  if (track.isLocked()) throw new Error('Premiere 音频轨 A' + n + ' 已锁定。');
  if (quillmarOnTrack(sequence, track, item, time)) return;
  if (quillmarSequenceLevel(sequence, item, time, n - 1)) return;
  if (quillmarThroughQE(sequence, item, time, n - 1)) return;
  if (quillmarAutomate(sequence, item, time, n - 1)) return;
  throw new Error('未能把音频写到 Premiere 音频轨 A' + n + '。');
}

function quillmarPlaceAnywhere(sequence, item, time) {
  var tracks = quillmarAudioTracks(sequence);
  tracks.sort(function (a, b) {
    var lockedA = a.track.isLocked() ? 1 : 0;
    var lockedB = b.track.isLocked() ? 1 : 0;
    if (lockedA !== lockedB) return lockedA - lockedB;
    if (a.track.clips.numItems !== b.track.clips.numItems) return a.track.clips.numItems - b.track.clips.numItems;
    return a.index - b.index;
  });
  for (var i = 0; i < tracks.length; i++) if (quillmarOnTrack(sequence, tracks[i].track, item, time)) return;
  for (var v = 0; v < sequence.videoTracks.numTracks; v++) if (quillmarOnTrack(sequence, sequence.videoTracks[v], item, time)) return;
  for (var a = sequence.audioTracks.numTracks - 1; a >= 0; a--) if (quillmarSequenceLevel(sequence, item, time, a)) return;
  for (var q = sequence.audioTracks.numTracks - 1; q >= 0; q--) {
    if (!sequence.audioTracks[q].isLocked() && quillmarThroughQE(sequence, item, time, q)) return;
  }
  for (var m = sequence.audioTracks.numTracks - 1; m >= 0; m--) if (quillmarAutomate(sequence, item, time, m)) return;
  throw new Error('Premiere 已导入项目，但未能把音频放到时间线。请确认 Sequence 音频轨未锁定，并查看 A2 等空轨。');
}

function quillmarItemSeconds(item) {
  var calls = [[], [1], [2]];
  for (var i = 0; i < calls.length; i++) {
    try {
      var seconds = item.getOutPoint.apply(item, calls[i]).seconds - item.getInPoint.apply(item, calls[i]).seconds;
      if (seconds > 0 && seconds < 86400) return seconds;
    } catch (ignored) {}
  }
  return 0;
}

function importAudioToSequence(filePath, positionTicks, durationSeconds, trackIndex) {
  persistCompanion();
  try {
    var project = app.project;
    if (!project) throw new Error('Premiere 当前没有打开工程。');
    var sequence = project.activeSequence;
    if (!sequence) throw new Error('Premiere 当前没有活动 Sequence。');
    if (!new File(filePath).exists) throw new Error('Premiere 找不到要导入的音频文件。');
    quillmarLog('importFiles ' + filePath);
    project.importFiles([filePath], true, project.rootItem, false);
    var item = quillmarFindItem(project, filePath);
    if (!item) throw new Error('Premiere 已导入文件，但未能定位对应 ProjectItem。');
    quillmarWaitForItem(item);
    var time = sequence.getPlayerPosition();
    if (positionTicks !== undefined && positionTicks !== null && String(positionTicks) !== '') time.ticks = String(positionTicks);
    var track = typeof trackIndex === 'number' && trackIndex > 0 ? Math.floor(trackIndex) : 0;
    quillmarLog('placing ' + item.name + ' at seconds=' + time.seconds + ' track=' + (track || 'auto') + ' snapshot=' + quillmarSnapshot(sequence));
    if (track > 0) quillmarPlaceOnTrack(sequence, item, time, track);
    else quillmarPlaceAnywhere(sequence, item, time);
    var startTicks = Number(time.ticks);
    var duration = quillmarItemSeconds(item);
    if (!(duration > 0)) duration = durationSeconds > 0 ? durationSeconds : 0;
    var endTicks = Math.round(startTicks + duration * QUILLMAR_TICKS_PER_SECOND);
    if (duration > 0) sequence.setPlayerPosition(String(endTicks));
    quillmarLog('placed ok start=' + startTicks + ' end=' + endTicks);
    return quillmarJson(true, ['message', '已导入 Premiere Pro 时间线。', 'project_name', project.name,
      'sequence_name', sequence.name, 'start_ticks', String(startTicks), 'end_ticks', String(endTicks)]);
  } catch (e) {
    quillmarLog('import failed: ' + quillmarError(e));
    return quillmarJson(false, ['error', quillmarError(e)]);
  }
}

persistCompanion();
