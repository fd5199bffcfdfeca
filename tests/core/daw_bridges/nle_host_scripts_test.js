// The panels' host scripts (plain ExtendScript) under Node on a fake Premiere and a fake
// Audition object model: the Premiere placement order, its track texts, and Audition's
// rule for clip times in samples or in seconds, each as a table.
//   node nle_host_scripts_test.js <resources/companions/nle_panels>
'use strict';
const assert = require('assert');
const fs = require('fs');
const path = require('path');
const vm = require('vm');

const panels = process.argv[2];
let failures = 0;
function check(name, fn) {
  try {
    fn();
  } catch (e) {
    failures++;
    console.log('FAILED ' + name + ': ' + e.message);
  }
}

function load(file, globals) {
  const context = vm.createContext(globals);
  vm.runInContext(fs.readFileSync(path.join(panels, file), 'utf8'), context);
  return context;
}

// --- Premiere ---

// A track whose clips change only for the attempts `accepts` allows; every attempt logged.
function track(name, log, accepts, options = {}) {
  const clips = [];
  clips.numItems = 0;
  const add = (time) => {
    clips.push({ start: { ticks: String(time) }, end: { ticks: String(time) + '9' } });
    clips.numItems = clips.length;
  };
  const t = {
    name, id: name, clips,
    isLocked: () => !!options.locked,
    overwriteClip(item, time) { log.push(name + '.overwrite(' + typeof time + ')'); if (accepts(name, 'overwrite', time)) add(1); },
    insertClip(item, time) { log.push(name + '.insert(' + typeof time + ')'); if (accepts(name, 'insert', time)) add(1); },
  };
  for (let i = 0; i < (options.clips || 0); i++) add(0);
  return t;
}

function premiere(trackSpecs, accepts) {
  const log = [];
  const audio = trackSpecs.map((spec, i) => track('A' + (i + 1), log, accepts, spec));
  audio.numTracks = audio.length;
  const video = [track('V1', log, accepts)];
  video.numTracks = 1;
  const item = { name: 'hit', getMediaPath: () => '/s/hit.wav', refreshMedia() {},
    getInPoint: () => ({ seconds: 0 }), getOutPoint: () => ({ seconds: 2 }) };
  const sequence = {
    name: 'Seq', audioTracks: audio, videoTracks: video,
    getPlayerPosition: () => ({ seconds: 1, ticks: '254016000000' }),
    setPlayerPosition(t) { log.push('playhead ' + t); },
    insertClip(i, time, v, a) { log.push('seq.insert(' + v + ',' + a + ')'); if (accepts('seq', 'insert', a)) audio[a].clips.push({ start: { ticks: 'x' }, end: { ticks: 'y' } }), (audio[a].clips.numItems = audio[a].clips.length); },
    overwriteClip(i, time, v, a) { log.push('seq.overwrite(' + v + ',' + a + ')'); },
  };
  const project = { name: 'Proj', path: '/p.prproj', activeSequence: sequence, importFiles() {},
    rootItem: { findItemsMatchingMediaPath: () => [item], children: { numItems: 0 } } };
  const context = load('premiere_cep/host.jsx', {
    app: { project, setExtensionPersistent() {}, enableQE() { throw new Error('no QE'); } },
    File: class { constructor(p) { this.fsName = p; this.exists = true; } open() { return false; } },
    $: { sleep() {} },
    qe: {},
  });
  return { context, log };
}

const placementCases = [
  { name: 'requested track: overwrite in seconds first', tracks: [{}, {}], track: 2,
    accepts: (n, op, time) => n === 'A2' && op === 'overwrite', log: ['A2.overwrite(number)'] },
  { name: 'requested track: ticks text after both seconds attempts', tracks: [{}, {}], track: 1,
    accepts: (n, op, time) => n === 'A1' && typeof time === 'string' && op === 'insert',
    log: ['A1.overwrite(number)', 'A1.insert(number)', 'A1.overwrite(string)', 'A1.insert(string)'] },
  { name: 'automatic: unlocked first, then fewest clips', tracks: [{ clips: 2 }, { locked: true }, { clips: 1 }], track: 0,
    accepts: (n) => n === 'A3', log: ['A3.overwrite(number)'] },
  { name: 'automatic: sequence level from the last audio track', tracks: [{}, {}], track: 0,
    accepts: (n, op, a) => n === 'seq' && a === 0,
    prefix: 18, log: ['seq.insert(0,1)', 'seq.overwrite(0,1)', 'seq.insert(0,1)', 'seq.overwrite(0,1)', 'seq.insert(0,0)'] },
];
for (const c of placementCases) {
  check('premiere placement: ' + c.name, () => {
    const { context, log } = premiere(c.tracks, c.accepts);
    const answer = JSON.parse(context.importAudioToSequence('/s/hit.wav', undefined, 2, c.track));
    assert.strictEqual(answer.ok, true, answer.error);
    const attempts = log.filter((l) => !l.startsWith('playhead'));
    assert.deepStrictEqual(attempts.slice(c.prefix || 0), c.log);
    assert.strictEqual(answer.start_ticks, '254016000000');
    assert.strictEqual(answer.end_ticks, String(254016000000 * 3));
  });
}

