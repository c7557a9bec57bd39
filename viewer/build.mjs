// Bundles the viewer, three.js and the two addons it uses into one script
// that klyx embeds in every page it writes. Usage: node build.mjs [OUTPUT]
// (default dist/viewer.js). three.js's licence leads the script, so every
// page carries it.
import { build, transform } from 'esbuild';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const output = process.argv[2] ?? join(here, 'dist', 'viewer.js');

// The worker's script goes into the bundle as text, minified: the page
// starts the worker from it.
const worker_as_text = {
  name: 'worker-as-text',
  setup(b) {
    b.onLoad({ filter: /builder_worker\.js$/ }, async (args) => {
      const source = readFileSync(args.path, 'utf8');
      const { code } = await transform(source, { minify: true, target: 'es2020', charset: 'ascii' });
      return { contents: code, loader: 'text' };
    });
  },
};

const result = await build({
  plugins: [worker_as_text],
  entryPoints: [join(here, 'src', 'viewer.js')],
  bundle: true,
  minify: true,
  format: 'iife',
  target: 'es2020',
  charset: 'ascii',
  legalComments: 'none',
  write: false,
  logLevel: 'warning',
});
const script = result.outputFiles[0].text;

// The page holds the script inside a <script> element, which ends at the
// first "</script" whatever the script means by it.
if (/<\/script/i.test(script)) throw new Error('the bundle holds "</script"; it cannot be inlined');

const three = JSON.parse(readFileSync(join(here, 'node_modules', 'three', 'package.json'), 'utf8'));
const licence = readFileSync(join(here, 'node_modules', 'three', 'LICENSE'), 'utf8').trim();
if (licence.includes('*/')) throw new Error("three.js's licence text would end its comment");
const banner = `/*! three.js ${three.version}, https://threejs.org/\n${licence}\n*/\n`;

mkdirSync(dirname(output), { recursive: true });
writeFileSync(output, banner + script);
console.log(`${output}: ${(banner.length + script.length).toLocaleString('en')} bytes`);
