// Runs one of the Premiere or Audition panel scripts under Node as its host would: a stub
// page, a stub CEP host (script evaluation answered by a JavaScript stand-in for
// host.jsx, the token read from the file) or a stub UXP host, against the real bridge.
// Time is virtual: the harness moves the clock and fires the page's timers itself, waiting
// for each poll's requests to settle, so the counts it reports do not depend on load.
//   node nle_panel_harness.js <config.json>
// config: panel ("premiere_cep", "audition_cep", "premiere_uxp"), script, csinterface and
// cep_panel (the CEP pages' shared script),
// port, home, run_ms, pause_at_ms (optional), sequence (optional), fail_import (optional),
// real_time (optional: the page's own timers and clock, the report on SIGTERM), end_ticks
// (optional: the "end_ticks" of each placed file in turn).
// Prints one JSON object: the host calls, the bridge calls (virtual time, method, path,
// status) and the status lines.
'use strict';
const fs = require('fs');
const vm = require('vm');

const config = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
const report = { host_calls: [], bridge_calls: [], statuses: [], persistent: [] };
let now = 1000000;
let timers = [];
let inFlight = 0;

function element(id) {
  const listeners = {};
  return {
    id, textContent: '', style: {},
    addEventListener(type, fn) { listeners[type] = fn; },
    click() { if (listeners.click) listeners.click(); },
  };
}
const elements = { status: element('status'), connect: element('connect') };
const document = { getElementById: (id) => elements[id] };
let lastStatus = '';
setInterval(() => {
  const text = elements.status.textContent + '|' + (elements.status.style.color || '');
  if (text !== lastStatus) { lastStatus = text; report.statuses.push(text); }
}, 1);

const realFetch = globalThis.fetch;
async function trackedFetch(url, init) {
  inFlight++;
  const at = now;
  try {
    const response = await realFetch(url, init);
    report.bridge_calls.push({ at, method: init.method, path: new URL(url).pathname, status: response.status });
    return response;
  } catch (e) {
    report.bridge_calls.push({ at, method: init.method, path: new URL(url).pathname, status: 0 });
    throw e;
  } finally {
    inFlight--;
  }
}

// The host script stand-in: what host.jsx answers, recorded.
function standIn() {
  const sequence = config.sequence === undefined ? 'Seq 1' : config.sequence;
  return {
    getSessionInfo() {
      report.host_calls.push({ name: 'getSessionInfo', args: [] });
      return JSON.stringify({ ok: true, project_name: 'Proj', sequence_name: sequence || '',
        project_path: '/Projects/Proj.prproj', audio_track_count: 2, audio_dir: '/Projects/Conformed Files' });
    },
    importAudioToSequence(...args) { return this.place('importAudioToSequence', args); },
    importAudioToSession(...args) { return this.place('importAudioToSession', args); },
    place(name, args) {
      report.host_calls.push({ name, args });
      if (config.fail_import) return JSON.stringify({ ok: false, error: config.fail_import });
      const ends = config.end_ticks || [];
      const end = ends.length ? ends[(report.placed = (report.placed || 0) + 1) - 1] : '508032000000';
      return JSON.stringify({ ok: true, message: 'placed', sequence_name: sequence, start_ticks: '0', end_ticks: end });
    },
  };
}

function cepHost() {
  const host = standIn();
  class File {
    constructor(path) { this.path = path; this.encoding = ''; }
    get exists() { return fs.existsSync(this.path); }
    open() { return true; }
    read() { report.host_calls.push({ name: 'readToken', args: [this.path] }); return fs.readFileSync(this.path, 'utf8'); }
    close() {}
  }
  const app = { setExtensionPersistent: (id, on) => report.persistent.push([id, on]) };
  const context = vm.createContext({ File, app, ...Object.fromEntries(['getSessionInfo', 'importAudioToSequence',
    'importAudioToSession'].map((n) => [n, host[n].bind(host)])) });
  return {
    getSystemPath: () => 'file://' + encodeURI(config.home + '/Library/Application Support'),
    evalScript(script, callback) {
      inFlight++;
      let answer;
      try { answer = vm.runInContext(script, context); } catch (e) { answer = 'EvalScript error.'; }
      setImmediate(() => {
        inFlight--;
        callback(answer === undefined ? '' : String(answer));
      });
    },
  };
}

function uxpModules() {
  const host = standIn();
  const sequence = { name: config.sequence === undefined ? 'Seq 1' : config.sequence };
  const project = {
    name: 'Proj', path: '/Projects/Proj.prproj',
    async getActiveSequence() { return sequence.name ? sequence : null; },
  };
  return {
    premierepro: { Project: { getActiveProject: async () => { host.getSessionInfo(); return project; } } },
    uxp: {
      host: { env: { HOME: config.home } },
      storage: { localFileSystem: { getEntryWithUrl: async (url) => ({
        read: async () => fs.readFileSync(url.replace(/^file:/, ''), 'utf8') }) } },
    },
  };
}

function loadPanel() {
  const port = String(config.port);
  const text = fs.readFileSync(config.script, 'utf8').replace(/http:\/\/127\.0\.0\.1:4396[56]/, 'http://127.0.0.1:' + port);
  const sandbox = {
    document, fetch: trackedFetch, console, JSON, Promise, URL,
    setInterval: (fn, ms) => { timers.push({ fn, ms, due: now + ms }); return timers.length; },
    Date: { now: () => now },
  };
  if (config.real_time) {
    sandbox.setInterval = setInterval;
    sandbox.Date = Date;
  }
  sandbox.window = sandbox;
  if (config.panel === 'premiere_uxp') {
    const modules = uxpModules();
    sandbox.require = (name) => modules[name];
  } else {
    sandbox.__adobe_cep__ = cepHost();
    vm.runInNewContext(fs.readFileSync(config.csinterface, 'utf8') + '\nthis.CSInterface = CSInterface; this.SystemPath = SystemPath;', sandbox);
    vm.runInNewContext(fs.readFileSync(config.cep_panel, 'utf8'), sandbox);
  }
  vm.runInNewContext(text, sandbox);
}

async function settle() {
  for (let i = 0; i < 400; i++) {
    await new Promise((r) => setTimeout(r, 2));
    if (inFlight === 0) {
      await new Promise((r) => setTimeout(r, 5));
      if (inFlight === 0) return;
    }
  }
}

async function main() {
  if (config.real_time) {
    loadPanel();
    const finish = () => {
      process.stdout.write(JSON.stringify(report) + '\n');
      process.exit(0);
    };
    process.on('SIGTERM', finish);
    setTimeout(finish, config.run_ms);
    return;
  }
  loadPanel();
  await settle();
  const end = now + config.run_ms;
  const pauseAt = config.pause_at_ms === undefined ? null : now + config.pause_at_ms;
  while (now < end) {
    const next = Math.min(...timers.map((t) => t.due));
    if (pauseAt !== null && pauseAt <= next && pauseAt > now - 1) {
      now = pauseAt;
      elements.connect.click();
      report.paused_at = now;
    }
    now = next;
    for (const t of timers) if (t.due <= now) { t.due += t.ms; t.fn(); }
    await settle();
  }
  report.start = end - config.run_ms;
  process.stdout.write(JSON.stringify(report) + '\n');
  process.exit(0);
}
main();
