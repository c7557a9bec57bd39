// Drives headless Chromium over its debugging pipe for the page tests: loads
// a page, waits until it says it is ready (data-status on <html>: "ready" or
// "error: ..."), then writes the document's markup to standard output, or a
// PNG screenshot of the window to a file. The page builds its tube in a
// worker after it has loaded, which a plain --dump-dom or --screenshot would
// not wait for. Chromium's own log goes to standard error.
//
//   node drive.mjs dom|screenshot URL PNG_OR_- CHROMIUM [CHROMIUM FLAGS...]
import { writeFileSync } from 'node:fs';
import { launch, wait_for_status } from './chromium_pipe.mjs';

const [mode, url, png, chromium, ...flags] = process.argv.slice(2);
const browser = launch(chromium, flags, 'inherit');

let code = 0;
try {
  const page = await browser.open_page();
  // The window's size as the page sees it, whatever the headless window keeps
  // for itself.
  const size = flags.map((f) => /^--window-size=(\d+),(\d+)$/.exec(f)).find(Boolean);
  if (size) {
    await page.send('Emulation.setDeviceMetricsOverride', {
      width: Number(size[1]), height: Number(size[2]), deviceScaleFactor: 1, mobile: false,
    });
  }
  await page.send('Page.navigate', { url });
  // A page that never tells how it went is dumped as it stands after 100 s,
  // and its test then fails on the status.
  await wait_for_status(page, Date.now() + 100000);
  if (mode === 'dom') {
    process.stdout.write(await page.evaluate('document.documentElement.outerHTML'));
  } else {
    const { data } = await page.send('Page.captureScreenshot', { format: 'png' });
    writeFileSync(png, Buffer.from(data, 'base64'));
  }
} catch (error) {
  console.error('drive.mjs: ' + error.message);
  code = 1;
} finally {
  browser.close();
}
process.exit(code);
