/* A plain C99 client of the mesh library (only lumetracore.h and
 * liblumetracore.so): a result is sound or the call fails. Non-finite
 * transform arguments and measures, files cut or damaged on load, nodes no
 * face uses, and the documented texts of the header.
 * Usage: lumetracore_mesh_soundness_client <scratch folder> <sample folder>
 * Exits 0 when every check holds and prints each failing check otherwise. */
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "lumetracore.h"

#include "c_check.h"

/* Each test drives the library through its C interface with void pointers as instances, and
   compares return codes, last texts and geometry with what it expects. The first test runs after
   main has made the context, and a failed check prints its place and adds to one failure counter
   without stopping the run. Tests that need files write them into the scratch folder through
   WriteBytes or an exporter and load them back through an importer. A test releases what it
   created, and main releases the context last and turns the counter into the exit code. */
#define CHECK_CODE(call, code)                                                             \
  do {                                                                                     \
    const int32_t got_ = (call);                                                           \
    if (got_ != (code)) {                                                                  \
      fprintf(stderr, "%s:%d: %s gave %d, expected %d\n", __FILE__, __LINE__, #call, got_, \
              (int)(code));                                                                \
      ++failures;                                                                          \
    }                                                                                      \
  } while (0)

/* Set by main before the first test and released after the last one; the factory calls in the
   tests take it as their parent instance. */
static void* gContext = NULL;
/* Scratch folder: PathOf puts it before each file name the tests write or read back. It stays the
   current folder when no argument is given. */
static const char* gFolder = ".";
/* Folder of the sample models, which are only read; WrittenFilesReadBackIdentically is its one
   user. */
static const char* gSamples = ".";

/* The last text of an instance ("" when it has none). */
static const char* LastText(void* instance) {
  /* One static buffer serves all calls, so a returned text holds only until the next call. Compare
     or print it before asking for another one. */
  static char text[512];
  uint8_t has = 0;
  uint32_t needed = 0;
  text[0] = '\0';
  /* A failed query and an instance without a text both end as the empty string, so callers can
     hand the result straight to strcmp and strstr. */
  if (lumetracore_getlasterror(&has, instance, sizeof text, &needed, text) != 0 || !has) text[0] = '\0';
  return text;
}

/* The path lives in a static buffer that the next call overwrites. Use it at once and never take
   two different paths within one expression, or both would point to the later name. */
static const char* PathOf(const char* name) {
  static char path[1024];
  snprintf(path, sizeof path, "%s/%s", gFolder, name);
  return path;
}

/* Creates or replaces a scratch file. If it cannot be opened the program ends at once with 2, the
   same code as for a missing context, so a broken setup is told apart from failed checks, which
   give 1. */
static void WriteBytes(const char* name, const void* bytes, size_t size) {
  FILE* f = fopen(PathOf(name), "wb");
  if (f == NULL) {
    fprintf(stderr, "cannot write %s\n", PathOf(name));
    exit(2);
  }
  /* With size 0 nothing is written, but fopen has already created or emptied the file;
     EmptyQCMNamesQCM needs exactly that. */
  if (size > 0) fwrite(bytes, 1, size, f);
  fclose(f);
}

/* A tetrahedron with outward faces, corners scaled by s, as 4 triangles. */
static void Tetra(float s, float out[36]) {
  /* The corner at the origin and one on each axis, so the volume is s * s * s / 6: 8/6 for s = 2.
     The index order in t turns each normal outward; face 0, 2, 1 lies in z = 0 and points to -z. */
  static const float p[4][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  static const int t[4][3] = {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}};
  int f, k, c;
  /* Nine floats per face, three per corner. For f = 1, k = 2, c = 2 the slot is 9 + 6 + 2 = 17,
     and it gets s * p[3][2] = s. */
  for (f = 0; f < 4; ++f)
    for (k = 0; k < 3; ++k)
      for (c = 0; c < 3; ++c) out[9 * f + 3 * k + c] = s * p[t[f][k]][c];
}

/* Passes twelve loose corners, which the library merges to four nodes; that is why callers read
   the vertices into arrays of 12 floats. The caller owns the mesh and releases it. If creation
   fails, the failure is counted and NULL comes back. */
static void* TetraMesh(float s) {
  float tri[36];
  void* mesh = NULL;
  Tetra(s, tri);
  CHECK_CODE(lumetracore_context_createmeshfromtriangles(gContext, &mesh, 36, tri), 0);
  return mesh;
}

/* Returns 0 when the call fails, besides counting the failure, so a comparison with an expected
   nonzero count fails as well. */
static uint32_t VertexCount(void* mesh) {
  uint32_t n = 0;
  CHECK_CODE(lumetracore_mesh_getvertexcount(mesh, &n), 0);
  return n;
}

static uint32_t FaceCount(void* mesh) {
  uint32_t n = 0;
  CHECK_CODE(lumetracore_mesh_getfacecount(mesh, &n), 0);
  return n;
}

/* Binary STL of the given facets (12 floats each: normal, three corners). */
static void WriteBinarySTL(const char* name, const char* header, const float* facets, uint32_t count) {
  /* An 80-byte header, a 4-byte count and 50 bytes per facet: 48 for the twelve floats and 2
     attribute bytes that stay zero from calloc. Four facets make 284 bytes. */
  unsigned char* bytes = calloc(1, 84 + 50 * (size_t)count);
  uint32_t i;
  /* A short header is padded with zeros and one of 80 characters needs no terminator. Headers
     should not begin with the word solid, which is how an ASCII STL starts. */
  strncpy((char*)bytes, header, 80);
  /* The count and the floats are copied in the host's byte order, while binary STL is
     little-endian, so these files rely on a little-endian host. */
  memcpy(bytes + 80, &count, 4);
  /* The source advances by 12 floats and the target by 50 bytes. Facet 1 starts at byte 134, which
     is not a multiple of 4, so the floats are copied as bytes and not stored through a float
     pointer. */
  for (i = 0; i < count; ++i) memcpy(bytes + 84 + 50 * (size_t)i, facets + 12 * i, 48);
  WriteBytes(name, bytes, 84 + 50 * (size_t)count);
  free(bytes);
}

