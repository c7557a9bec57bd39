// The worker that builds the page's tube: it runs klyx's builder (the
// WebAssembly module the page carries) on the dots the page carries, off the
// page's own thread, and hands back the mesh as two arrays. Messages out:
// {progress: dots taken} while it builds, then {vertices, indices, floats} or
// {error}.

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

async function build(job) {
  let exports = null;
  const memory = () => exports.memory;
  const imports = {
    klyx: { progress: (taken) => postMessage({ progress: taken }) },
    wasi_snapshot_preview1: system_calls(memory),
  };
  const { instance } = await WebAssembly.instantiate(bytes_of_base64(job.builder), imports);
  exports = instance.exports;
  exports._initialize();

  // Each part into the module's memory, where the builder reads it.
  const place = (bytes) => {
    const at = exports.klyx_alloc(bytes.length);
    if (at === 0) throw new Error('the page has no room for its dots');
    new Uint8Array(exports.memory.buffer, at, bytes.length).set(bytes);
    return at;
  };
  const dots = bytes_of_base64(job.dots);
  const groups = bytes_of_base64(job.groups);
  const values = bytes_of_base64(job.values);
  const shape = new Uint8Array(new Int32Array(job.shape).buffer);
  const dots_at = place(dots);
  const groups_at = place(groups);
  const values_at = place(values);
  const shape_at = place(shape);
  const failed = exports.klyx_build(dots_at, dots.length / 16, groups_at, groups.length / 4,
                                    values_at, shape_at, job.vertices, job.triangles);
  if (failed) throw new Error('the tube has more vertices than 32-bit indices name');

  const floats = exports.klyx_vertex_floats();
  const vertex_count = exports.klyx_vertex_count();
  const triangle_count = exports.klyx_triangle_count();
  // Copies out of the module's memory, which the next call may move.
  const vertices = new Float32Array(exports.memory.buffer, exports.klyx_vertices(),
                                    vertex_count * floats).slice();
  const indices = new Uint32Array(exports.memory.buffer, exports.klyx_indices(),
                                  triangle_count * 3).slice();
  exports.klyx_release();
  postMessage({ vertices, indices, floats }, [vertices.buffer, indices.buffer]);
}

onmessage = (event) => {
  build(event.data).catch((error) =>
    postMessage({ error: error && error.message ? error.message : String(error) }));
};
