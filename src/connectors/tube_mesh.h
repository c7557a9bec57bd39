// The tube as a closed triangle mesh, built as the walk goes: each dot's sphere
// and each connector's tangent cone, cut at every dot where the two cones meet,
// with the sphere's part outside both between them, so every vertex lies on the
// union's surface. Only the last few loops are kept, so memory stays flat with
// the chain.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "connectors/mesh_sink.h"
#include "dots/dot_pair.h"

namespace klyx {

/// How the tube is cut into triangles.
struct TubeOptions {
  /// Vertices around the tube (3 to 256).
  int sides = 16;
  /// false: open chain ends stay open, no cap (/t).
  bool caps = true;
  /// The chain is a ring (/c): where it comes back to its first dot with the
  /// first dot's radius, it closes into a tube without ends.
  bool closed = false;
  /// Every connector a cylinder of its first dot's radius (/c1), ending in its
  /// flat face where the next dot's radius differs.
  bool cylinders = false;
};

/// A dot's colour, 0 to 1 each, as the vertices carry it.
struct TubeColour {
  float r = 1.0f;
  float g = 1.0f;
  float b = 1.0f;
};

struct TubeVec {
  double x = 0.0;
  double y = 0.0;
  double z = 0.0;
};

// The vector arithmetic the mesh builder and the branch-point cut share.
namespace tube_vec {

inline TubeVec add(const TubeVec& a, const TubeVec& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline TubeVec sub(const TubeVec& a, const TubeVec& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline TubeVec times(const TubeVec& a, double s) { return {a.x * s, a.y * s, a.z * s}; }
inline double dot(const TubeVec& a, const TubeVec& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline TubeVec cross(const TubeVec& a, const TubeVec& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline double length(const TubeVec& a) { return std::sqrt(dot(a, a)); }
/// An angle brought into [0, 2 pi).
inline double wrap(double t) {
  constexpr double turn = 2 * 3.14159265358979323846;
  t = std::fmod(t, turn);
  return t < 0 ? t + turn : t;
}

}  // namespace tube_vec

/// A dot of the chain, radius taken by its size.
struct TubeNode {
  TubeVec p;
  double r = 0.0;
  TubeColour colour;
};

/// A connector of the chain: its axis, its taper and its ring frame (a, b, u
/// right-handed, b = u x a).
struct TubeLink {
  TubeVec u;
  double sin_a = 0.0, cos_a = 1.0;
  double end_r = 0.0;   // the tube's radius where it arrives
  double length = 0.0;  // from dot to dot
  TubeVec a, b;
};

/// One ring's vertices as handed to the sink, with their numbers; a ring of
/// radius 0 (a cone's point, a pole) is one vertex. A connector's ends are
/// closed loops of any length (where a joint cuts it), its rings around the
/// tube in order; a row across a joint's sphere is open, from one crossing of
/// the tangent circles to the other, with `key` its vertices' angles.
struct TubeRing {
  bool point = false;
  bool regular =
      true;  // `sides` vertices, vertex k at angle 2 pi k / sides of its connector's frame
  std::vector<MeshVertex> v;
  std::vector<std::uint32_t> id;
  std::vector<double> key;
};

/// The builder's state; use only through the functions below.
struct TubeBuilder {
  TubeOptions options;
  MeshSink* sink = nullptr;
  std::vector<double> cos_k, sin_k;  // cos and sin of 2 pi k / sides
  double step = 0.0;                 // the largest turn between two rings, 2 pi / sides
  double step_cos = 0.0;             // its cosine, a hair lower so exact steps pass

  std::uint64_t vertices = 0;
  std::uint64_t positions = 0;  // distinct points: a crease's two vertices share one
  std::uint64_t triangles = 0;
  std::uint64_t pieces = 0;
  bool overflow = false;  // more vertices than 32-bit numbers hold: the rest was dropped
  bool piece_open = false;

  // The chain so far: its last dot, and the connector that reached it (whose
  // end at that dot waits for the next connector or the chain's end).
  bool has_node = false;
  bool has_link = false;
  bool link_deferred = false;  // that connector is the ring's first: its start ring waits
  TubeNode last;
  TubeNode from;  // the dot `link` leaves
  // A dot the last one's sphere holds: it adds nothing, unless the chain goes
  // on from it (then the chain splits there).
  bool has_held = false;
  TubeNode held;
  // The last connector went into the sphere of `last`, which holds its end
  // dot `entry_from`: it ends where each side entered (`entry`, seen from
  // the sphere's centre), made once the chain goes on.
  bool entered = false;
  TubeNode entry_from;
  std::vector<TubeVec> entry;
  TubeLink link;
  TubeRing start;  // the start ring of `link`
  // How far `start` reaches along the connector's side past its first
  // tangent circle (a joint's cut), 0 where it is that circle or a cap.
  double start_reach = 0.0;

  // A ring (/c) keeps its first dot and connector until the end, where the
  // closing joint makes the first connector's start ring.
  bool first_chain = true;
  bool ring_open = false;
  bool ring_end_known = false;
  TubeNode ring_first;
  TubeLink ring_link;
  TubeRing ring_end;  // the first connector's end ring

  // A branch point's cut waits for its branches: each one's start loop, made
  // with the rest of the dot's joint, until the connection that begins it.
  struct PendingBranch {
    TubeNode from;
    TubeNode to;
    TubeLink link;
    TubeRing start;
    double reach = 0.0;  // how far along the connector's side the start loop reaches
  };
  std::vector<PendingBranch> pending;
  bool at_branch = false;  // the last dot is a cut branch point: its sphere is made

  // A joint whose cut is known but not made yet: it waits for the next joint,
  // whose cut may meet it on the connector between them (then that connector's
  // side is gone there and the cones on either side meet each other).
  struct HeldJoint {
    TubeNode at;    // the joint's dot
    TubeNode from;  // the dot the incoming connector leaves
    TubeLink in, out;
    TubeRing start;  // the incoming connector's start loop
    double start_reach = 0.0;
    TubeVec w;
    double turn = 0.0;
    int count = 1;
  };
  bool joint_held = false;
  HeldJoint held_joint;

  // Where the chain's dots lie closer than the chord's sag (a curve sampled
  // finer than the mesh can show), a joint's cut runs past its connectors into
  // the next dots' pieces. There each joint is one ring whose vertices lie where
  // their rays from the dot leave the union of the dots around it (`near`), all
  // rings about an axis that turns slowly enough for consecutive rings never to
  // cross (`fine_axis`). The chain's first start ring waits for the first joint
  // (`start_waits`), so that it knows the dots ahead too.
  std::vector<TubeNode> near;  // the chain's last few dots, the newest last
  bool near_whole = false;     // `near` holds every dot of the chain before its oldest
  std::vector<TubeLink> near_links;
  std::vector<MeshVertex> fine_hits;
  bool fine_axis_set = false;
  TubeVec fine_axis;
  double fine_height = 0.0;  // the sine of the rays' height above the ring's plane
  bool start_waits = false;
  TubeNode start_at;
  TubeLink start_link;
  std::uint64_t fine_rings = 0;      // rings put by their rays
  std::uint64_t fine_fallbacks = 0;  // fine joints whose rays could not be trusted: rings as before

  TubeRing scratch_a, scratch_b, scratch_c, row_a, row_b;
  std::vector<double> zip_keys[2];
  std::vector<TubeVec> band_from, band_to;  // a band of a sphere: directions from its centre
  std::vector<double> depths;               // a joint's cut at each angle of the incoming cone
  // A connector's two ends: angle about its axis, and how far along its side each reaches.
  std::vector<std::pair<double, double>> room_start, room_end;
};

/// Starts a mesh; `sink` must outlive the builder's use. Requires 3 <= sides <= 256.
void tube_begin(TubeBuilder& b, const TubeOptions& options, MeshSink& sink);
/// A dot's sphere: the dot the last connection reached (then it only takes its
/// colour), or the start of a new chain. Every vertex on a dot's sphere (its
/// joint, its rings, its cap) carries the dot's colour.
void tube_dot(TubeBuilder& b, const DotRecord& dot);
/// The connector from `from` (the chain's last dot, else a new chain starts
/// there) to `to`. A repeated position is skipped. Where one sphere holds the
/// other there is no cone: a held dot at either end of a chain adds nothing
/// to it; inside a chain the chain splits there into separate closed pieces.
void tube_connect(TubeBuilder& b, const DotRecord& from, const DotRecord& to);
/// A branch point: the chain's last dot `at` (reached by the last connection,
/// or a tree's root) is where the connections to each of `next` will begin.
/// The cones that meet there (the one that arrived and one to each of `next`)
/// are cut against each other and the sphere keeps its part outside all of
/// them; each branch's start then waits for its connection, and the piece
/// stays open until every one has come. Where the cut does not hold locally
/// (a cut past half a connector, a held dot), nothing is made here and
/// each branch starts a piece of its own, as without this call.
void tube_branch(TubeBuilder& b, const DotRecord& at, const DotRecord* next, std::size_t count);
/// The chain ends here (/m); the next dot or connection starts a new one. Not
/// for a group that the chain runs through.
void tube_group_break(TubeBuilder& b);
/// Ends the last chain (closing it into a ring under `closed`) and its piece.
void tube_finish(TubeBuilder& b);

// For surfaces made apart from the chain (spheres cut against each other):
// they go to the same sink, counted and numbered as the chain's.
/// Hands `v` on as the next vertex, opening a piece if none is; a new point,
/// or with `twin` one sharing `v.position` with a point handed on before.
/// Returns its number.
std::uint32_t tube_put_vertex(TubeBuilder& b, MeshVertex& v, bool twin);
/// Hands on a triangle of vertices handed on before.
void tube_put_triangle(TubeBuilder& b, std::uint32_t i, std::uint32_t j, std::uint32_t k,
                       const MeshVertex& vi, const MeshVertex& vj, const MeshVertex& vk);
/// Ends the open piece, if any. Requires no chain in the making.
void tube_end_piece(TubeBuilder& b);

}  // namespace klyx