/* ---------------------------------------------------------------------- */

/* Each transform refuses a NaN or infinite argument with 3 and leaves
 * every node as it was; a transform that would overflow gives 13. */
static void TransformsRefuseNonFiniteArguments(void) {
  const float nan = NAN, inf = INFINITY;
  void* mesh = TetraMesh(2.0f);
  float before[12], after[12];
  uint64_t needed = 0;
  int i;
  /* The bad value stands in a different component each time, and negative infinity is among them,
     so a check of only one component or only one sign would not pass. */
  const float scales[][3] = {{nan, 1, 1}, {1, 1, inf}, {1, -inf, 1}};
  const float moves[][3] = {{nan, 0, 0}, {0, inf, 0}};
  const float axes[][3] = {{nan, 0, 1}, {0, 0, inf}};
  float matrix[16];
  uint8_t ok = 0;
  /* Four nodes of three floats. This copy is compared bytewise after all the refused calls, so one
     comparison covers every one of them. */
  CHECK_CODE(lumetracore_mesh_getvertices(mesh, 12, &needed, before), 0);
  for (i = 0; i < 3; ++i) CHECK_CODE(lumetracore_mesh_scale(mesh, scales[i]), 3);
  for (i = 0; i < 2; ++i) CHECK_CODE(lumetracore_mesh_move(mesh, moves[i]), 3);
  for (i = 0; i < 2; ++i) CHECK_CODE(lumetracore_mesh_rotate(mesh, axes[i], 0.5f), 3);
  {
    const float axis[3] = {0, 0, 1};
    /* Here the axis is good and only the angle is bad, so the angle has to be checked on its own. */
    CHECK_CODE(lumetracore_mesh_rotate(mesh, axis, nan), 3);
    CHECK_CODE(lumetracore_mesh_rotate(mesh, axis, inf), 3);
  }
  /* Starts from the identity each time (indices 0, 5, 10 and 15 are 1) and spoils one entry: NaN
     at even positions, negative infinity at odd ones. All 16 entries must be checked, also those
     that an affine transform leaves at 0 or 1. */
  for (i = 0; i < 16; ++i) {
    int k;
    for (k = 0; k < 16; ++k) matrix[k] = (k % 5 == 0) ? 1.0f : 0.0f;
    matrix[i] = (i % 2 == 0) ? nan : -inf;
    CHECK_CODE(lumetracore_mesh_apply4times4matrix(mesh, matrix), 3);
  }
  {
    /* Finite, but the corner at 2 would leave the singles. */
    const float huge[3] = {3e38f, 1, 1};
    /* 3e38 * 2 is 6e38, above the largest single of about 3.4e38. The argument itself is finite,
       so the answer is 13 for the result and not 3 for the argument. */
    CHECK_CODE(lumetracore_mesh_scale(mesh, huge), 13);
  }
  CHECK_CODE(lumetracore_mesh_getvertices(mesh, 12, &needed, after), 0);
  CHECK(memcmp(before, after, sizeof before) == 0);
  CHECK_CODE(lumetracore_mesh_isok(mesh, &ok), 0);
  CHECK(ok == 1);
  {
    /* Finite arguments still work. */
    const float two[3] = {2, 2, 2};
    float volume = 0;
    CHECK_CODE(lumetracore_mesh_scale(mesh, two), 0);
    CHECK_CODE(lumetracore_mesh_volume(mesh, &volume), 0);
    /* The edge of 2 is doubled to 4, so the volume is 4 * 4 * 4 / 6 = 64 / 6, about 10.667. This
       also shows that the refused calls left a mesh that can still be changed. */
    CHECK(fabsf(volume - 64.0f / 6.0f) < 1e-4f);
  }
  lumetracore_releaseinstance(mesh);
}

/* Coordinates of 1e30 load, but their volume and area are no finite
 * singles: 13, and the mesh is not OK. */
static void HugeCoordinatesGiveNoMeasure(void) {
  float tri[36], facets[48];
  int f;
  void* importer = NULL;
  void* mesh = NULL;
  float value = 0;
  /* Starts at 1 so that a call which leaves it unwritten fails the later check for 0. */
  uint8_t ok = 1;
  Tetra(1e30f, tri);
  /* Each facet is a zero normal followed by the nine corner floats of its triangle, which is the
     layout WriteBinarySTL takes. */
  for (f = 0; f < 4; ++f) {
    memset(facets + 12 * f, 0, 3 * sizeof(float));
    memcpy(facets + 12 * f + 3, tri + 9 * f, 9 * sizeof(float));
  }
  WriteBinarySTL("huge.stl", "huge", facets, 4);
  CHECK_CODE(lumetracore_context_createmeshimporter(gContext, &importer), 0);
  CHECK_CODE(lumetracore_meshimporter_loadstl(importer, &mesh, PathOf("huge.stl")), 0);
  /* Area grows with the square of the size and volume with the cube, so 1e30 leads to around 1e60
     and 1e90. Both are far beyond the single range although each coordinate fits. */
  CHECK_CODE(lumetracore_mesh_volume(mesh, &value), 13);
  CHECK_CODE(lumetracore_mesh_area(mesh, &value), 13);
  CHECK_CODE(lumetracore_mesh_isok(mesh, &ok), 0);
  CHECK(ok == 0);
  lumetracore_releaseinstance(mesh);
  lumetracore_releaseinstance(importer);
}

/* ---------------------------------------------------------------------- */

static const char* const kFacet0 =
    "facet normal 0 0 -1\n outer loop\n  vertex 0 0 0\n  vertex 0 1 0\n  vertex 1 0 0\n endloop\nendfacet\n";
/* The cut keyword test drops the last 9 characters of this text, the word endfacet and its
   newline. Keep that ending, or change the 9 along with it. */
static const char* const kFacet1 =
    "facet normal 0 -1 0\n outer loop\n  vertex 0 0 0\n  vertex 1 0 0\n  vertex 0 0 1\n endloop\nendfacet\n";

/* An ASCII STL cut inside a facet is refused with the reader's error; one
 * whose last facet is complete but lacks endsolid loads. */
