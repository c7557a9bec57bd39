// The viewer inside the page that klyx --html writes. The page holds the
// tube as a glb (base64 text in the element #klyx-glb) and a few facts about
// it (JSON in #klyx-facts); everything runs from file:// with no network.
//
// The fragment #view=z-ortho fixes the view for comparison with a ray-traced
// picture: an orthographic camera looking down the file's z axis, x to the
// right and y up, caption hidden, no antialiasing. It frames the object's box,
// or the rectangle that &frame=XMIN,XMAX,YMIN,YMAX names (widened to the
// window's proportions); <html> records the rectangle shown in data-frame.
//
// When the first frame has been drawn, <html> gets data-status="ready" (or
// "error: ..."); data-first-frame-ms says when that was, in milliseconds since
// the page started loading, and data-resources how many outside resources the
// page fetched (it should fetch none).

import {
  AmbientLight,
  Box3,
  Color,
  DirectionalLight,
  MeshStandardMaterial,
  OrthographicCamera,
  PerspectiveCamera,
  Scene,
  Sphere,
  Vector3,
  WebGLRenderer,
} from 'three';
import { OrbitControls } from 'three/examples/jsm/controls/OrbitControls.js';
import { GLTFLoader } from 'three/examples/jsm/loaders/GLTFLoader.js';

const BACKGROUND = 0xf2f1ec;
const DEFAULT_COLOUR = 0x8e6b23;
// Where the camera starts, as a direction away from the object's centre:
// a little above and to the right of the front.
const START_DIRECTION = new Vector3(0.3, 0.45, 1.0).normalize();

// The first view of klyx's --view [azimuth, elevation] in degrees, as its
// scenes take it: the azimuth from the front (+z) towards +x, the elevation
// above the xz plane. Straight down or up, the picture's up is the way the
// elevation rises, as in the scenes; else the object's y.
function start_view(facts) {
  const view = facts.view;
  if (!Array.isArray(view) || view.length !== 2 || !view.every(Number.isFinite)) {
    return { direction: START_DIRECTION, up: new Vector3(0, 1, 0) };
  }
  const a = (Math.PI / 180) * view[0];
  const e = (Math.PI / 180) * view[1];
  const direction = new Vector3(Math.cos(e) * Math.sin(a), Math.sin(e), Math.cos(e) * Math.cos(a));
  const up = Math.abs(Math.cos(e)) < 1e-9
    ? new Vector3(-Math.sin(e) * Math.sin(a), Math.cos(e), -Math.sin(e) * Math.cos(a))
    : new Vector3(0, 1, 0);
  return { direction, up };
}
const FIELD_OF_VIEW = 40; // degrees, vertical

const root = document.documentElement;

function set_status(status) {
  root.dataset.status = status;
}

function fail(message) {
  console.error('klyx viewer: ' + message);
  set_status('error: ' + message);
  const caption = document.getElementById('caption');
  if (caption) {
    caption.textContent = message;
    caption.hidden = false;
  }
}

function read_fragment(key) {
  const match = new RegExp('(?:^#|&)' + key + '=([^&]*)').exec(window.location.hash);
  return match ? decodeURIComponent(match[1]) : '';
}

// The rectangle of &frame=, or null when it is missing or not four numbers
// that make a rectangle.
function read_frame() {
  const values = read_fragment('frame').split(',').map(Number);
  if (values.length !== 4 || !values.every(Number.isFinite)) return null;
  const [x0, x1, y0, y1] = values;
  return x1 > x0 && y1 > y0 ? { x0, x1, y0, y1 } : null;
}

function read_facts() {
  const element = document.getElementById('klyx-facts');
  return element ? JSON.parse(element.textContent) : {};
}

// The glb's bytes from the base64 text of #klyx-glb.
function read_glb() {
  const element = document.getElementById('klyx-glb');
  if (!element) throw new Error('the page holds no mesh');
  const text = element.textContent.replace(/\s+/g, '');
  if (typeof Uint8Array.fromBase64 === 'function') return Uint8Array.fromBase64(text).buffer;
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; ++i) bytes[i] = binary.charCodeAt(i);
  return bytes.buffer;
}

function parse_glb(buffer) {
  return new Promise((resolve, reject) => {
    new GLTFLoader().parse(buffer, '', resolve, reject);
  });
}

function caption_text(facts) {
  const parts = [];
  if (facts.name) parts.push(String(facts.name));
  const count = (n, one, many) => n.toLocaleString('en') + ' ' + (n === 1 ? one : many);
  if (Number.isFinite(facts.dots)) {
    let dots = count(facts.dots, 'dot', 'dots');
    // Under --smooth the file's dots come first, then all that were drawn.
    if (Number.isFinite(facts.drawn) && facts.smooth > 0) {
      dots += ` (${facts.drawn.toLocaleString('en')} with --smooth ${facts.smooth})`;
    }
    parts.push(dots);
  }
  if (Number.isFinite(facts.triangles)) parts.push(count(facts.triangles, 'triangle', 'triangles'));
  return parts.join(' \u00b7 ');
}

