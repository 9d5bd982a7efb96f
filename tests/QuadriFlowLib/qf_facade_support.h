// Hands a test mesh to the QuadriFlow facade.
#pragma once

#include "Retopologizer.h"
#include "qf_test_mesh.h"

#include <gtest/gtest.h>

namespace qftest {

// Copies the vertices, then the triangles, into the facade, setting each count first because the
// setters refuse indices outside it; a failed ASSERT_TRUE returns from this helper only, so the
// calling test runs on.
inline void set_mesh(QuadriFlow::Retopologizer& r, const TriMesh& m) {
  ASSERT_TRUE(r.set_num_vertices(static_cast<int>(m.vertices.size())));
  for (size_t i = 0; i < m.vertices.size(); ++i)
    ASSERT_TRUE(r.set_vertex(static_cast<int>(i), m.vertices[i].x(), m.vertices[i].y(), m.vertices[i].z()));
  ASSERT_TRUE(r.set_num_faces(static_cast<int>(m.faces.size())));
  for (size_t f = 0; f < m.faces.size(); ++f)
    ASSERT_TRUE(r.set_face(static_cast<int>(f), m.faces[f][0], m.faces[f][1], m.faces[f][2]));
}

}  // namespace qftest