static void CutAsciiSTLIsRefused(void) {
  void* importer = NULL;
  char text[1024];
  /* The cuts fall within a vertex line, after a whole vertex, and right after the facet line. */
  const char* cuts[] = {"facet normal 0 0 1\n outer loop\n  vertex 0 0 0\n  vertex 1 0",
                        "facet normal 0 0 1\n outer loop\n  vertex 0 0 0\n",
                        "facet normal 0 0 1\n"};
  int i;
  CHECK_CODE(lumetracore_context_createmeshimporter(gContext, &importer), 0);
  /* Two complete facets come before the cut, so the reader has geometry it could return. It must
     refuse the whole file rather than hand back the part before the cut. */
  for (i = 0; i < 3; ++i) {
    void* mesh = NULL;
    snprintf(text, sizeof text, "solid cut\n%s%s%s", kFacet0, kFacet1, cuts[i]);
    WriteBytes("cut.stl", text, strlen(text));
    CHECK_CODE(lumetracore_meshimporter_loadstl(importer, &mesh, PathOf("cut.stl")), 6);
    CHECK(mesh == NULL);
    CHECK(strstr(LastText(importer), "Invalid ASCII STL File") != NULL);
    CHECK(strstr(LastText(importer), "ends inside a facet") != NULL);
  }
  {
    void* mesh = NULL;
    snprintf(text, sizeof text, "solid open\n%s%s", kFacet0, kFacet1);
    WriteBytes("noend.stl", text, strlen(text));
    CHECK_CODE(lumetracore_meshimporter_loadstl(importer, &mesh, PathOf("noend.stl")), 0);
    CHECK(FaceCount(mesh) == 2);
    /* The last text is not only for failures: here the call gives 0 and the text carries a
       warning. */
    CHECK(strcmp(LastText(importer), "no endsolid: the file may be cut") == 0);
    lumetracore_releaseinstance(mesh);
  }
  {
    /* Cut inside a keyword after complete facets: the next word is lost. */
    const char* cuts[] = {"endfa", "endfacet\nendso", "endfacet\nfac", "ENDF"};
    for (i = 0; i < 4; ++i) {
      void* mesh = NULL;
      /* The precision prints kFacet1 up to and including its endloop line, and the cut text takes
         the place of the ending. With the first entry the file ends in "endfa". */
      snprintf(text, sizeof text, "solid cut\n%s%.*s%s", kFacet0, (int)(strlen(kFacet1) - 9), kFacet1, cuts[i]);
      WriteBytes("keyword.stl", text, strlen(text));
      CHECK_CODE(lumetracore_meshimporter_loadstl(importer, &mesh, PathOf("keyword.stl")), 6);
      CHECK(mesh == NULL);
      CHECK(strstr(LastText(importer), "the file ends inside a keyword") != NULL);
    }
  }
  {
    /* A complete file still loads without a text, also with a name after endsolid. */
    void* mesh = NULL;
    /* There is no newline after the name, so the file ends with the single letter f. That must
       count as the solid's name and not as the start of a cut keyword. */
    snprintf(text, sizeof text, "solid whole\n%s%sendsolid f", kFacet0, kFacet1);
    WriteBytes("whole.stl", text, strlen(text));
    CHECK_CODE(lumetracore_meshimporter_loadstl(importer, &mesh, PathOf("whole.stl")), 0);
    CHECK(FaceCount(mesh) == 2);
    /* The same importer failed just before on the cut keywords, so this also checks that a good
       load clears the text of an earlier call. */
    CHECK(strcmp(LastText(importer), "") == 0);
    lumetracore_releaseinstance(mesh);
  }
  lumetracore_releaseinstance(importer);
}

/* Facets dropped for a non-finite corner are named in the importer's last
 * text after the 0 result; a clean load leaves no text. */
static void DroppedFacetsAreReported(void) {
  /* Room for five facets of 12 floats: the four faces of the tetrahedron and one spoiled copy. */
  float tri[36], facets[60];
  int f;
  void* importer = NULL;
  void* mesh = NULL;
  Tetra(1.0f, tri);
  memset(facets, 0, sizeof facets);
  for (f = 0; f < 4; ++f) memcpy(facets + 12 * f + 3, tri + 9 * f, 9 * sizeof(float));
  /* The fifth facet starts at float 48 with its normal, so its corners start at 51. Index 52, set
     next, is the y of its first corner; one bad coordinate is enough to drop the facet. */
  memcpy(facets + 48 + 3, tri, 9 * sizeof(float));
  facets[48 + 4] = NAN;
  WriteBinarySTL("nan.stl", "one facet with a NaN corner", facets, 5);
  CHECK_CODE(lumetracore_context_createmeshimporter(gContext, &importer), 0);
  CHECK_CODE(lumetracore_meshimporter_loadstl(importer, &mesh, PathOf("nan.stl")), 0);
  /* The dropped facet repeats the first face, so the four that stay still form the whole
     tetrahedron. */
  CHECK(FaceCount(mesh) == 4);
  CHECK(strcmp(LastText(importer), "1 facets with non-finite coordinates dropped") == 0);
  lumetracore_releaseinstance(mesh);
  /* Writes the same array with a count of 4, which leaves out the NaN facet. The importer is
     reused on purpose: the text about the dropped facet must be gone after this load. */
  WriteBinarySTL("clean.stl", "clean", facets, 4);
  CHECK_CODE(lumetracore_meshimporter_loadstl(importer, &mesh, PathOf("clean.stl")), 0);
  CHECK(strcmp(LastText(importer), "") == 0);
  lumetracore_releaseinstance(mesh);
  lumetracore_releaseinstance(importer);
}

/* An empty QCM file names QCM in its error. */
static void EmptyQCMNamesQCM(void) {
  void* importer = NULL;
  void* mesh = NULL;
  WriteBytes("empty.qcm", "", 0);
  CHECK_CODE(lumetracore_context_createmeshimporter(gContext, &importer), 0);
  CHECK_CODE(lumetracore_meshimporter_loadqcm(importer, &mesh, PathOf("empty.qcm")), 6);
  CHECK(strstr(LastText(importer), "QCM") != NULL);
  /* Guards against a message borrowed from another reader: the text has to name the format that
     was asked for. */
  CHECK(strstr(LastText(importer), "STL") == NULL);
  lumetracore_releaseinstance(importer);
}