// A mesh format's default material is fully metallic, which shows black
// without an environment to reflect: keep the vertex colours, or else a
// material's own colour, and shade it as a dull plastic. A mesh with neither
// gets the scene files' texture colour, a warm gold.
function use_plain_materials(object) {
  object.traverse((node) => {
    if (!node.isMesh) return;
    const old = node.material;
    const hasColours = Boolean(node.geometry.getAttribute('color'));
    let colour = new Color(0xffffff);
    if (!hasColours) {
      const own = old && old.color && old.color.getHex() !== 0xffffff;
      colour = own ? old.color.clone() : new Color(DEFAULT_COLOUR);
    }
    node.material = new MeshStandardMaterial({
      color: colour,
      vertexColors: hasColours,
      metalness: 0.0,
      roughness: 0.55,
      flatShading: !node.geometry.getAttribute('normal'),
    });
    if (old) old.dispose();
  });
}

function add_lights(scene, camera) {
  scene.add(new AmbientLight(0xffffff, 0.35));
  // A key light from over the viewer's right shoulder and a weaker fill from
  // the lower left, both fixed to the camera so the lit side turns with it.
  const key = new DirectionalLight(0xffffff, 2.2);
  key.position.set(1.0, 1.2, 1.5);
  const fill = new DirectionalLight(0xffffff, 0.8);
  fill.position.set(-1.2, -0.6, 0.8);
  camera.add(key, fill);
  scene.add(camera);
}

async function start() {
  const view = read_fragment('view');
  const ortho = view === 'z-ortho';
  const facts = read_facts();
  const caption = document.getElementById('caption');
  if (caption) {
    caption.textContent = caption_text(facts);
    caption.hidden = ortho;
  }
  if (facts.name) document.title = facts.name + ' \u2014 klyx';

  const gltf = await parse_glb(read_glb());
  const object = gltf.scene;
  use_plain_materials(object);

  const scene = new Scene();
  scene.background = new Color(BACKGROUND);
  scene.add(object);

  const renderer = new WebGLRenderer({ antialias: !ortho, preserveDrawingBuffer: ortho });
  renderer.setPixelRatio(ortho ? 1 : window.devicePixelRatio);
  renderer.setSize(window.innerWidth, window.innerHeight);
  document.body.appendChild(renderer.domElement);

  // A run with no dots has no mesh: the page shows its caption over an
  // empty view, framed on the unit cube.
  const box = new Box3().setFromObject(object);
  if (box.isEmpty()) box.set(new Vector3(-1, -1, -1), new Vector3(1, 1, 1));
  const centre = box.getCenter(new Vector3());
  const size = box.getSize(new Vector3());
  const radius = Math.max(box.getBoundingSphere(new Sphere()).radius, 1e-9);

  const window_aspect = () => window.innerWidth / Math.max(window.innerHeight, 1);
  let camera;
  let fit_camera;
  if (ortho) {
    // The object's box, 5 % larger, unless the fragment names a rectangle.
    const frame = read_frame() || {
      x0: centre.x - 0.525 * size.x, x1: centre.x + 0.525 * size.x,
      y0: centre.y - 0.525 * size.y, y1: centre.y + 0.525 * size.y,
    };
    camera = new OrthographicCamera(-1, 1, 1, -1, radius * 0.5, size.z + radius * 2);
    const mid_x = (frame.x0 + frame.x1) / 2;
    const mid_y = (frame.y0 + frame.y1) / 2;
    camera.position.set(mid_x, mid_y, box.max.z + radius);
    camera.lookAt(mid_x, mid_y, box.max.z);
    fit_camera = () => {
      // The rectangle, widened on one side to the window's proportions.
      const half_height = Math.max((frame.y1 - frame.y0) / 2,
                                   (frame.x1 - frame.x0) / 2 / window_aspect(), 1e-30);
      const half_width = half_height * window_aspect();
      Object.assign(camera, { left: -half_width, right: half_width,
                              top: half_height, bottom: -half_height });
      camera.updateProjectionMatrix();
      root.dataset.frame = [mid_x - half_width, mid_x + half_width,
                            mid_y - half_height, mid_y + half_height].join(',');
    };
  } else {
    camera = new PerspectiveCamera(FIELD_OF_VIEW, window_aspect(), radius / 1000, radius * 1000);
    // Far enough that the sphere around the box fits the narrower side.
    const half_angle = (Math.PI / 180) * FIELD_OF_VIEW / 2;
    const fit = Math.min(Math.tan(half_angle), Math.tan(half_angle) * window_aspect());
    const distance = 1.02 * radius / Math.sin(Math.atan(fit));
    const first = start_view(facts);
    camera.position.copy(centre).addScaledVector(first.direction, distance);
    camera.up.copy(first.up);
    camera.lookAt(centre);
    fit_camera = () => {
      camera.aspect = window_aspect();
      camera.updateProjectionMatrix();
    };
  }
  fit_camera();
  add_lights(scene, camera);

  const draw = () => renderer.render(scene, camera);
  if (!ortho) {
    const controls = new OrbitControls(camera, renderer.domElement);
    controls.target.copy(centre);
    controls.minDistance = radius * 0.05;
    controls.maxDistance = radius * 100;
    controls.update();
    controls.addEventListener('change', draw);
  }
  window.addEventListener('resize', () => {
    fit_camera();
    renderer.setSize(window.innerWidth, window.innerHeight);
    draw();
  });
  draw();
  // Reading one pixel back waits until the frame is really drawn.
  const gl = renderer.getContext();
  gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, new Uint8Array(4));
  root.dataset.firstFrameMs = performance.now().toFixed(1);
  root.dataset.resources = String(performance.getEntriesByType('resource').length);
  set_status('ready');
}

start().catch((error) => fail(error && error.message ? error.message : String(error)));
