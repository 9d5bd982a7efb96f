# Vector records, matrices, outboxes, planar geometry and distance kernels.
set(LUMETRA_FOUNDATION_GEOMETRY_SOURCES
  Unit_GeometryFunctions.cpp
  Unit_GeometryFunctions2D.cpp
  Unit_Matrix.cpp
  Unit_MatrixRotation.cpp
  Unit_MatrixOutbox.cpp
  Unit_MatrixDistance.cpp
)