/* ---------------------------------------------------------------------- */

/* The nodes are the distinct positions the kept faces use, in order. */
static void CollapsedTrianglesLeaveNoNodes(void) {
  /* A collapsed triangle (two equal corners) before a good one. */
  const float floats[18] = {5, 5, 5, 5, 5, 5, 6, 5, 5, 0, 0, 0, 1, 0, 0, 0, 1, 0};
  void* mesh = NULL;
  float vertices[9];
  uint64_t needed = 0;
  CHECK_CODE(lumetracore_context_createmeshfromtriangles(gContext, &mesh, 18, floats), 0);
  /* Only the second triangle survives. If the positions of the collapsed one, (5, 5, 5) and (6, 5,
     5), were kept, there would be five nodes. */
  CHECK(VertexCount(mesh) == 3);
  CHECK(FaceCount(mesh) == 1);
  CHECK_CODE(lumetracore_mesh_getvertices(mesh, 9, &needed, vertices), 0);
  /* The nodes must equal the good triangle's nine floats bit for bit and in the order of its
     corners, so neither rounding nor sorting may take place. */
  CHECK(needed == 9 && memcmp(vertices, floats + 9, sizeof vertices) == 0);
  lumetracore_releaseinstance(mesh);
  {
    /* An STL of degenerate facets only is no mesh: refused, not the empty mesh. */
    const float facets[24] = {0, 0, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 0, 0, 1, 3, 3, 3, 3, 3, 3, 3, 3, 3};
    void* importer = NULL;
    /* The first facet has two equal corners and the second has three, so both ways of collapsing
       are covered. */
    WriteBinarySTL("degenerate.stl", "degenerate", facets, 2);
    CHECK_CODE(lumetracore_context_createmeshimporter(gContext, &importer), 0);
    mesh = NULL;
    CHECK_CODE(lumetracore_meshimporter_loadstl(importer, &mesh, PathOf("degenerate.stl")), 6);
    CHECK(mesh == NULL);
    CHECK(strstr(LastText(importer), "none of its 2 faces has an area") != NULL);
    lumetracore_releaseinstance(importer);
  }
}

/* ---------------------------------------------------------------------- */

/* Layer heights: not finite 3, not positive 6 with a plain text. */
static void LayerHeightsThatAreNotPositive(void) {
  void* op = NULL;
  void* mesh = TetraMesh(10.0f);
  /* Negative zero is included because it compares equal to zero: a test for less than zero would
     let it through. */
  const float bad6[] = {0.0f, -1.0f, -0.0f};
  /* Negative infinity is also not positive, yet it has to give 3. The check for finite values must
     therefore come before the check of the sign. */
  const float bad3[] = {-INFINITY, NAN, INFINITY};
  int i;
  CHECK_CODE(lumetracore_context_createsliceoperator(gContext, &op), 0);
  for (i = 0; i < 3; ++i) {
    /* Set to NULL anew in each round, so the check after the call shows that a refusal hands out
       no object. */
    void* object = NULL;
    CHECK_CODE(lumetracore_sliceoperator_slicemesh(op, &object, mesh, bad6[i]), 6);
    CHECK(object == NULL);
    CHECK(strcmp(LastText(op), "layer height must be positive") == 0);
  }
  for (i = 0; i < 3; ++i) {
    void* object = NULL;
    CHECK_CODE(lumetracore_sliceoperator_slicemesh(op, &object, mesh, bad3[i]), 3);
    CHECK(object == NULL);
    CHECK(strcmp(LastText(op), "invalid layer height") == 0);
  }
  lumetracore_releaseinstance(op);
  lumetracore_releaseinstance(mesh);
}

/* The texts the header documents: boolean operations, the outbox packer's
 * wall and platform distances, the orientator's criteria. */
static void DocumentedTexts(void) {
  void* repairer = NULL;
  void* a = TetraMesh(1.0f);
  void* b = TetraMesh(2.0f);
  void* result = NULL;
  void* packer = NULL;
  float f = 0;
  const char* named[] = {"union", "difference", "intersection"};
  int i;
  CHECK_CODE(lumetracore_context_createmeshrepairer(gContext, &repairer), 0);
  /* Both operands are good meshes, so the refusal with 3 comes from the operation name. The
     spelled-out words are not accepted, and result has to stay NULL through all three calls. */
  for (i = 0; i < 3; ++i) CHECK_CODE(lumetracore_meshrepairer_boolean(repairer, &result, a, b, named[i]), 3);
  CHECK(result == NULL);
  CHECK_CODE(lumetracore_context_createoutboxpacker(gContext, &packer), 0);
  CHECK_CODE(lumetracore_outboxpacker_setdistancewallxy(packer, 1.0f), 2);
  CHECK_CODE(lumetracore_outboxpacker_getdistancewallxy(packer, &f), 2);
  CHECK_CODE(lumetracore_outboxpacker_setdistanceplatformz(packer, 1.0f), 2);
  CHECK_CODE(lumetracore_outboxpacker_getdistanceplatformz(packer, &f), 2);
  /* The instance is checked before the call answers with 2: NULL gives 3, and an instance of
     another class, here the repairer, gives 4. */
  CHECK_CODE(lumetracore_outboxpacker_setdistancewallxy(NULL, 1.0f), 3);
  CHECK_CODE(lumetracore_outboxpacker_getdistanceplatformz(repairer, &f), 4);
  lumetracore_releaseinstance(packer);
  lumetracore_releaseinstance(repairer);
  lumetracore_releaseinstance(a);
  lumetracore_releaseinstance(b);
}

/* ---------------------------------------------------------------------- */

