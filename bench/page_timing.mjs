// Loads a page in headless Chromium, driven over its debugging pipe, and
// prints what the page recorded of its own loading as one JSON line: when its
// script began (data-script-ms), when the built tube came back from the worker
// (data-built-ms, pages that build their tube), when its first frame was drawn
// (data-first-frame-ms), all in milliseconds since the page started loading,
// with every other mark the page left on <html>; and the largest memory
// the tab's processes held while it loaded (the renderer, its worker among it;
// and the GPU process), sampled every 50 ms.
//
//   node bench/page_timing.mjs CHROMIUM PAGE PROFILE_DIR [--warm]
//
// A fresh browser each time, so its GPU process starts cold, as when a
// browser is started to open the page. With --warm the browser has first
// drawn a blank WebGL page in another tab, as a browser that is already
// running has: the page is then timed in a new tab.
import { readFileSync, readdirSync, writeFileSync, mkdirSync } from 'node:fs';
import { launch, wait_for_status } from '../tests/browser/chromium_pipe.mjs';

const [chromium, page_file, profile, mode] = process.argv.slice(2);
const flags = ['--headless', '--use-angle=swiftshader', '--enable-unsafe-swiftshader',
  "--host-resolver-rules=MAP * ~NOTFOUND", '--disable-background-networking',
  '--disable-component-update', '--no-first-run', '--no-default-browser-check',
  '--window-size=1280,800', `--user-data-dir=${profile}`];
if (process.getuid && process.getuid() === 0) flags.push('--no-sandbox');
const browser = launch(chromium, flags);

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

try {
  if (mode === '--warm') {
    mkdirSync(profile, { recursive: true });
    const blank = `${profile}/warm.html`;
    writeFileSync(blank, '<!DOCTYPE html><html><body><script>' +
      "const gl = document.createElement('canvas').getContext('webgl2');" +
      'gl.clear(gl.COLOR_BUFFER_BIT); gl.finish();' +
      "document.documentElement.dataset.status = 'ready';</script></body></html>");
    const warm = await browser.open_page();
    await warm.send('Page.navigate', { url: 'file://' + blank });
    await wait_for_status(warm, Date.now() + 60000);
  }
  const page = await browser.open_page();
  await page.send('Page.navigate', { url: 'file://' + page_file });
  const peak = {};
  const status = await wait_for_status(page, Date.now() + 180000, () => {
    for (const [kind, bytes] of Object.entries(memory_by_kind())) {
      peak[kind] = Math.max(peak[kind] || 0, bytes);
    }
  }, 50);
  const times = await page.evaluate('JSON.stringify(document.documentElement.dataset)');
  console.log(JSON.stringify({ status, times: JSON.parse(times), peak_bytes: peak }));
} finally {
  browser.close();
}
process.exit(0);
