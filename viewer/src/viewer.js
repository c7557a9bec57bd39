// The viewer inside the page that klyx --html writes. The page holds the
// dots (base64 text in #klyx-dots, packed in columns as facts.build.dot_columns
// say, with the group starts in #klyx-groups and the colour values in
// #klyx-values, packed as facts.build.value_columns say, or there a table of
// the colours and in #klyx-colour-index each dot's number in it), the facts and the
// options that shape the tube (JSON in #klyx-facts) and klyx's own builder,
// compiled to WebAssembly (base64 in #klyx-builder), which a worker runs to
// build the tube while a bar shows how far it is. A tree's page (facts.build.tree)
// holds its nodes in #klyx-dots, each node's parent in #klyx-parents and, where
// the tube depends on them, the types in #klyx-types. A page may instead hold a
// finished mesh as a glb (base64 in #klyx-glb). Everything runs from file://
// with no network.
//
// The fragment key readback (#readback, or &readback) puts the built mesh
// into the document for checking: base64 of its float32 vertex array, a
// space, and base64 of its uint32 index array, in #klyx-readback, whose
// data-origin holds where the positions count from (x,y,z).
//
// Dots far from 0 for their size count from an origin (facts.build.origin),
// as the glb's mesh then does, and the mesh's positions from the origin the
// builder chose; the tube is moved there.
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
// page fetched (it should fetch none). data-script-ms says when the script
// began (the page's text read), data-context-ms when WebGL was ready,
// data-module-ms and data-mesh-ms when the worker had the builder ready and
// had built the tube, data-built-ms when the tube came back from the worker.
//
// The worker builds while this thread makes the WebGL context and compiles
// the tube's shaders, which take longest on a CPU-only WebGL.

import {
  AmbientLight,
  Box3,
  BufferAttribute,
  BufferGeometry,
  Color,
  DirectionalLight,
  Group,
  InterleavedBuffer,
  InterleavedBufferAttribute,
  Mesh,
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
import builder_worker from './builder_worker.js';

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
  const match = new RegExp('(?:^#|&)' + key + '(?:=([^&]*))?(?:&|$)').exec(window.location.hash);
  return match ? decodeURIComponent(match[1] || '') : null;
}