/* Volume from the vertex and face arrays, in double. */
static double VolumeOf(void* mesh) {
  uint64_t nv = 0, nf = 0;
  float* v;
  uint32_t* f;
  double volume = 0;
  uint64_t i;
  /* Size 0 with a NULL buffer only asks for the needed length. The lengths count floats and
     indices, not vertices and faces. */
  CHECK_CODE(lumetracore_mesh_getvertices(mesh, 0, &nv, NULL), 0);
  CHECK_CODE(lumetracore_mesh_getfaces(mesh, 0, &nf, NULL), 0);
  /* The extra element keeps the size above zero for a mesh without vertices, since malloc(0) may
     return NULL. */
  v = malloc((nv + 1) * sizeof *v);
  f = malloc((nf + 1) * sizeof *f);
  CHECK_CODE(lumetracore_mesh_getvertices(mesh, nv, &nv, v), 0);
  CHECK_CODE(lumetracore_mesh_getfaces(mesh, nf, &nf, f), 0);
  /* Written as i + 2 < nf because nf is unsigned: nf - 2 would wrap to a huge number for a mesh
     without faces. */
  for (i = 0; i + 2 < nf; i += 3) {
    const float* a = v + 3 * f[i];
    const float* b = v + 3 * f[i + 1];
    const float* c = v + 3 * f[i + 2];
    volume += ((double)a[0] * ((double)b[1] * c[2] - (double)b[2] * c[1]) -
               (double)a[1] * ((double)b[0] * c[2] - (double)b[2] * c[0]) +
               (double)a[2] * ((double)b[0] * c[1] - (double)b[1] * c[0])) / 6.0;
  }
  free(v);
  free(f);
  return volume;
}

/* These types let one table row hold a format's save and load calls. The arguments are exporter,
   mesh and path for saving, and importer, new mesh and path for loading. */
typedef int32_t (*SaveFn)(void*, void*, const char*);
typedef int32_t (*LoadFn)(void*, void**, const char*);

/* A model this library writes reads back with the same counts, closedness
 * and volume, at a thousandth of its size, as it is and a thousand times
 * larger (no unit guess, no welding of distinct corners, enough digits). */
static void WrittenFilesReadBackIdentically(void) {
  const struct {
    const char* name;
    SaveFn save;
    LoadFn load;
  } formats[] = {
      {"stl", lumetracore_meshexporter_savestl, lumetracore_meshimporter_loadstl},
      {"obj", lumetracore_meshexporter_saveobj, lumetracore_meshimporter_loadobj},
      {"ply", lumetracore_meshexporter_saveply, lumetracore_meshimporter_loadply},
      {"gts", lumetracore_meshexporter_savegts, lumetracore_meshimporter_loadgts},
      {"wrl", lumetracore_meshexporter_savevrml, lumetracore_meshimporter_loadvrml},
      {"qcm", lumetracore_meshexporter_saveqcm, lumetracore_meshimporter_loadqcm},
  };
  /* The order matters: the first three entries must be closed models, as the loop checks them by
     index. Put any model that may be open after them. */
  const char* samples[] = {"double-torus.obj", "sphere.ply",   "elephant.obj",   "sphere.gts",
                           "sphere.wrl",       "sphere.stl",   "cube-quad.obj",  "torus-quad.obj",
                           "colored_tetra.ply", "fandisk.obj", "anchor.obj",     "holes.obj"};
  const float scales[] = {1.0f, 0.001f, 1000.0f};
  const int sampleCount = (int)(sizeof samples / sizeof samples[0]);
  void* importer = NULL;
  void* exporter = NULL;
  int s, k, m;
  char path[1024];
  CHECK_CODE(lumetracore_context_createmeshimporter(gContext, &importer), 0);
  CHECK_CODE(lumetracore_context_createmeshexporter(gContext, &exporter), 0);
  for (s = 0; s < sampleCount; ++s) {
    for (k = 0; k < 3; ++k) {
      void* mesh = NULL;
      const float factors[3] = {scales[k], scales[k], scales[k]};
      const char* extension = strrchr(samples[s], '.');
      uint8_t ok = 0;
      double volume;
      snprintf(path, sizeof path, "%s/%s", gSamples, samples[s]);
      /* The calls stand here without braces, which works because CHECK_CODE expands to a single
         statement. Any extension not named falls through to the OBJ reader. */
      if (strcmp(extension, ".ply") == 0)
        CHECK_CODE(lumetracore_meshimporter_loadply(importer, &mesh, path), 0);
      else if (strcmp(extension, ".gts") == 0)
        CHECK_CODE(lumetracore_meshimporter_loadgts(importer, &mesh, path), 0);
      else if (strcmp(extension, ".wrl") == 0)
        CHECK_CODE(lumetracore_meshimporter_loadvrml(importer, &mesh, path), 0);
      else if (strcmp(extension, ".stl") == 0)
        CHECK_CODE(lumetracore_meshimporter_loadstl(importer, &mesh, path), 0);
      else
        CHECK_CODE(lumetracore_meshimporter_loadobj(importer, &mesh, path), 0);
      /* The failed load is already counted, so the round is skipped and no NULL mesh reaches the
         calls below. */
      if (mesh == NULL) continue;
      CHECK_CODE(lumetracore_mesh_scale(mesh, factors), 0);
      CHECK_CODE(lumetracore_mesh_isok(mesh, &ok), 0);
      /* The first samples are closed models. */
      if (s < 3 && ok != 1) fprintf(stderr, "sample %s is not closed\n", samples[s]);
      CHECK(s >= 3 || ok == 1);
      /* Taken after scaling, so it is the reference for the files written next. */
      volume = VolumeOf(mesh);
      for (m = 0; m < 6; ++m) {
        void* back = NULL;
        uint8_t backOk = 0;
        double backVolume, tolerance;
        char name[64];
        snprintf(name, sizeof name, "roundtrip.%s", formats[m].name);
        CHECK_CODE(formats[m].save(exporter, mesh, PathOf(name)), 0);
        CHECK_CODE(formats[m].load(importer, &back, PathOf(name)), 0);
        if (back == NULL) continue;
        CHECK_CODE(lumetracore_mesh_isok(back, &backOk), 0);
        backVolume = VolumeOf(back);
        /* The tolerance is relative because volume follows the cube of the scale: a factor of
           0.001 shrinks it by 1e9 and a factor of 1000 enlarges it by 1e9. A fixed bound would be
           far too loose for one and too tight for the other. */
        tolerance = 1e-6 * fabs(volume);
        /* backOk is compared with ok and not with 1, so an open sample has to stay open. The
           negated comparison of the volumes also fails when the difference is NaN, which a plain
           greater-than would miss. */
        if (VertexCount(back) != VertexCount(mesh) || FaceCount(back) != FaceCount(mesh) || backOk != ok ||
            !(fabs(backVolume - volume) <= tolerance)) {
          fprintf(stderr, "%s x %g as %s: vertices %u -> %u, faces %u -> %u, ok %d, volume %.9g -> %.9g\n",
                  samples[s], scales[k], formats[m].name, VertexCount(mesh), VertexCount(back), FaceCount(mesh),
                  FaceCount(back), backOk, volume, backVolume);
          ++failures;
        }
        lumetracore_releaseinstance(back);
      }
      lumetracore_releaseinstance(mesh);
    }
  }
  lumetracore_releaseinstance(exporter);
  lumetracore_releaseinstance(importer);
}

