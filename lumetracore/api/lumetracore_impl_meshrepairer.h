// TLumetraCoreMeshRepairer: repairs mesh instances in place through the C
// interface. It holds no algorithm of its own: each operation is a fixed
// sequence of the mesh's editing and repair primitives and the repair
// services, reporting progress through the context's progress handler and
// asking the context's cancel callback.
// - SimpleRepair: consistent orientation (progress to 10), trivial holes (to
//   20), every other hole by the batch repair (to 95), multiple edges
//   separated three times, progress 100. A cancel point before and after each
//   step ends the call with 10; a cancellation noticed inside a service ends
//   it with 6 and the cancellation text. The mesh keeps the steps done.
//   Then faces back to back (two faces on the same nodes in opposite
//   orientations) are removed in pairs, repeats in one orientation kept
//   once, the borders this leaves glued, nodes where separate fans of faces
//   meet split per fan and unused records dropped. A result that is still
//   not a closed, consistently oriented 2-manifold without repeated faces
//   fails ("simple repair: the repaired mesh would be ...") and the mesh is
//   given back as it came.
// - StitchPass: one stitching of the mesh's open borders (progress 0, the
//   stitcher in the current range, progress 100).
// - DefaultRepair: four stitch passes (progress to 10, 20, 30, 40), hole
//   closing (to 80) and a wide stitch (to 90), each only while the mesh is
//   not OK; small shells removed and shells turned outward; two
//   degenerate-face passes, each followed by multiple-edge separation; node
//   sparsification; progress 100. The degenerate passes work on copies: the
//   instance takes their result only when both succeeded, so a failure or a
//   cancel leaves it with a valid mesh. The degenerate-face length (0.002)
//   and the sparsification lengths (0.003, 0.001) are scaled by
//   min(1, diagonal / 100) of the model (diagonal / 100 again beyond a
//   diagonal of 200), in the extended repair too. Both repair a model that
//   lies farther from the origin than it is long moved to a local origin (a
//   move every input coordinate makes exactly, there and back); the
//   extended repair shrinks a model of a diagonal beyond 100000 by a power
//   of two for its boolean engine, as the wrap does. The result is settled
//   as in the simple repair (faces back to back removed, nodes between
//   separate fans split per fan); a result that is still not sound fails
//   ("default repair: the repaired mesh would be ...") and the mesh is given
//   back as it came (in the extended repair too).
// - Boolean: an operand with border edges is refused ("boolean: mesh A is
//   not closed ..."), and so is one with a closed shell of negative volume
//   that no other shell of it encloses ("boolean: mesh A faces inward ...";
//   a shell facing inward inside another is a cavity and taken); copies of A and B refined to the grid's edge limit, B
//   inverted and weighted by the shell count for "sub", the exact boolean
//   (progress to 20, 70, 100; cancel asked by the multi-core steps and the
//   winding numbers), small shells removed, the result's faults resolved;
//   a new mesh instance only when CheckResultSoundness finds it sound on
//   its final coordinates (an empty result included). Far from the origin,
//   where single values are spaced wider than the grid unit, a first try
//   uses that spacing as the grid unit in a local frame on their lattice;
//   when it fails, a second try (without progress) uses the model's grid.
//   Where they are spaced narrower than the grid unit but at least a
//   sixteenth of it (new nodes rounded by up to half of that spacing), a
//   failed try on the model's grid is followed by one (without progress)
//   on the least power-of-two multiple of the spacing not below the grid
//   unit, in a local frame on its lattice; a failure still names the
//   model's grid try's faults.
//   When those fail and B is A up to a unit in the last place of each
//   corner coordinate (TB_SameSurfaceUpToRounding), the tries run again on
//   A with itself (without progress): the result is that of A with A.
//   The inputs never change.
// - Wrap: the outer wrap of a refined copy (single-core, no progress, no
//   cancel; a copy of a diagonal below 0.1 enlarged, one beyond 100000
//   shrunk by a power of two, so that the engine's grid unit follows it).
//   Where sheets of the wrap touch along an edge or at a node (self-crossing
//   input), each fan of faces there gets its own node at the same place.
//   The wrap replaces the mesh only when it is then a non-empty closed
//   surface without edges of more than two faces, repeated faces,
//   orientation conflicts, nodes where separate fans of faces meet, faces of
//   no area or faces that cross or touch beyond their shared nodes
//   (CheckResultSoundness; nodes at one position taken as one only after
//   such a split, else a fault), and that is no remnant of the input
//   (a box diagonal below half the input's or an area below a tenth of it:
//   the outside reached in through holes); otherwise the call fails ("wrap:
//   the wrapped surface would be ...") and the mesh is left as it was.
// Every mesh handed out or left in an instance holds no deleted record and
// no node or edge that no face uses (face records are carried along): a
// repair that fails and puts the mesh back says so when that dropped nodes
// ("...; the mesh is unchanged but for its N nodes on no face, which are
// dropped").
// - ExtendedRepair: the default repair's stitching and hole closing (to
//   35), small shells, outward shells, refinement in place, then the wrap
//   (multi-core, progress to 100, no cancel), two degenerate-face passes
//   and node sparsification. A failure leaves the refined mesh in place.
//   Those last passes move nodes without regard to the faces nearby: when
//   the settled result crosses itself (or is a remnant of the surface as
//   closed, as the wrap's rule says), the wrap of the surface as closed
//   (before the refinement) stands in; when that fails too, the call fails
//   ("extended repair: the repaired mesh would cross itself (N pairs of
//   faces) and the wrap standing in fails (...)") and the mesh is put back.
//   The judge is CheckResultSoundness with split nodes allowed: sheets that
//   the settling or the multiple-edge separation split apart on purpose (a
//   node or an edge of more than two faces, each fan its own nodes at the
//   same place) may touch there, as in the wrap, and nowhere else; faces of
//   no area are faults. A model repaired around a local origin is checked
//   once more where it is handed out (moved back, nodes are rounded again):
//   a fault there fails the call ("extended repair: the repaired mesh would
//   be ... where it is handed out") and the mesh is put back.
// - Hollow: a new mesh instance holding the shell calculation's offset
//   surface of a copy (progress to 50 and 100); mode "hollow" appends the
//   input, so the result holds the outer and the inverted inner surface.
//   There a closed, manifold input that crosses itself is replaced by its
//   wrap (a failing wrap fails the call: "hollow: the input crosses itself
//   ..."), and where the inner surface crosses the outer one (through a
//   part thinner than the raster sees) the result is the boolean difference
//   of the outer surface and the inner offset's solid. A hollowed part that
//   still crosses itself or has faces of no area fails ("hollow: the
//   hollowed part would be crossing itself ...", "... would be N faces of no
//   area ..."). The offsets (modes 1 to 3), rounded to single precision
//   where the part lies, get the boolean's clean-up of rounded results and
//   its final check (TB_ResolveResult, no input corners): a surface with
//   faults it cannot resolve fails ("hollow: the offset surface would be
//   unsound in single precision (...)"); a sound one comes out unchanged.
//   Every result is judged last by CheckResultSoundness on the coordinates
//   handed out (the hollowed part with split nodes allowed, as its input may
//   hold them; an offset without), so that faces of no area and nodes at one
//   position fail too.
// ShellThreshold (0.001) is the volume limit of small shells for the default
// and extended repairs and the boolean, times the cube of the model's length
// scale (as for the clean-up lengths); nothing changes it.
// Thread safety: one call at a time per repairer and per mesh.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "Unit_QGM_Mesh_Advanced.h"
#include "lumetracore_impl_base.h"
#include "lumetracore_impl_mesh.h"

