/* Quillmar Import, Audition host side (ExtendScript, ES3). The panel calls
 * getSessionInfo() and importAudioToSession(); each answers with a JSON object text whose
 * first key is "ok" and whose other values are all strings. */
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

function quillmarJson(ok, pairs) {
  var out = '{"ok":' + (ok ? 'true' : 'false');
  for (var i = 0; i < pairs.length; i += 2) {
    if (pairs[i + 1] === undefined || pairs[i + 1] === null) continue;
    out += ',' + quillmarQuote(pairs[i]) + ':' + quillmarQuote(String(pairs[i + 1]));
  }
  return out + '}';
}

function quillmarError(e) {
  var message = (e && e.message) ? e.message : String(e);
  if (e && e.line) message += ' (line ' + e.line + ')';
  return message;
}

function quillmarIsSession(doc) {
  try {
    return !!doc && !!doc.audioTracks && doc.audioTracks.length > 0 && typeof doc.playheadPosition === 'number';
  } catch (ignored) {
    return false;
  }
}

// The active document when it is a multitrack session, else the first open one.
function quillmarSession() {
  if (quillmarIsSession(app.activeDocument)) return app.activeDocument;
  for (var i = 0; i < app.documents.length; i++) if (quillmarIsSession(app.documents[i])) return app.documents[i];
  return null;
}

function quillmarConformedFolder(session) {
  var path = String(session.path || '');
  if (!path) return '';
  var slash = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  return (slash >= 0 ? path.substring(0, slash) : '.') + '/Conformed Files';
}

function getSessionInfo() {
  try {
    var session = quillmarSession();
    if (!session) return quillmarJson(true, ['project_name', '', 'sequence_name', '', 'project_path', '', 'audio_dir', '']);
    return quillmarJson(true, ['project_name', session.displayName, 'sequence_name', session.displayName,
      'project_path', session.path, 'audio_dir', quillmarConformedFolder(session)]);
  } catch (e) {
    return quillmarJson(false, ['error', quillmarError(e)]);
  }
}

function quillmarRate(session) {
  if (session.sampleRate > 0) return session.sampleRate;
  if (session.audioFormat && session.audioFormat.sampleRate > 0) return session.audioFormat.sampleRate;
  return 0;
}

function quillmarOpenWave(filePath) {
  for (var i = 0; i < app.documents.length; i++) {
    if (String(app.documents[i].path) === String(filePath) && !quillmarIsSession(app.documents[i])) return app.documents[i];
  }
  try { return app.openDocument(filePath); } catch (ignored) { return null; }
}

function quillmarClipTrack(session) {
  var first = null;
  for (var i = 0; i < session.audioTracks.length; i++) {
    var track = session.audioTracks[i];
    if (track.type === 'bus' || track.type === 'master') continue;
    if (track.selected) return track;
    if (!first) first = track;
  }
  if (first) return first;
  try { return session.addTrack('stereo'); } catch (ignored) { return null; }
}

function quillmarAddClip(track, wave) {
  var before = track.clips.length;
  var clip = null;
  try { clip = track.addClip(wave); } catch (ignored) {}
  if (!clip && track.clips.length === before) {
    var channels = track.channelCount > 0 ? track.channelCount : (wave.channelCount > 0 ? wave.channelCount : 1);
    var routing = [];
    var sources = wave.channelCount > 0 ? wave.channelCount : 1;
    for (var c = 0; c < channels; c++) routing.push(Math.min(c, sources - 1));
    try { clip = track.addClip(wave, routing); } catch (ignored) {}
  }
  if (track.clips.length === before && !clip) return null;
  if (clip && clip.id !== undefined) {
    for (var i = 0; i < track.clips.length; i++) if (track.clips[i].id === clip.id) return track.clips[i];
  }
  return track.clips[track.clips.length - 1] || clip;
}

// Clip times may be in samples or in seconds: the unit is judged from the clip's length.
function quillmarUnit(clipLength, samples, rate) {
  if (samples === 0) return 'samples';
  var seconds = rate > 0 ? samples / rate : 0;
  if (Math.abs(clipLength - seconds) <= Math.max(0.05, seconds * 0.05) && clipLength < samples / 8 - 1) return 'seconds';
  if (Math.abs(clipLength - samples) <= Math.max(8, samples * 0.05)) return 'samples';
  if (clipLength > 0 && clipLength < Math.max(2, samples * 0.01)) return 'seconds';
  return 'samples';
}

function quillmarPlace(clip, startSample, samples, rate) {
  var unit = quillmarUnit(Number(clip.endTime) - Number(clip.startTime), samples, rate);
  var toUnit = function (u) { return u === 'seconds' ? startSample / rate : startSample; };
  var tolerance = function (u) { return u === 'seconds' ? 0.02 : 8; };
  clip.startTime = toUnit(unit);
  if (Math.abs(Number(clip.startTime) - toUnit(unit)) > tolerance(unit)) {
    var other = unit === 'seconds' ? 'samples' : 'seconds';
    clip.startTime = toUnit(other);
    if (Math.abs(Number(clip.startTime) - toUnit(other)) <= tolerance(other)) unit = other;
  }
  var scale = unit === 'seconds' ? rate : 1;
  var start = Math.round(Number(clip.startTime) * scale);
  var end = clip.endTime === undefined || clip.endTime === null ? NaN : Math.round(Number(clip.endTime) * scale);
  if (!(end > start)) end = start + samples;
  return { start: start, end: end, unit: unit };
}

function importAudioToSession(filePath, startSample) {
  try {
    var session = quillmarSession();
    if (!session) throw new Error('Audition 当前没有打开多轨会话。');
    var playhead = Math.max(0, Math.round(Number(session.playheadPosition) || 0));
    var rate = quillmarRate(session);
    var start = typeof startSample === 'number' && startSample >= 0 ? startSample : playhead;
    start = Math.max(0, Math.round(start));
    var wave = quillmarOpenWave(filePath);
    if (!wave) throw new Error('Audition 未能打开音频文件。');
    try { session.activate(); } catch (ignored) {}
    var track = quillmarClipTrack(session);
    if (!track) throw new Error('Audition 当前会话没有可用音轨。');
    track.selected = true;
    session.playheadPosition = start;
    var clip = quillmarAddClip(track, wave);
    if (!clip) throw new Error('Audition 未能把音频插入当前音轨。');
    var samples = Number(wave.duration) || 0;
    if (rate > 0 && wave.sampleRate > 0 && wave.sampleRate !== rate) samples = Math.round(samples * rate / wave.sampleRate);
    var placed = quillmarPlace(clip, start, samples, rate);
    if (placed.end > placed.start) session.playheadPosition = placed.end;
    for (var i = 0; i < track.clips.length; i++) track.clips[i].selected = track.clips[i] === clip;
    return quillmarJson(true, ['message', '已导入 Adobe Audition 时间线。', 'project_name', session.displayName,
      'sequence_name', session.displayName, 'start_ticks', placed.start, 'end_ticks', placed.end]);
  } catch (e) {
    return quillmarJson(false, ['error', quillmarError(e)]);
  }
}