const refusalCases = [
  { name: 'missing track', tracks: [{}], track: 2, error: 'Premiere 当前 Sequence 没有 A2 音频轨。' },
  { name: 'locked track', tracks: [{ locked: true }], track: 1, error: 'Premiere 音频轨 A1 已锁定。' },
  { name: 'nothing takes it', tracks: [{}], track: 1, error: '未能把音频写到 Premiere 音频轨 A1。' },
];
for (const c of refusalCases) {
  check('premiere refusal: ' + c.name, () => {
    const { context } = premiere(c.tracks, () => false);
    const answer = JSON.parse(context.importAudioToSequence('/s/hit.wav', '', 0, c.track));
    assert.strictEqual(answer.ok, false);
    assert.strictEqual(answer.error, c.error);
  });
}

check('premiere session info and the escaped answer', () => {
  const { context } = premiere([{}, {}], () => false);
  const info = JSON.parse(context.getSessionInfo());
  assert.deepStrictEqual(info, { ok: true, project_name: 'Proj', sequence_name: 'Seq', project_path: '/p.prproj',
    audio_track_count: 2 });
  assert.strictEqual(JSON.parse(context.quillmarJson(false, ['error', 'a"b\n\u2028'])).error, 'a"b\n\u2028');
});

// --- Audition ---

check('audition unit table', () => {
  const context = load('audition_cep/host.jsx', { app: {} });
  const rows = [
    // clip length, file samples, rate → unit
    [0, 0, 48000, 'samples'],
    [2, 96000, 48000, 'seconds'],
    [96000, 96000, 48000, 'samples'],
    [96004, 96000, 48000, 'samples'],
    [1.5, 960000, 48000, 'seconds'],
    [50000, 96000, 48000, 'samples'],
  ];
  for (const [length, samples, rate, unit] of rows) {
    assert.strictEqual(context.quillmarUnit(length, samples, rate), unit, JSON.stringify([length, samples, rate]));
  }
});

function audition(clipInSeconds, startSample) {
  const clips = [];
  const wave = { path: '/s/hit.wav', duration: 96000, sampleRate: 48000, channelCount: 2 };
  const trackObj = {
    type: 'clip', selected: false, channelCount: 2, clips,
    addClip() {
      const clip = { id: 7, selected: false };
      const scale = clipInSeconds ? 1 / 48000 : 1;
      clip.startTime = 0;
      clip.endTime = 96000 * scale;
      let start = 0;
      Object.defineProperty(clip, 'startTime', {
        get: () => start,
        set: (v) => { const length = clip.endTime - start; start = v; clip.endTime = v + length; },
      });
      clips.push(clip);
      return clip;
    },
  };
  const session = { displayName: 'Mix', path: '/S/Mix.sesx', sampleRate: 48000, playheadPosition: 4800,
    audioTracks: [trackObj], activate() {} };
  const context = load('audition_cep/host.jsx', {
    app: { activeDocument: session, documents: [session], openDocument: () => wave },
  });
  return { answer: JSON.parse(context.importAudioToSession('/s/hit.wav', startSample)), session };
}

const auditionCases = [
  { seconds: false, start: undefined, expect: ['4800', '100800'] },
  { seconds: false, start: 0, expect: ['0', '96000'] },
  { seconds: true, start: 48000, expect: ['48000', '144000'] },
];
for (const c of auditionCases) {
  check('audition placement ' + JSON.stringify(c), () => {
    const { answer, session } = audition(c.seconds, c.start);
    assert.strictEqual(answer.ok, true, answer.error);
    assert.deepStrictEqual([answer.start_ticks, answer.end_ticks], c.expect);
    assert.strictEqual(session.playheadPosition, Number(c.expect[1]));
    assert.strictEqual(answer.project_name, 'Mix');
  });
}

check('audition session info', () => {
  const { session } = audition(false, undefined);
  const context = load('audition_cep/host.jsx', { app: { activeDocument: session, documents: [session] } });
  assert.deepStrictEqual(JSON.parse(context.getSessionInfo()), { ok: true, project_name: 'Mix', sequence_name: 'Mix',
    project_path: '/S/Mix.sesx', audio_dir: '/S/Conformed Files' });
  const none = load('audition_cep/host.jsx', { app: { activeDocument: null, documents: [] } });
  assert.strictEqual(JSON.parse(none.importAudioToSession('/s/hit.wav')).error, 'Audition 当前没有打开多轨会话。');
});

if (failures) {
  console.log(failures + ' failed');
  process.exit(1);
}
console.log('all passed');