class TLumetraCoreMeshRepairer : public TLumetraCoreBase, public ILumetraCoreMeshRepairer {
 public:
  using TLumetraCoreBase::TLumetraCoreBase;

  void SimpleRepair(TLumetraCoreMesh& mesh);
  void DefaultRepair(TLumetraCoreMesh& mesh);
  // Operation: "add", "sub" or "intersect" (checked by the caller).
  std::unique_ptr<TQGM_Mesh_Advanced> Boolean(TLumetraCoreMesh& a, TLumetraCoreMesh& b, const std::string& operation);
  // The same on two meshes of triangles (left as they were; node tags must
  // be the node indices).
  std::unique_ptr<TQGM_Mesh_Advanced> Boolean(TQGM_BasicMesh& a, TQGM_BasicMesh& b, const std::string& operation);
  void Wrap(TLumetraCoreMesh& mesh);
  void ExtendedRepair(TLumetraCoreMesh& mesh);
  void StitchPass(TQGM_Mesh_Advanced& mesh, float tolerance, bool orientationCheck);
  // The repaired copy of Mesh (which is left as it was); raises on failure.
  // Kept (may be nil) is set when the copy has Mesh's nodes, used edges and
  // faces unchanged, so that another pass would give the same copy again.
  std::unique_ptr<TQGM_Mesh_Advanced> RemoveDegenerateFacesPass(TQGM_Mesh_Advanced& mesh, float length,
                                                                bool* kept = nullptr);

