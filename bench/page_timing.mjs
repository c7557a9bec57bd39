// Loads a page in headless Chromium, driven over its debugging pipe, and
// prints what the page recorded of its own loading as one JSON line: when its
// script began (data-script-ms), when the built tube came back from the worker
// (data-built-ms, pages that build their tube), when its first frame was drawn
// (data-first-frame-ms), all in milliseconds since the page started loading;
// and the largest memory the tab's processes held while it loaded (the
// renderer, its worker among it; and the GPU process), sampled every 50 ms.
//
//   node bench/page_timing.mjs CHROMIUM PAGE PROFILE_DIR
import { spawn } from 'node:child_process';
import { readFileSync, readdirSync } from 'node:fs';

const [chromium, page, profile] = process.argv.slice(2);
const flags = ['--headless', '--use-angle=swiftshader', '--enable-unsafe-swiftshader',
  "--host-resolver-rules=MAP * ~NOTFOUND", '--disable-background-networking',
  '--disable-component-update', '--no-first-run', '--no-default-browser-check',
  '--window-size=1280,800', `--user-data-dir=${profile}`, '--remote-debugging-pipe'];
if (process.getuid && process.getuid() === 0) flags.push('--no-sandbox');
const browser = spawn(chromium, flags, { stdio: ['ignore', 'ignore', 'ignore', 'pipe', 'pipe'] });
const to_browser = browser.stdio[3];
const from_browser = browser.stdio[4];

let next_id = 0;
const waiting = new Map();
let pending = '';
from_browser.on('data', (chunk) => {
  pending += chunk.toString('utf8');
  let end;
  while ((end = pending.indexOf('\0')) >= 0) {
    const message = JSON.parse(pending.slice(0, end));
    pending = pending.slice(end + 1);
    if (message.id !== undefined && waiting.has(message.id)) {
      waiting.get(message.id)(message);
      waiting.delete(message.id);
    }
  }
});
function send(method, params = {}, sessionId = undefined) {
  const id = ++next_id;
  const message = { id, method, params };
  if (sessionId) message.sessionId = sessionId;
  to_browser.write(JSON.stringify(message) + '\0');
  return new Promise((resolve, reject) => waiting.set(id, (m) =>
    (m.error ? reject(new Error(method + ': ' + m.error.message)) : resolve(m.result))));
}

// The resident memory of the browser's processes, by kind, in bytes.
function memory_by_kind() {
  const children = new Map();
  const info = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const parent = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      const status = readFileSync(`/proc/${name}/status`, 'utf8');
      const rss = Number((/VmRSS:\s+(\d+)/.exec(status) || [0, 0])[1]) * 1024;
      const command = readFileSync(`/proc/${name}/cmdline`, 'utf8');
      const kind = (/--type=([a-z-]+)/.exec(command) || [0, 'browser'])[1];
      info.set(Number(name), { rss, kind });
      if (!children.has(parent)) children.set(parent, []);
      children.get(parent).push(Number(name));
    } catch { /* gone meanwhile */ }
  }
  const totals = {};
  const visit = (pid) => {
    const p = info.get(pid);
    if (p) totals[p.kind] = (totals[p.kind] || 0) + p.rss;
    for (const child of children.get(pid) || []) visit(child);
  };
  visit(browser.pid);
  return totals;
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
try {
  const { targetId } = await send('Target.createTarget', { url: 'about:blank' });
  const { sessionId } = await send('Target.attachToTarget', { targetId, flatten: true });
  const evaluate = async (expression) =>
    (await send('Runtime.evaluate', { expression, returnByValue: true }, sessionId)).result.value;
  await send('Page.navigate', { url: 'file://' + page }, sessionId);
  const peak = {};
  let status = '';
  const deadline = Date.now() + 180000;
  while (Date.now() < deadline) {
    for (const [kind, bytes] of Object.entries(memory_by_kind())) {
      peak[kind] = Math.max(peak[kind] || 0, bytes);
    }
    try {
      status = (await evaluate('document.documentElement.dataset.status || ""')) || '';
    } catch { status = ''; }
    if (status === 'ready' || status.startsWith('error')) break;
    await sleep(50);
  }
  const times = await evaluate('JSON.stringify(document.documentElement.dataset)');
  console.log(JSON.stringify({ status, times: JSON.parse(times), peak_bytes: peak }));
} finally {
  browser.kill('SIGKILL');
}
process.exit(0);