// The rectangle of &frame=, or null when it is missing or not four numbers
// that make a rectangle.
function read_frame() {
  const values = (read_fragment('frame') || '').split(',').map(Number);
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

function text_of(id) {
  const element = document.getElementById(id);
  if (!element) throw new Error('the page holds no ' + id.replace('klyx-', ''));
  return element.textContent.replace(/\s+/g, '');
}

// A thin bar along the top of the window while the tube is built.
function show_progress() {
  const bar = document.createElement('div');
  bar.style.cssText = 'position:fixed;left:0;top:0;height:4px;width:0;background:#8e6b23;' +
    'transition:width 0.1s linear';
  document.body.appendChild(bar);
  return {
    set: (fraction) => { bar.style.width = (100 * Math.min(1, fraction)).toFixed(1) + '%'; },
    remove: () => bar.remove(),
  };
}

// Builds the tube from the page's dots in a worker running klyx's builder:
// `built` resolves to its vertex array (`floats` numbers a vertex: position,
// normal, and the colour under --color), its index array and its bounds;
// `started` when the worker runs, which needs this thread free until then.
function build_tube(facts) {
  const build = facts.build;
  const tree = Boolean(build.tree);
  const job = {
    builder: text_of('klyx-builder'),
    dots: text_of('klyx-dots'),
    tree,
    groups: tree ? '' : text_of('klyx-groups'),
    values: tree ? '' : text_of('klyx-values'),
    colour_index: build.index_bytes ? text_of('klyx-colour-index') : '',
    parents: tree ? text_of('klyx-parents') : '',
    types: document.getElementById('klyx-types') ? text_of('klyx-types') : '',
    shape: [build.sides, build.smooth, build.close, build.multiple, build.spheres,
            build.connectors, build.cylinders, build.colour, build.map, build.origin ? 1 : 0,
            build.index_bytes || 0],
    origin_of_dots: build.origin,
    dots_count: build.dots,
    dot_columns: build.dot_columns,
    value_columns: build.value_columns,
    vertices: facts.vertices,
    triangles: facts.triangles,
    time_origin: performance.timeOrigin,
  };
  const progress = show_progress();
  const url = URL.createObjectURL(new Blob([builder_worker], { type: 'text/javascript' }));
  const worker = new Worker(url);
  const done = () => {
    worker.terminate();
    URL.revokeObjectURL(url);
    progress.remove();
  };
  let started;
  const running = new Promise((resolve) => { started = resolve; });
  const built = new Promise((resolve, reject) => {
    worker.onmessage = (event) => {
      const m = event.data;
      if (m.started) {
        started();
        return;
      }
      if (m.progress !== undefined) {
        progress.set(m.progress / Math.max(build.dots, 1));
        return;
      }
      done();
      if (m.error) {
        reject(new Error(m.error));
        return;
      }
      root.dataset.moduleMs = m.times.module.toFixed(1);
      root.dataset.meshMs = m.times.mesh.toFixed(1);
      // klyx counted the same mesh when it wrote the page.
      const vertices = m.vertices.length / m.floats;
      const triangles = m.indices.length / 3;
      if (vertices !== facts.vertices || triangles !== facts.triangles) {
        reject(new Error('the builder made ' + vertices + ' vertices and ' + triangles +
                         ' triangles, not the ' + facts.vertices + ' and ' + facts.triangles +
                         ' klyx counted'));
        return;
      }
      resolve(m);
    };
    worker.onerror = (event) => {
      done();
      started();
      reject(new Error('the builder failed: ' + (event.message || 'no reason given')));
    };
    worker.postMessage(job);
  });
  return { started: running, built };
}

// The material of klyx's tube, and of a mesh format's mesh without a
// material of its own: the scene files' texture colour, a warm gold, shaded
// as a dull plastic; or the vertex colours.
function plain_material(colour, vertex_colours, flat) {
  return new MeshStandardMaterial({
    color: vertex_colours ? new Color(0xffffff) : colour,
    vertexColors: vertex_colours,
    metalness: 0.0,
    roughness: 0.55,
    flatShading: flat,
  });
}

// The tube's geometry: interleaved vertices (`floats` a vertex: position,
// normal and, with 9, colour), 32-bit indices. With `bounds`, the box and
// sphere three.js would otherwise find by walking the vertices.
function tube_geometry(vertices, indices, floats, bounds) {
  const geometry = new BufferGeometry();
  const buffer = new InterleavedBuffer(vertices, floats);
  geometry.setAttribute('position', new InterleavedBufferAttribute(buffer, 3, 0));
  geometry.setAttribute('normal', new InterleavedBufferAttribute(buffer, 3, 3));
  if (floats === 9) geometry.setAttribute('color', new InterleavedBufferAttribute(buffer, 3, 6));
  geometry.setIndex(new BufferAttribute(indices, 1));
  if (bounds && vertices.length > 0) {
    const [x0, y0, z0, x1, y1, z1, radius] = bounds;
    geometry.boundingBox = new Box3(new Vector3(x0, y0, z0), new Vector3(x1, y1, z1));
    geometry.boundingSphere = new Sphere(geometry.boundingBox.getCenter(new Vector3()), radius);
  }
  return geometry;
}

function base64_of(array) {
  const bytes = new Uint8Array(array.buffer, array.byteOffset, array.byteLength);
  let binary = '';
  for (let i = 0; i < bytes.length; i += 0x8000) {
    binary += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
  }
  return btoa(binary);
}

function put_readback(mesh) {
  const element = document.createElement('script');
  element.type = 'text/plain';
  element.id = 'klyx-readback';
  element.textContent = base64_of(mesh.vertices) + ' ' + base64_of(mesh.indices);
  element.dataset.origin = mesh.origin.join(',');
  document.body.appendChild(element);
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
// gets the scene files' texture colour.
function use_plain_materials(object) {
  object.traverse((node) => {
    if (!node.isMesh) return;
    const old = node.material;
    const hasColours = Boolean(node.geometry.getAttribute('color'));
    const own = old && old.color && old.color.getHex() !== 0xffffff;
    node.material = plain_material(own ? old.color.clone() : new Color(DEFAULT_COLOUR), hasColours,
                                   !node.geometry.getAttribute('normal'));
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
  root.dataset.scriptMs = performance.now().toFixed(1);
  const view = read_fragment('view');
  const ortho = view === 'z-ortho';
  const facts = read_facts();
  const caption = document.getElementById('caption');
  if (caption) {
    caption.textContent = caption_text(facts);
    caption.hidden = ortho;
  }
  if (facts.name) document.title = facts.name + ' \u2014 klyx';

  // The tube is built in the worker meanwhile: making the context holds this
  // thread, so the worker must be running first.
  const dots = Boolean(document.getElementById('klyx-dots'));
  const building = dots ? build_tube(facts) : null;
  if (building) await building.started;

  const renderer = new WebGLRenderer({ antialias: !ortho, preserveDrawingBuffer: ortho });
  renderer.setPixelRatio(ortho ? 1 : window.devicePixelRatio);
  renderer.setSize(window.innerWidth, window.innerHeight);
  document.body.appendChild(renderer.domElement);
  root.dataset.contextMs = performance.now().toFixed(1);

  const scene = new Scene();
  scene.background = new Color(BACKGROUND);
  const camera = ortho ? new OrthographicCamera() : new PerspectiveCamera(FIELD_OF_VIEW);
  add_lights(scene, camera);

  let object;
  if (dots) {
    // The tube's shaders, compiled on a stand-in of one triangle with the
    // tube's attributes while the worker builds.
    const floats = facts.build.colour ? 9 : 6;
    const tube = new Mesh(tube_geometry(new Float32Array(3 * floats), new Uint32Array([0, 1, 2]),
                                        floats, null),
                          plain_material(new Color(DEFAULT_COLOUR), floats === 9, false));
    scene.add(tube);
    renderer.compile(scene, camera);
    scene.remove(tube);
    const mesh = await building.built;
    root.dataset.builtMs = performance.now().toFixed(1);
    if (read_fragment('readback') !== null) put_readback(mesh);
    tube.geometry.dispose();
    tube.geometry = tube_geometry(mesh.vertices, mesh.indices, mesh.floats, mesh.bounds);
    // Positions count from the origin, as a glb's do from its translation.
    tube.position.set(...mesh.origin);
    object = new Group();
    if (mesh.indices.length > 0) object.add(tube);
  } else {
    object = (await parse_glb(read_glb())).scene;
    use_plain_materials(object);
  }
  scene.add(object);

  // A run with no dots has no mesh: the page shows its caption over an
  // empty view, framed on the unit cube.
  const box = new Box3().setFromObject(object);
  if (box.isEmpty()) box.set(new Vector3(-1, -1, -1), new Vector3(1, 1, 1));
  const centre = box.getCenter(new Vector3());
  const size = box.getSize(new Vector3());
  const radius = Math.max(box.getBoundingSphere(new Sphere()).radius, 1e-9);

  const window_aspect = () => window.innerWidth / Math.max(window.innerHeight, 1);
  let fit_camera;
  if (ortho) {
    // The object's box, 5 % larger, unless the fragment names a rectangle.
    const frame = read_frame() || {
      x0: centre.x - 0.525 * size.x, x1: centre.x + 0.525 * size.x,
      y0: centre.y - 0.525 * size.y, y1: centre.y + 0.525 * size.y,
    };
    camera.near = radius * 0.5;
    camera.far = size.z + radius * 2;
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
    camera.near = radius / 1000;
    camera.far = radius * 1000;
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
  // Waits until the frame is really drawn. (Reading a pixel back would too,
  // but a busy GPU then logs a stall to the console.)
  renderer.getContext().finish();
  root.dataset.firstFrameMs = performance.now().toFixed(1);
  root.dataset.resources = String(performance.getEntriesByType('resource').length);
  set_status('ready');
}

start().catch((error) => fail(error && error.message ? error.message : String(error)));