/* ---------------------------------------------------------------------- */

/* Files that are not of the reader's format, or hold no face with an area,
 * are refused with 6 and a text naming the problem, never taken for the
 * empty mesh. */
static void HostileFilesAreRefused(void) {
  /* 162 lines of 16 characters and one byte for the final terminator. The table below stores only
     the pointer, so the lines can be filled in later, as long as that happens before the loop. */
  static char vertices162[162 * 16 + 1];
  /* Starts with a correct VRML header and goes on with bytes that are no text. It contains zero
     bytes, so its length must come from sizeof and not from strlen. */
  static const char vrmlBinary[] = "#VRML V2.0 utf8\n\x01\x00\x7f\xff\x10\x20\x00\x00\x80\x3f";
  /* A row with size 0 is measured with strlen, and a row with a NULL text uses a file written
     beforehand. header0.gts announces 0 vertices, edges and faces but goes on with data, so a
     reader that trusts the counts would wrongly return the empty mesh. */
  const struct {
    const char* file;
    const char* text; /* NULL: written below */
    size_t size;
    LoadFn load;
    const char* expected;
  } cases[] = {
      {"binary.obj", NULL, 0, lumetracore_meshimporter_loadobj, "Invalid OBJ File: binary data"},
      {"binary.wrl", vrmlBinary, sizeof vrmlBinary - 1, lumetracore_meshimporter_loadvrml,
       "Invalid VRML File: binary data"},
      {"header0.gts",
       "0 0 0\n0 0 0\n1 0 0\n0 1 0\n0 0 1\n1 2\n2 3\n3 1\n1 4\n2 4\n3 4\n1 3 2\n1 5 4\n2 6 5\n3 4 6\n", 0,
       lumetracore_meshimporter_loadgts, "Invalid GTS File: more lines follow"},
      {"vertices.obj", vertices162, 0, lumetracore_meshimporter_loadobj, "Invalid OBJ File: 162 vertices and no face"},
      {"text.obj", "hello\nworld\n", 0, lumetracore_meshimporter_loadobj, "line 1 holds no OBJ statement"},
      {"flat.ply",
       "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
       "element face 1\nproperty list uchar int vertex_indices\nend_header\n0 0 0\n1 0 0\n0 1 0\n3 0 0 0\n",
       0, lumetracore_meshimporter_loadply, "Invalid PLY File: none of its 1 faces has an area"},
      {"flat.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 1 1\n", 0, lumetracore_meshimporter_loadobj,
       "Invalid OBJ File: none of its 1 faces has an area"},
      {"twice.obj", "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3 4 1 2 3 4\n", 0, lumetracore_meshimporter_loadobj,
       "Invalid OBJ File: none of its 1 faces has an area"},
      {"flat.wrl",
       "#VRML V2.0 utf8\nShape { geometry IndexedFaceSet { coord Coordinate { point [ 0 0 0, 1 0 0, 0 1 0 ] }\n"
       " coordIndex [ 0 0 0 -1 ] } }\n",
       0, lumetracore_meshimporter_loadvrml, "Invalid VRML File: none of its 1 faces has an area"},
      {"flat.stl", NULL, 0, lumetracore_meshimporter_loadstl, "Invalid STL File: none of its 1 faces has an area"},
  };
  void* importer = NULL;
  size_t i;
  {
    /* A binary STL (the bytes of a tetrahedron) named .obj, and a binary
     * STL whose only facet has three equal corners. */
    float tri[36], facets[48];
    const float point[12] = {0, 0, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2};
    int f;
    Tetra(1.0f, tri);
    memset(facets, 0, sizeof facets);
    for (f = 0; f < 4; ++f) memcpy(facets + 12 * f + 3, tri + 9 * f, 9 * sizeof(float));
    /* The content is a sound tetrahedron and only the name says OBJ. The OBJ reader must notice
       the binary data rather than find no statements and return nothing. */
    WriteBinarySTL("binary.obj", "binary", facets, 4);
    WriteBinarySTL("flat.stl", "one facet on one point", point, 1);
  }
  /* Each line is 2 + 3 + 4 + 6 + 1 = 16 characters, with i at most 161 and so within three places.
     The size of 17 leaves room for the terminator, which the next line overwrites; the last one
     lands in the extra byte. */
  for (i = 0; i < 162; ++i) snprintf(vertices162 + 16 * i, 17, "v %3d 0 0      \n", (int)i);
  CHECK_CODE(lumetracore_context_createmeshimporter(gContext, &importer), 0);
  for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    void* mesh = NULL;
    if (cases[i].text != NULL)
      WriteBytes(cases[i].file, cases[i].text, cases[i].size != 0 ? cases[i].size : strlen(cases[i].text));
    CHECK_CODE(cases[i].load(importer, &mesh, PathOf(cases[i].file)), 6);
    CHECK(mesh == NULL);
    /* Looks for a part of the text only, so the reader may add details around it. The actual text
       is printed because the case cannot be told from the line number of a shared check. */
    if (strstr(LastText(importer), cases[i].expected) == NULL) {
      fprintf(stderr, "%s: text '%s', expected '%s'\n", cases[i].file, LastText(importer), cases[i].expected);
      ++failures;
    }
    if (mesh != NULL) lumetracore_releaseinstance(mesh);
  }
  lumetracore_releaseinstance(importer);
}

