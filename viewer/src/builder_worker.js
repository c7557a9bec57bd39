// The worker that builds the page's tube: it runs klyx's builder (the
// WebAssembly module the page carries) on the dots the page carries, off the
// page's own thread, and hands back the mesh as two arrays. A tree's job
// (job.tree) holds its nodes, parents and types instead of dots and groups. Messages out:
// {started} when it has the job, {progress: dots taken} while it builds, then {vertices, indices, floats,
// origin, bounds, times} or {error}. `bounds` holds what three.js would compute of the
// mesh for itself (its box's corners and the sphere's radius around the box's
// centre), found here so that the page's thread need not walk the vertices;
// `times` when the module was ready and the mesh built (ms since the page's
// time origin, the one performance.now() counts from).

function bytes_of_base64(text) {
  if (typeof Uint8Array.fromBase64 === 'function') return Uint8Array.fromBase64(text);
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; ++i) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

// The system calls the C library of the module may name. It reads no file,
// writes none and keeps no time that matters to the mesh: each says "not
// here", but the clock, which the progress pacing reads.
function system_calls(memory) {
  const ERRNO_BADF = 8;
  return {
    clock_time_get(id, precision, where) {
      const view = new DataView(memory().buffer);
      view.setBigUint64(where, BigInt(Math.round(performance.now() * 1e6)), true);
      return 0;
    },
    fd_close: () => ERRNO_BADF,
    fd_seek: () => ERRNO_BADF,
    fd_write: () => ERRNO_BADF,
  };
}

// The box around the positions, and the largest distance of a position from
// the box's centre, as three.js's computeBoundingBox and computeBoundingSphere
// find them.
function bounds_of(vertices, floats) {
  let x0 = Infinity, y0 = Infinity, z0 = Infinity, x1 = -Infinity, y1 = -Infinity, z1 = -Infinity;
  for (let i = 0; i < vertices.length; i += floats) {
    const x = vertices[i], y = vertices[i + 1], z = vertices[i + 2];
    if (x < x0) x0 = x;
    if (x > x1) x1 = x;
    if (y < y0) y0 = y;
    if (y > y1) y1 = y;
    if (z < z0) z0 = z;
    if (z > z1) z1 = z;
  }
  const cx = (x0 + x1) * 0.5, cy = (y0 + y1) * 0.5, cz = (z0 + z1) * 0.5;
  let furthest = 0;
  for (let i = 0; i < vertices.length; i += floats) {
    const dx = cx - vertices[i], dy = cy - vertices[i + 1], dz = cz - vertices[i + 2];
    furthest = Math.max(furthest, dx * dx + dy * dy + dz * dz);
  }
  return [x0, y0, z0, x1, y1, z1, Math.sqrt(furthest)];
}

async function build(job) {
  // The page's clock: its time origin is not the worker's.
  const now = () => performance.timeOrigin + performance.now() - job.time_origin;
  const times = {};
  let exports = null;
  const memory = () => exports.memory;
  const imports = {
    klyx: { progress: (taken) => postMessage({ progress: taken }) },
    wasi_snapshot_preview1: system_calls(memory),
  };
  const { instance } = await WebAssembly.instantiate(bytes_of_base64(job.builder), imports);
  exports = instance.exports;
  exports._initialize();
  times.module = now();

  // Each part into the module's memory, where the builder reads it.
  const place = (bytes) => {
    const at = exports.klyx_alloc(bytes.length);
    if (at === 0) throw new Error('the page has no room for its dots');
    new Uint8Array(exports.memory.buffer, at, bytes.length).set(bytes);
    return at;
  };
  // The dots (a tree's nodes) and a chain's colour values travel packed in
  // columns (see klyx_unpack); the module unpacks them into float32 rows.
  const unpack = (at, bytes, columns, rows) => {
    if (!columns || columns.length === 0) return at;
    const table = new Uint8Array(new Float64Array(columns.flat()).buffer);
    const floats = exports.klyx_unpack(at, bytes.length, place(table), columns.length, rows);
    if (floats === 0) throw new Error('the page\'s numbers are not what its facts say');
    return floats;
  };
  const dots = bytes_of_base64(job.dots);
  const shape = new Uint8Array(new Int32Array(job.shape).buffer);
  const dots_at = unpack(place(dots), dots, job.dot_columns, job.dots_count);
  const shape_at = place(shape);
  const origin = job.origin_of_dots || [0, 0, 0];
  if (job.tree) {
    // A tree: its nodes, each node's parent and, where the tube needs them, the types.
    const parents = bytes_of_base64(job.parents);
    const types = bytes_of_base64(job.types);
    const parents_at = place(parents);
    const types_at = place(types);
    if (exports.klyx_build_tree(dots_at, job.dots_count, parents_at, parents.length, types_at,
                                types.length, shape_at, job.vertices, job.triangles, ...origin)) {
      const text = new Uint8Array(exports.memory.buffer, exports.klyx_problem());
      throw new Error(new TextDecoder().decode(text.subarray(0, text.indexOf(0))));
    }
  } else {
    const groups = bytes_of_base64(job.groups);
    const values = bytes_of_base64(job.values);
    const colour_index = bytes_of_base64(job.colour_index);
    const groups_at = place(groups);
    const values_at = unpack(place(values), values, job.value_columns, job.dots_count);
    const colour_index_at = place(colour_index);
    const failed = exports.klyx_build(dots_at, job.dots_count, groups_at, groups.length / 4,
                                      values_at, colour_index_at, shape_at, job.vertices,
                                      job.triangles, ...origin);
    if (failed) throw new Error('the tube has more vertices than 32-bit indices name');
  }
  times.mesh = now();

  const floats = exports.klyx_vertex_floats();
  // Where the positions count from: the mesh's translation.
  const at = Array.from(new Float64Array(exports.memory.buffer, exports.klyx_origin(), 3));
  const vertex_count = exports.klyx_vertex_count();
  const triangle_count = exports.klyx_triangle_count();
  // Copies out of the module's memory, which the next call may move.
  const vertices = new Float32Array(exports.memory.buffer, exports.klyx_vertices(),
                                    vertex_count * floats).slice();
  const indices = new Uint32Array(exports.memory.buffer, exports.klyx_indices(),
                                  triangle_count * 3).slice();
  exports.klyx_release();
  const bounds = bounds_of(vertices, floats);
  postMessage({ vertices, indices, floats, origin: at, bounds, times },
              [vertices.buffer, indices.buffer]);
}

onmessage = (event) => {
  postMessage({ started: true });
  build(event.data).catch((error) =>
    postMessage({ error: error && error.message ? error.message : String(error) }));
};