  // Test seam: called at the start of every degenerate-face pass (a second
  // pass skipped as needless included).
  std::function<void()> DegeneratePassHook;

  const float ShellThreshold = 0.001f;

 private:
  // The grid a try of Boolean works on: the model's own; far from the
  // origin, where single precision values are spaced wider than the grid
  // unit, that spacing; or, where they are spaced at least a sixteenth of
  // the grid unit, the least power-of-two multiple of that spacing not
  // below it. The last two work in a local frame on a lattice of values the
  // result can hold. ModelGridCentred makes the result on the model's grid
  // in a frame centred on the model and, when it is sound there, moves it
  // out and cleans it up once more where the model lies; it returns null
  // where single values there are spaced finer than a sixteenth of the grid
  // unit (near the origin: the first try was that frame already).
  enum class EBooleanLattice { ModelGrid, FloatSpacing, FloatSpacingMultiple, ModelGridCentred };
  // How a try of Boolean went: whether it worked on a float lattice, and
  // whether its clean-up gave up at its limit of tries (faults all over).
  struct TBooleanTryReport {
    bool FarLattice = false;
    bool CleanUpLimit = false;
    bool CentredSound = false;  // ModelGridCentred: sound before it was moved out
  };
  // One try of Boolean on closed operands on Lattice. Where FloatSpacing
  // does not apply the try works on the model's grid; where
  // FloatSpacingMultiple does not, it returns null at once.
  std::unique_ptr<TQGM_Mesh_Advanced> BooleanTry(TQGM_BasicMesh& a, TQGM_BasicMesh& b, const std::string& operation,
                                                 EBooleanLattice lattice, TProgressHandler& progress,
                                                 TBooleanTryReport& report);
  // The tries of Boolean in order, raising the failure they end with;
  // CleanUpLimit is set when a clean-up gave up at its limit.
  std::unique_ptr<TQGM_Mesh_Advanced> BooleanTries(TQGM_BasicMesh& a, TQGM_BasicMesh& b, const std::string& operation,
                                                   bool& cleanUpLimit);
  // The last try of a boolean far from the origin refused with crossing or
  // flat faces: the result made in a frame centred on the model and, when
  // sound there, moved out and cleaned up where the model lies. Null when
  // that fails; then Cause says, where the centred result was sound, that
  // it could not be held in single precision where the model lies (its
  // place, size and the spacing of single values there), else stays empty.
  std::unique_ptr<TQGM_Mesh_Advanced> CentredTry(TQGM_BasicMesh& a, TQGM_BasicMesh& b, const std::string& operation,
                                                 std::string& cause);
  // Stitch passes, hole closing and a wide stitch while the mesh is not OK,
  // in sub-ranges ending at Ends, then small shells and outward shells; with
  // CancelPoints the default repair's cancel points between the steps;
  // Scale as for CleanDegenerateFaces (its cube for the shell volume).
  void CloseSurface(TQGM_Mesh_Advanced& m, const float (&ends)[6], bool cancelPoints, float scale);
  // Two degenerate-face passes on copies, each followed by multiple-edge
  // separation (the second is skipped when the first changed nothing: it
  // would rebuild the same mesh); Mesh is left as it was.
  // Scale: the factor of the fixed lengths for the model's size.
  std::unique_ptr<TQGM_Mesh_Advanced> CleanDegenerateFaces(TQGM_Mesh_Advanced& mesh, bool cancelPoints, float scale);
  // Node sparsification (0.003, tolerance 0.001, both times Scale) with node
  // tags as indices.
  void Sparsify(TQGM_Mesh_Advanced& mesh, float scale);
  // Raises the coded failure 10 when the context's cancel callback says so.
  void CancelPoint() const;
};