/* The files this library writes for an empty mesh load as the empty mesh. */
static void OwnEmptyFilesLoadEmpty(void) {
  /* The counterpart to HostileFilesAreRefused: a stricter rule against files without faces must
     still let through what the exporters write for a mesh with no faces. */
  const struct {
    const char* name;
    SaveFn save;
    LoadFn load;
  } formats[] = {
      {"empty.stl", lumetracore_meshexporter_savestl, lumetracore_meshimporter_loadstl},
      {"empty.obj", lumetracore_meshexporter_saveobj, lumetracore_meshimporter_loadobj},
      {"empty.ply", lumetracore_meshexporter_saveply, lumetracore_meshimporter_loadply},
      {"empty.gts", lumetracore_meshexporter_savegts, lumetracore_meshimporter_loadgts},
      {"empty.wrl", lumetracore_meshexporter_savevrml, lumetracore_meshimporter_loadvrml},
      {"empty.qcm", lumetracore_meshexporter_saveqcm, lumetracore_meshimporter_loadqcm},
  };
  void* importer = NULL;
  void* exporter = NULL;
  void* empty = NULL;
  int m;
  CHECK_CODE(lumetracore_context_createmeshimporter(gContext, &importer), 0);
  CHECK_CODE(lumetracore_context_createmeshexporter(gContext, &exporter), 0);
  CHECK_CODE(lumetracore_context_createemptymesh(gContext, &empty), 0);
  for (m = 0; m < 6; ++m) {
    void* back = NULL;
    CHECK_CODE(formats[m].save(exporter, empty, PathOf(formats[m].name)), 0);
    CHECK_CODE(formats[m].load(importer, &back, PathOf(formats[m].name)), 0);
    if (back == NULL) {
      /* Prints the reader's reason, since the code check above shows only the number and not which
         format failed. */
      fprintf(stderr, "%s: %s\n", formats[m].name, LastText(importer));
      continue;
    }
    CHECK(VertexCount(back) == 0);
    CHECK(FaceCount(back) == 0);
    lumetracore_releaseinstance(back);
  }
  lumetracore_releaseinstance(empty);
  lumetracore_releaseinstance(exporter);
  lumetracore_releaseinstance(importer);
}

/* Two tetrahedra, each with its own corners, meeting along one edge: a
 * closed model with two pairs of distinct vertices at one position. Its
 * VRML file read back keeps them apart at every scale. */
static void OwnVRMLKeepsCoincidentVertices(void) {
  /* Vertices 1 and 5 share one position, as do 2 and 6. Welding by position would leave 6 vertices
     instead of 8 and put four faces on the common edge, so the model would no longer be a plain
     closed surface. */
  static const char kTwoTetras[] =
      "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\nv 0 0 0\nv 1 0 0\nv 0 -1 0\nv 0 0 -1\n"
      "f 1 3 2\nf 1 2 4\nf 1 4 3\nf 2 3 4\nf 5 7 6\nf 5 6 8\nf 5 8 7\nf 6 7 8\n";
  const float scales[] = {1.0f, 0.001f, 1000.0f};
  void* importer = NULL;
  void* exporter = NULL;
  int k;
  WriteBytes("two-tetras.obj", kTwoTetras, strlen(kTwoTetras));
  CHECK_CODE(lumetracore_context_createmeshimporter(gContext, &importer), 0);
  CHECK_CODE(lumetracore_context_createmeshexporter(gContext, &exporter), 0);
  for (k = 0; k < 3; ++k) {
    void* mesh = NULL;
    void* back = NULL;
    const float factors[3] = {scales[k], scales[k], scales[k]};
    uint8_t ok = 0;
    /* Loaded anew for each factor, because scaling changes the mesh in place and the factors would
       otherwise multiply up. */
    CHECK_CODE(lumetracore_meshimporter_loadobj(importer, &mesh, PathOf("two-tetras.obj")), 0);
    if (mesh == NULL) continue;
    CHECK_CODE(lumetracore_mesh_scale(mesh, factors), 0);
    CHECK(VertexCount(mesh) == 8);
    CHECK_CODE(lumetracore_mesh_isok(mesh, &ok), 0);
    CHECK(ok == 1);
    CHECK_CODE(lumetracore_meshexporter_savevrml(exporter, mesh, PathOf("two-tetras.wrl")), 0);
    CHECK_CODE(lumetracore_meshimporter_loadvrml(importer, &back, PathOf("two-tetras.wrl")), 0);
    if (back != NULL) {
      /* Cleared because it still holds 1 from the source mesh; a call that left it unwritten would
         otherwise pass. */
      ok = 0;
      CHECK(VertexCount(back) == 8);
      CHECK(FaceCount(back) == 8);
      CHECK_CODE(lumetracore_mesh_isok(back, &ok), 0);
      if (ok != 1) fprintf(stderr, "two tetrahedra x %g from VRML: not OK\n", scales[k]);
      CHECK(ok == 1);
      lumetracore_releaseinstance(back);
    }
    lumetracore_releaseinstance(mesh);
  }
  lumetracore_releaseinstance(exporter);
  lumetracore_releaseinstance(importer);
}

/* ---------------------------------------------------------------------- */

/* Rotation axes of any finite length turn the model as their unit axis
 * does; an axis of exactly zero gives 6; a move that single precision
 * cannot hold (the model collapses) gives 13 and changes nothing. */
