/*
 * Both functions go once around the three edges of each level-0 face and add up the integer steps
 * by which neighbouring field values differ; a sum that does not cancel marks a singular face. The
 * orientation pass comes first, since its map tells the position pass which faces to skip. Faces
 * are handled in parallel, and a spin lock guards only the insertion into the result map, whose
 * order by face index hides the order of arrival.
 */
#include "singularities.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <limits>
#include <stdexcept>

#include "field.h"

namespace InstantMeshes {

void compute_orientation_singularities(const MultiResolutionHierarchy& mRes, std::map<uint32_t, uint32_t>& sing,
                                       bool extrinsic, int rosy) {
  OrientationIndex index;
  switch (rosy) {
    case 2: index = extrinsic ? orientation_steps_extrinsic_2 : orientation_steps_intrinsic_2; break;
    case 4: index = extrinsic ? orientation_steps_extrinsic_4 : orientation_steps_intrinsic_4; break;
    case 6: index = extrinsic ? orientation_steps_extrinsic_6 : orientation_steps_intrinsic_6; break;
    default: throw std::runtime_error("Unknown rotational symmetry!");
  }
  // Cleared only after the symmetry has been accepted, so a throw leaves the caller's map as it
  // was.
  sing.clear();
  const MatrixXu& F = mRes.faces;
  const MatrixXf& N = mRes.normals[0];
  const MatrixXf& Q = mRes.orientations[0];
  ByteSpinLock mutex;
  tbb::parallel_for(tbb::blocked_range<uint32_t>(0u, static_cast<uint32_t>(F.cols()), GRAIN_SIZE),
                    [&](const tbb::blocked_range<uint32_t>& range) {
                      for (uint32_t f = range.begin(); f != range.end(); ++f) {
                        int sum = 0;
                        for (int k = 0; k < 3; ++k) {
                          uint32_t a = F(k, f), b = F((k + 1) % 3, f);
                          auto value = index(Q.col(a), N.col(a), Q.col(b), N.col(b));
                          sum += value.second - value.first;
                        }
                        // The C++ remainder takes the sign of the sum, so the next line shifts it
                        // into 0 to rosy - 1: with rosy 4, a sum of -1 becomes 3.
                        int r = sum % rosy;
                        if (r < 0) r += rosy;
                        // Only one step in either direction is recorded. With rosy 4 a remainder
                        // of 2 is left out, and with rosy 2 both tests are the same.
                        if (r == 1 || r == rosy - 1) {
                          LockGuard<ByteSpinLock> guard(mutex);
                          sing[f] = static_cast<uint32_t>(r);
                        }
                      }
                    });
}

void compute_position_singularities(const MultiResolutionHierarchy& mRes,
                                    const std::map<uint32_t, uint32_t>& orient_sing,
                                    std::map<uint32_t, Vector2i>& pos_sing, bool extrinsic, int rosy, int posy) {
  RotateSteps rotate;
  RotateCoords rotateCoords;
  PositionIndex index;
  switch (rosy) {
    case 2: rotate = rotate_steps_2; rotateCoords = rotate_coords_2; break;
    case 4: rotate = rotate_steps_4; rotateCoords = rotate_coords_4; break;
    case 6: rotate = rotate60; rotateCoords = rotate_coords_6; break;
    default: throw std::runtime_error("compute_position_singularities: unsupported!");
  }
  switch (posy) {
    case 3: index = extrinsic ? position_coords_extrinsic_3 : position_coords_intrinsic_3; break;
    case 4: index = extrinsic ? position_coords_extrinsic_4 : position_coords_intrinsic_4; break;
    default: throw std::runtime_error("compute_position_singularities: unsupported!");
  }
  pos_sing.clear();
  const MatrixXu& F = mRes.faces;
  const MatrixXf& V = mRes.vertices[0];
  const MatrixXf& N = mRes.normals[0];
  const MatrixXf& Q = mRes.orientations[0];
  const MatrixXf& O = mRes.positions[0];
  ByteSpinLock mutex;

  tbb::parallel_for(
      tbb::blocked_range<uint32_t>(0u, static_cast<uint32_t>(F.cols()), GRAIN_SIZE),
      [&](const tbb::blocked_range<uint32_t>& range) {
        for (uint32_t f = range.begin(); f != range.end(); ++f) {
          // A face whose directions do not close up has no consistent axes in which to add lattice
          // steps. Concurrent lookups are fine because the map is only read.
          if (orient_sing.count(f)) continue;
          Vector3f q[3], n[3], o[3], p[3];
          for (int m = 0; m < 3; ++m) {
            uint32_t i = F(m, f);
            q[m] = Q.col(i).normalized();
            n[m] = N.col(i);
            o[m] = O.col(i);
            p[m] = V.col(i);
          }
          // Tries all rosy cubed combinations, 64 for rosy 4, and keeps the one whose worst pair
          // of directions agrees best. The strict comparison below lets the first of equal scores
          // win, which keeps the choice repeatable.
          float best = -std::numeric_limits<float>::infinity();
          int choice[3] = {0, 0, 0};
          for (int j = 0; j < rosy; ++j) {
            Vector3f r0 = rotate(q[0], n[0], j);
            for (int k = 0; k < rosy; ++k) {
              Vector3f r1 = rotate(q[1], n[1], k);
              for (int l = 0; l < rosy; ++l) {
                Vector3f r2 = rotate(q[2], n[2], l);
                float score = std::min(std::min(r2.dot(r0), r2.dot(r1)), r1.dot(r0));
                if (score > best) {
                  best = score;
                  choice[0] = j;
                  choice[1] = k;
                  choice[2] = l;
                }
              }
            }
          }
          // From here on the three corners use matching axes. Without this, the integer
          // coordinates summed below would refer to different directions.
          for (int m = 0; m < 3; ++m) q[m] = rotate(q[m], n[m], choice[m]);
          Vector2i shift(0, 0);
          for (int m = 0; m < 3; ++m) {
            int mn = (m + 1) % 3;
            const float s = mRes.link_scale(0, F(m, f), F(mn, f));
            auto value = index(p[m], n[m], q[m], o[m], p[mn], n[mn], q[mn], o[mn], s, 1.0f / s, nullptr);
            // Each edge adds the difference between its two corners' integer coordinates; around a
            // regular face the three differences cancel to (0, 0).
            shift += value.first - value.second;
          }
          if (shift != Vector2i::Zero()) {
            LockGuard<ByteSpinLock> guard(mutex);
            // The shift was measured in the aligned axes, so it is turned by the first corner's
            // choice to express it in that corner's own stored direction.
            pos_sing[f] = rotateCoords(shift, choice[0]);
          }
        }
      });
}

}  // namespace InstantMeshes
