// Headless Chromium driven over its debugging pipe (file descriptors 3 and 4,
// one JSON message each, ended by a NUL), for the page tests
// (tests/browser/drive.mjs) and the page's benchmark (bench/page_timing.mjs).
//
//   const chromium = launch(CHROMIUM, FLAGS, STDERR);   // 'ignore' or 'inherit'
//   const page = await chromium.open_page();           // a blank tab
//   await page.evaluate('1 + 1');  await page.send('Page.navigate', {url});
//   chromium.close();
import { spawn } from 'node:child_process';

export function launch(chromium, flags, stderr = 'ignore') {
  const browser = spawn(chromium, [...flags, '--remote-debugging-pipe'],
                        { stdio: ['ignore', 'ignore', stderr, 'pipe', 'pipe'] });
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
  // A browser that dies leaves every question unanswered: fail them.
  browser.on('exit', () => {
    for (const answer of waiting.values()) answer({ error: { message: 'the browser has gone' } });
    waiting.clear();
  });

  function send(method, params = {}, sessionId = undefined) {
    const id = ++next_id;
    const message = { id, method, params };
    if (sessionId) message.sessionId = sessionId;
    to_browser.write(JSON.stringify(message) + '\0');
    return new Promise((resolve, reject) => waiting.set(id, (m) =>
      (m.error ? reject(new Error(method + ': ' + m.error.message)) : resolve(m.result))));
  }

  async function open_page() {
    const { targetId } = await send('Target.createTarget', { url: 'about:blank' });
    const { sessionId } = await send('Target.attachToTarget', { targetId, flatten: true });
    return {
      send: (method, params = {}) => send(method, params, sessionId),
      close: () => send('Target.closeTarget', { targetId }),
      // The value of a script run in the page (returned by value).
      evaluate: async (expression) =>
        (await send('Runtime.evaluate', { expression, returnByValue: true, awaitPromise: true },
                    sessionId)).result.value,
    };
  }

  return { pid: browser.pid, send, open_page, close: () => browser.kill('SIGKILL') };
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Until the page says how it went (data-status on <html>: "ready" or
// "error: ..."), or `deadline` (a Date.now() time) passes; calls `each`
// between looks. Returns the status, '' when the page never told.
export async function wait_for_status(page, deadline, each = () => {}, interval = 25) {
  for (;;) {
    each();
    let status = '';
    try {
      status = (await page.evaluate('document.documentElement.dataset.status || ""')) || '';
    } catch { /* between documents */ }
    if (status === 'ready' || status.startsWith('error') || Date.now() > deadline) return status;
    await sleep(interval);
  }
}
