// Drives headless Chromium over its debugging pipe for the page tests: loads
// a page, waits until it says it is ready (data-status on <html>: "ready" or
// "error: ..."), then writes the document's markup to standard output, or a
// PNG screenshot of the window to a file. The page builds its tube in a
// worker after it has loaded, which a plain --dump-dom or --screenshot would
// not wait for. Chromium's own log goes to standard error.
//
//   node drive.mjs dom|screenshot URL PNG_OR_- CHROMIUM [CHROMIUM FLAGS...]
import { spawn } from 'node:child_process';
import { writeFileSync } from 'node:fs';

const [mode, url, png, chromium, ...flags] = process.argv.slice(2);
const browser = spawn(chromium, [...flags, '--remote-debugging-pipe'],
                      { stdio: ['ignore', 'ignore', 'inherit', 'pipe', 'pipe'] });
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
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

let code = 0;
try {
  const { targetId } = await send('Target.createTarget', { url: 'about:blank' });
  const { sessionId } = await send('Target.attachToTarget', { targetId, flatten: true });
  // The window's size as the page sees it, whatever the headless window keeps
  // for itself.
  const size = flags.map((f) => /^--window-size=(\d+),(\d+)$/.exec(f)).find(Boolean);
  if (size) {
    await send('Emulation.setDeviceMetricsOverride', {
      width: Number(size[1]), height: Number(size[2]), deviceScaleFactor: 1, mobile: false,
    }, sessionId);
  }
  const evaluate = async (expression) =>
    (await send('Runtime.evaluate', { expression, returnByValue: true }, sessionId)).result.value;
  await send('Page.navigate', { url }, sessionId);
  // Until the page says how it went; a page that never does is dumped as it
  // stands after 100 s, and its test then fails on the status.
  const deadline = Date.now() + 100000;
  for (;;) {
    let status = '';
    try {
      status = (await evaluate('document.documentElement.dataset.status || ""')) || '';
    } catch { /* between documents */ }
    if (status === 'ready' || status.startsWith('error') || Date.now() > deadline) break;
    await sleep(25);
  }
  if (mode === 'dom') {
    process.stdout.write(await evaluate('document.documentElement.outerHTML'));
  } else {
    const { data } = await send('Page.captureScreenshot', { format: 'png' }, sessionId);
    writeFileSync(png, Buffer.from(data, 'base64'));
  }
} catch (error) {
  console.error('drive.mjs: ' + error.message);
  code = 1;
} finally {
  browser.kill('SIGKILL');
}
process.exit(code);