static void TransformsKeepTheModel(void) {
  /* The lengths are chosen to break a plain single-precision normalization: 1e20 squared overflows
     and 1e-25 squared becomes 0. For 3e38, 3e38 even the length itself, about 4.2e38, does not
     fit. The second column gives only a direction and need not have length 1, as 1, 1, 0 shows. */
  const struct {
    float axis[3];
    float unit[3];
  } rotations[] = {
      {{0, 0, 1e20f}, {0, 0, 1}},     {{0, 1e30f, 1}, {0, 1, 0}},   {{0, 0, 1e-25f}, {0, 0, 1}},
      {{3e38f, 3e38f, 0}, {1, 1, 0}}, {{1e-45f, 0, 0}, {1, 0, 0}}, {{-2e-30f, 0, 2e-30f}, {-1, 0, 1}},
  };
  /* All three sums are finite, so the refusal is not about overflow. Near 1e9 neighbouring singles
     are 64 apart, so corners at 0 and 2 would land on the same value and the tetrahedron would go
     flat. */
  const float moves[][3] = {{1e30f, 0, 0}, {0, -1e9f, 0}, {3e38f, 0, 0}};
  size_t i;
  for (i = 0; i < sizeof rotations / sizeof rotations[0]; ++i) {
    void* mesh = TetraMesh(2.0f);
    void* reference = TetraMesh(2.0f);
    float got[12], expected[12];
    uint64_t needed = 0;
    uint8_t ok = 0;
    int c;
    CHECK_CODE(lumetracore_mesh_rotate(mesh, rotations[i].axis, 0.7f), 0);
    CHECK_CODE(lumetracore_mesh_rotate(reference, rotations[i].unit, 0.7f), 0);
    CHECK_CODE(lumetracore_mesh_getvertices(mesh, 12, &needed, got), 0);
    CHECK_CODE(lumetracore_mesh_getvertices(reference, 12, &needed, expected), 0);
    /* The negated comparison also catches NaN, and the loop stops at the first bad coordinate so
       that one wrong rotation counts once. */
    for (c = 0; c < 12; ++c)
      if (!(fabsf(got[c] - expected[c]) <= 1e-5f)) {
        fprintf(stderr, "rotation %d: coordinate %d is %g, expected %g\n", (int)i, c, got[c], expected[c]);
        ++failures;
        break;
      }
    CHECK_CODE(lumetracore_mesh_isok(mesh, &ok), 0);
    CHECK(ok == 1);
    /* A rotation keeps the volume of 2 * 2 * 2 / 6. The signed sum would also show a model turned
       inside out, which the count of faces would not. */
    CHECK(fabs(VolumeOf(mesh) - 8.0 / 6.0) < 1e-5);
    lumetracore_releaseinstance(reference);
    lumetracore_releaseinstance(mesh);
  }
  {
    void* mesh = TetraMesh(2.0f);
    const float zero[3] = {0, 0, 0};
    CHECK_CODE(lumetracore_mesh_rotate(mesh, zero, 0.7f), 6);
    /* The text is kept on the mesh, the instance the call was made on, and not on the context. */
    CHECK(strstr(LastText(mesh), "tried to normalize Zero vector") != NULL);
    lumetracore_releaseinstance(mesh);
  }
  for (i = 0; i < sizeof moves / sizeof moves[0]; ++i) {
    void* mesh = TetraMesh(2.0f);
    float before[12], after[12];
    uint64_t needed = 0;
    CHECK_CODE(lumetracore_mesh_getvertices(mesh, 12, &needed, before), 0);
    CHECK_CODE(lumetracore_mesh_move(mesh, moves[i]), 13);
    CHECK_CODE(lumetracore_mesh_getvertices(mesh, 12, &needed, after), 0);
    CHECK(memcmp(before, after, sizeof before) == 0);
    lumetracore_releaseinstance(mesh);
  }
  {
    /* A far move that single precision holds is done. */
    void* mesh = TetraMesh(2.0f);
    /* Near 1e6 singles are 1/16 apart, so an edge of 2 survives. Together with the refused move by
       1e9 this brackets where the library may start to refuse. */
    const float far[3] = {1e6f, 0, 0};
    CHECK_CODE(lumetracore_mesh_move(mesh, far), 0);
    lumetracore_releaseinstance(mesh);
  }
}

/* An empty scene exports an 84-byte binary STL with count 0: it loads as the
 * empty mesh. */
static void EmptySceneSTLLoadsEmpty(void) {
  /* The file comes from the scene's own STL export and not from the mesh exporter. A count of 0
     must load as empty, while flat.stl, which has a facet but no area, is refused. */
  void* scene = NULL;
  void* importer = NULL;
  void* mesh = NULL;
  CHECK_CODE(lumetracore_context_createscene(gContext, &scene), 0);
  CHECK_CODE(lumetracore_scene_exporttostl(scene, PathOf("empty-scene.stl")), 0);
  CHECK_CODE(lumetracore_context_createmeshimporter(gContext, &importer), 0);
  CHECK_CODE(lumetracore_meshimporter_loadstl(importer, &mesh, PathOf("empty-scene.stl")), 0);
  if (mesh != NULL) {
    CHECK(VertexCount(mesh) == 0);
    CHECK(FaceCount(mesh) == 0);
    lumetracore_releaseinstance(mesh);
  }
  lumetracore_releaseinstance(importer);
  lumetracore_releaseinstance(scene);
}

/* Both arguments are optional. The tests share the context, the failure counter and the scratch
   folder, but each makes its own meshes and files, so one does not need the results of another. */
int main(int argc, char** argv) {
  if (argc > 1) gFolder = argv[1];
  if (argc > 2) gSamples = argv[2];
  if (lumetracore_createcontext(&gContext) != 0) {
    fprintf(stderr, "no context\n");
    return 2;
  }
  TransformsRefuseNonFiniteArguments();
  HugeCoordinatesGiveNoMeasure();
  CutAsciiSTLIsRefused();
  DroppedFacetsAreReported();
  EmptyQCMNamesQCM();
  CollapsedTrianglesLeaveNoNodes();
  LayerHeightsThatAreNotPositive();
  DocumentedTexts();
  WrittenFilesReadBackIdentically();
  EmptySceneSTLLoadsEmpty();
  HostileFilesAreRefused();
  OwnEmptyFilesLoadEmpty();
  OwnVRMLKeepsCoincidentVertices();
  TransformsKeepTheModel();
  lumetracore_releaseinstance(gContext);
  if (failures != 0) fprintf(stderr, "%d checks failed\n", failures);
  /* The counter itself is not returned, because a POSIX exit status keeps only 8 bits and 256
     failures would look like success. */
  return failures == 0 ? 0 : 1;
}
