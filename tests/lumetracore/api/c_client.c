/* A plain C99 client of the mesh library: it sees only lumetracore.h and
 * liblumetracore.so. Every export is called with wrong handles (null, the
 * wrong kind, a released instance, a foreign address); the global functions
 * are checked against their documented answers. Exits 0 when every check
 * holds and prints each failing check otherwise. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "lumetracore.h"

#include "c_check.h"

/* Valid places for every out argument and array of the exports. */
typedef struct {
  /* One member for each kind of out argument the exports take, so a row can always pass a valid
     pointer. The aim is that the handle is the only wrong thing in a call: a null or short buffer
     could earn an error of its own and hide how the handle was judged. */
  uint32_t u32;
  uint64_t u64;
  int32_t i32;
  uint8_t u8;
  double d;
  /* Sixteen floats cover the largest use below, a 4 x 4 matrix. The same array also serves as a
     single float result, as a vector input and as the vertex buffer of row_mesh_getvertices, which
     announces room for 16 floats. */
  float f[16];
  uint32_t u32s[16];
  /* The rows that read a string back pass the literal 64 as the buffer size, so this length and
     those literals have to change together. */
  char text[64];
  /* Where factories, loaders and other calls that return an instance put their result. check_row
     clears it before the call and reads it afterwards, so an instance handed out by a refused call
     is noticed. */
  void* handle;
  /* Stays null, since check_row zeroes the whole struct and no row writes here. Only
     row_mcpacker_pack passes it. */
  void* other;
  /* Zeroed bytes given to the two mesh-dx rows in place of an exchange record. They carry no
     signature and no callbacks, so these rows count on the instance being refused before the
     record is used. */
  unsigned char meshdx[64];
} Scratch;

/* A live mesh for the rows whose mesh argument is checked before the instance. */
static void* gMesh = NULL;
/* A live slice object (the sliced empty mesh) for the slice exporter row. */
static void* gSlice = NULL;
/* A live scene for the pack rows, whose scene argument is checked before the instance. */
static void* gScene = NULL;

/* One export under test. The adapters give every export the same shape, a handle and a Scratch, so
   that a single loop can call them all although their real parameter lists differ. */
typedef struct {
  /* Used only in failure messages. Nothing ties it to the function behind call, so the two must be
     kept in step by hand. */
  const char* name;
  /* Nonzero when the export expects a context as its instance. check_wrong_handles then leaves out
     the call with a live context, which would be a correct handle there and not a wrong one. */
  int isContextFunction;
  /* Passes the handle under test as the instance and returns the library's code unchanged. An
     adapter must not check or translate anything itself, or the table would test the adapter and
     not the export. */
  int32_t (*call)(void* handle, Scratch* s);
} Row;

/* The name has to be the exact "lib3mf": check_context_functions shows that another spelling is
   refused with INVALIDPARAM, the same code a null instance gives, which would make the two causes
   impossible to tell apart. */
static int32_t row_context_setdllpath(void* h, Scratch* s) {
  (void)s;
  return lumetracore_context_setdllpath(h, "lib3mf", ".");
}
/* The pattern for the factories: the result goes to s->handle, so check_row sees not only the code
   but also whether something was created for a wrong context. */
static int32_t row_context_createemptymesh(void* h, Scratch* s) {
  return lumetracore_context_createemptymesh(h, &s->handle);
}
/* Both sizes in front of the arrays are 0 and yet the arrays are real, so neither a null pointer
   nor a bad length can be the reason for a refusal. */
static int32_t row_context_createmesh(void* h, Scratch* s) {
  return lumetracore_context_createmesh(h, &s->handle, 0, 0, 0, s->f, 0, s->u32s);
}
/* A count of 0 with a valid array keeps the triangle data out of the question; lengths that do not
   form whole triangles are tried in check_mesh_families. */
static int32_t row_context_createmeshfromtriangles(void* h, Scratch* s) {
  return lumetracore_context_createmeshfromtriangles(h, &s->handle, 0, s->f);
}
static int32_t row_context_createmeshimporter(void* h, Scratch* s) {
  return lumetracore_context_createmeshimporter(h, &s->handle);
}
static int32_t row_context_createmeshexporter(void* h, Scratch* s) {
  return lumetracore_context_createmeshexporter(h, &s->handle);
}
static int32_t row_context_createmeshexporter3mf(void* h, Scratch* s) {
  return lumetracore_context_createmeshexporter3mf(h, &s->handle);
}
static int32_t row_context_createmeshanalyser(void* h, Scratch* s) {
  return lumetracore_context_createmeshanalyser(h, &s->handle);
}
static int32_t row_context_createmeshmanipulator(void* h, Scratch* s) {
  return lumetracore_context_createmeshmanipulator(h, &s->handle);
}
static int32_t row_context_createmeshrepairer(void* h, Scratch* s) {
  return lumetracore_context_createmeshrepairer(h, &s->handle);
}
static int32_t row_context_createpartorientator(void* h, Scratch* s) {
  return lumetracore_context_createpartorientator(h, &s->handle);
}
static int32_t row_context_createoutboxminimizer(void* h, Scratch* s) {
  return lumetracore_context_createoutboxminimizer(h, &s->handle);
}
static int32_t row_context_createscene(void* h, Scratch* s) {
  return lumetracore_context_createscene(h, &s->handle);
}
static int32_t row_context_createmcpacker(void* h, Scratch* s) {
  return lumetracore_context_createmcpacker(h, &s->handle);
}
static int32_t row_context_createoutboxpacker(void* h, Scratch* s) {
  return lumetracore_context_createoutboxpacker(h, &s->handle);
}
static int32_t row_context_createscanline2dpacker(void* h, Scratch* s) {
  return lumetracore_context_createscanline2dpacker(h, &s->handle);
}
static int32_t row_context_createscanline3dpacker(void* h, Scratch* s) {
  return lumetracore_context_createscanline3dpacker(h, &s->handle);
}
static int32_t row_context_createsliceoperator(void* h, Scratch* s) {
  return lumetracore_context_createsliceoperator(h, &s->handle);
}
static int32_t row_context_createsliceimporter(void* h, Scratch* s) {
  return lumetracore_context_createsliceimporter(h, &s->handle);
}
static int32_t row_context_createsliceexporter(void* h, Scratch* s) {
  return lumetracore_context_createsliceexporter(h, &s->handle);
}
/* A null callback is accepted on a live context, as check_context_functions proves, so only the
   handle can make this call fail. The same holds for the cancel callback below. */
static int32_t row_context_setstatuscallback(void* h, Scratch* s) {
  (void)s;
  return lumetracore_context_setstatuscallback(h, NULL);
}
static int32_t row_context_setcancelcallback(void* h, Scratch* s) {
  (void)s;
  return lumetracore_context_setcancelcallback(h, NULL);
}
static int32_t row_mesh_getvertexcount(void* h, Scratch* s) {
  return lumetracore_mesh_getvertexcount(h, &s->u32);
}
static int32_t row_mesh_getedgecount(void* h, Scratch* s) {
  return lumetracore_mesh_getedgecount(h, &s->u32);
}
static int32_t row_mesh_getfacecount(void* h, Scratch* s) {
  return lumetracore_mesh_getfacecount(h, &s->u32);
}
/* The 16 counts floats, not vertices, and equals the length of s->f. check_mesh_families shows the
   unit: a mesh of 4 vertices asks for 12. */
static int32_t row_mesh_getvertices(void* h, Scratch* s) {
  return lumetracore_mesh_getvertices(h, 16, &s->u64, s->f);
}
static int32_t row_mesh_getfaces(void* h, Scratch* s) {
  return lumetracore_mesh_getfaces(h, 16, &s->u64, &s->u32);
}
static int32_t row_mesh_isok(void* h, Scratch* s) {
  return lumetracore_mesh_isok(h, &s->u8);
}
static int32_t row_mesh_area(void* h, Scratch* s) {
  return lumetracore_mesh_area(h, s->f);
}
static int32_t row_mesh_volume(void* h, Scratch* s) {
  return lumetracore_mesh_volume(h, s->f);
}
/* The same array stands for both results. That is enough here because each call of the table is
   expected to be refused; a row that could succeed would need two separate arrays. */
static int32_t row_mesh_outbox(void* h, Scratch* s) {
  return lumetracore_mesh_outbox(h, s->f, s->f);
}
/* The input vector is all zeros from check_row. Its values do not matter as long as the pointer is
   valid, because a wrong instance has to be refused whatever the vector holds. The move and rotate
   rows work the same way. */
static int32_t row_mesh_scale(void* h, Scratch* s) {
  return lumetracore_mesh_scale(h, s->f);
}
static int32_t row_mesh_move(void* h, Scratch* s) {
  return lumetracore_mesh_move(h, s->f);
}
static int32_t row_mesh_movestoorigin(void* h, Scratch* s) {
  (void)s;
  return lumetracore_mesh_movestoorigin(h);
}
static int32_t row_mesh_rotate(void* h, Scratch* s) {
  return lumetracore_mesh_rotate(h, s->f, 1.0f);
}
/* This call takes a full 4 x 4 matrix, so it is one of the rows that need all sixteen floats of
   s->f. */
static int32_t row_mesh_apply4times4matrix(void* h, Scratch* s) {
  return lumetracore_mesh_apply4times4matrix(h, s->f);
}
static int32_t row_mesh_duplicate(void* h, Scratch* s) {
  return lumetracore_mesh_duplicate(h, &s->handle);
}
static int32_t row_mesh_addsupportinfo(void* h, Scratch* s) {
  (void)s;
  return lumetracore_mesh_addsupportinfo(h, "x");
}
/* The loaders get a file name that need not exist. The expected answer is the one for the wrong
   instance, so a library that tried the file first would show up as a different code, as the
   missing file in check_mesh_families does. */
static int32_t row_meshimporter_loadstl(void* h, Scratch* s) {
  return lumetracore_meshimporter_loadstl(h, &s->handle, "x");
}
static int32_t row_meshimporter_loadobj(void* h, Scratch* s) {
  return lumetracore_meshimporter_loadobj(h, &s->handle, "x");
}
static int32_t row_meshimporter_loadqcm(void* h, Scratch* s) {
  return lumetracore_meshimporter_loadqcm(h, &s->handle, "x");
}
static int32_t row_meshimporter_loadgts(void* h, Scratch* s) {
  return lumetracore_meshimporter_loadgts(h, &s->handle, "x");
}
static int32_t row_meshimporter_loadvrml(void* h, Scratch* s) {
  return lumetracore_meshimporter_loadvrml(h, &s->handle, "x");
}
static int32_t row_meshimporter_loadply(void* h, Scratch* s) {
  return lumetracore_meshimporter_loadply(h, &s->handle, "x");
}
/* Passes zeroed bytes as the record. The row expects the error for the instance and not
   INVALIDMESHDX, the code check_mesh_exchange gets for an unusable record, and so it also fixes
   which of the two is reported. */
static int32_t row_meshimporter_convertfrommeshdx(void* h, Scratch* s) {
  return lumetracore_meshimporter_convertfrommeshdx(h, &s->handle, &s->meshdx);
}
/* The savers take the mesh as a second handle, so gMesh must be live while the table runs. With a
   dead mesh a refusal would no longer show which of the two handles caused it. */
static int32_t row_meshexporter_savestl(void* h, Scratch* s) {
  (void)s;
  return lumetracore_meshexporter_savestl(h, gMesh, "x");
}
static int32_t row_meshexporter_saveobj(void* h, Scratch* s) {
  (void)s;
  return lumetracore_meshexporter_saveobj(h, gMesh, "x");
}
static int32_t row_meshexporter_saveqcm(void* h, Scratch* s) {
  (void)s;
  return lumetracore_meshexporter_saveqcm(h, gMesh, "x");
}
static int32_t row_meshexporter_savegts(void* h, Scratch* s) {
  (void)s;
  return lumetracore_meshexporter_savegts(h, gMesh, "x");
}
static int32_t row_meshexporter_savevrml(void* h, Scratch* s) {
  (void)s;
  return lumetracore_meshexporter_savevrml(h, gMesh, "x");
}
static int32_t row_meshexporter_saveply(void* h, Scratch* s) {
  (void)s;
  return lumetracore_meshexporter_saveply(h, gMesh, "x");
}
static int32_t row_meshexporter_converttomeshdx(void* h, Scratch* s) {
  return lumetracore_meshexporter_converttomeshdx(h, gMesh, &s->meshdx);
}
/* The one live mesh fills both mesh arguments; the row needs two valid handles, not two different
   ones. */
static int32_t row_meshexporter3mf_addmeshwithsupport(void* h, Scratch* s) {
  (void)s;
  return lumetracore_meshexporter3mf_addmeshwithsupport(h, gMesh, gMesh);
}
static int32_t row_meshexporter3mf_addmesh(void* h, Scratch* s) {
  (void)s;
  return lumetracore_meshexporter3mf_addmesh(h, gMesh);
}
static int32_t row_meshexporter3mf_exporttofile(void* h, Scratch* s) {
  (void)s;
  return lumetracore_meshexporter3mf_exporttofile(h, "x", "x");
}
static int32_t row_meshrepairer_extendedrepair(void* h, Scratch* s) {
  (void)s;
  return lumetracore_meshrepairer_extendedrepair(h, gMesh);
}
static int32_t row_meshrepairer_defaultrepair(void* h, Scratch* s) {
  (void)s;
  return lumetracore_meshrepairer_defaultrepair(h, gMesh);
}
static int32_t row_meshrepairer_simplerepair(void* h, Scratch* s) {
  (void)s;
  return lumetracore_meshrepairer_simplerepair(h, gMesh);
}
/* The two operands may be the same mesh because the operation is never meant to start. The result
   goes to s->handle, so check_row would notice a mesh made in spite of the refusal. */
static int32_t row_meshrepairer_boolean(void* h, Scratch* s) {
  return lumetracore_meshrepairer_boolean(h, &s->handle, gMesh, gMesh, "add");
}
static int32_t row_meshrepairer_wrap(void* h, Scratch* s) {
  (void)s;
  return lumetracore_meshrepairer_wrap(h, gMesh);
}
static int32_t row_meshrepairer_hollow(void* h, Scratch* s) {
  return lumetracore_meshrepairer_hollow(h, &s->handle, gMesh, 1.0f, 1.0f, "hollow");
}
static int32_t row_meshanalyser_calccenterofgravity(void* h, Scratch* s) {
  return lumetracore_meshanalyser_calccenterofgravity(h, s->f, gMesh);
}
/* The verdict goes to a single byte and the last argument is a double, unlike the float parameters
   of most rows; the literal is therefore 1.0 without the f suffix. */
static int32_t row_meshanalyser_trappedpowderanalysis(void* h, Scratch* s) {
  return lumetracore_meshanalyser_trappedpowderanalysis(h, &s->u8, gMesh, 1.0);
}
static int32_t row_meshanalyser_calcaspectratio(void* h, Scratch* s) {
  return lumetracore_meshanalyser_calcaspectratio(h, &s->d, gMesh);
}
static int32_t row_meshmanipulator_reducetriangles(void* h, Scratch* s) {
  (void)s;
  return lumetracore_meshmanipulator_reducetriangles(h, gMesh, 1.0f);
}
static int32_t row_partorientator_searchorientations(void* h, Scratch* s) {
  (void)s;
  return lumetracore_partorientator_searchorientations(h, gMesh);
}
static int32_t row_partorientator_getnumberofsolutions(void* h, Scratch* s) {
  return lumetracore_partorientator_getnumberofsolutions(h, &s->i32);
}
/* Solution 0 is asked of an instance that is no orientator at all, so the row wants the error for
   the instance and not NOORIENTATIONS, which a live orientator returns before a search. */
static int32_t row_partorientator_getrotationmatrixforsolution(void* h, Scratch* s) {
  return lumetracore_partorientator_getrotationmatrixforsolution(h, s->f, 0);
}
/* Four results share one float here, which is enough for calls that are expected to write nothing.
   check_part_orientator gives each result its own place because there the values are read. */
static int32_t row_partorientator_getinfoforsolution(void* h, Scratch* s) {
  return lumetracore_partorientator_getinfoforsolution(h, 0, s->f, s->f, s->f, s->f);
}
static int32_t row_partorientator_getindexforbestsolutionfor(void* h, Scratch* s) {
  return lumetracore_partorientator_getindexforbestsolutionfor(h, &s->i32, "x");
}
static int32_t row_partorientator_setsuppportangle(void* h, Scratch* s) {
  (void)s;
  return lumetracore_partorientator_setsuppportangle(h, 1.0f);
}
static int32_t row_partorientator_getsuppportangle(void* h, Scratch* s) {
  return lumetracore_partorientator_getsuppportangle(h, s->f);
}
static int32_t row_partorientator_setsmallestdistancebetweenminima(void* h, Scratch* s) {
  (void)s;
  return lumetracore_partorientator_setsmallestdistancebetweenminima(h, 1.0f);
}
static int32_t row_partorientator_getsmallestdistancebetweenminima(void* h, Scratch* s) {
  return lumetracore_partorientator_getsmallestdistancebetweenminima(h, s->f);
}
static int32_t row_partorientator_setdistancefromplatform(void* h, Scratch* s) {
  (void)s;
  return lumetracore_partorientator_setdistancefromplatform(h, 1.0f);
}
static int32_t row_partorientator_getdistancefromplatform(void* h, Scratch* s) {
  return lumetracore_partorientator_getdistancefromplatform(h, s->f);
}
static int32_t row_partorientator_setsupportbottomsurface(void* h, Scratch* s) {
  (void)s;
  return lumetracore_partorientator_setsupportbottomsurface(h, 0);
}
static int32_t row_partorientator_getsupportbottomsurface(void* h, Scratch* s) {
  return lumetracore_partorientator_getsupportbottomsurface(h, &s->u8);
}
static int32_t row_partorientator_setrotationaxisconstraint(void* h, Scratch* s) {
  (void)s;
  return lumetracore_partorientator_setrotationaxisconstraint(h, "x");
}
/* String getters take the buffer size, a place for the needed length and the buffer, in that
   order. The 64 must not exceed the size of s->text. */
static int32_t row_partorientator_getrotationaxisconstraint(void* h, Scratch* s) {
  return lumetracore_partorientator_getrotationaxisconstraint(h, 64, &s->u32, s->text);
}
static int32_t row_outboxminimizer_setminimizingtype(void* h, Scratch* s) {
  (void)s;
  return lumetracore_outboxminimizer_setminimizingtype(h, "x");
}
static int32_t row_outboxminimizer_getminimizingtype(void* h, Scratch* s) {
  return lumetracore_outboxminimizer_getminimizingtype(h, 64, &s->u32, s->text);
}
/* Takes a matrix to write and a mesh to read. The matrix needs all sixteen floats, as
   check_outbox_minimizer reads entries up to index 15. */
static int32_t row_outboxminimizer_minimize(void* h, Scratch* s) {
  return lumetracore_outboxminimizer_minimize(h, s->f, gMesh);
}
static int32_t row_scene_setscenesize(void* h, Scratch* s) {
  return lumetracore_scene_setscenesize(h, s->f, s->f);
}
static int32_t row_scene_getscenesize(void* h, Scratch* s) {
  return lumetracore_scene_getscenesize(h, s->f, s->f);
}
static int32_t row_scene_getmeshcount(void* h, Scratch* s) {
  return lumetracore_scene_getmeshcount(h, &s->i32);
}
/* Here the index of the mesh comes after the buffer, at the end of the list. Index 0 is harmless,
   since the instance is never a scene in these calls. */
static int32_t row_scene_getmeshidentifier(void* h, Scratch* s) {
  return lumetracore_scene_getmeshidentifier(h, 64, &s->u32, s->text, 0);
}
static int32_t row_scene_addmesh(void* h, Scratch* s) {
  (void)s;
  return lumetracore_scene_addmesh(h, gMesh, "x");
}
static int32_t row_scene_removemesh(void* h, Scratch* s) {
  (void)s;
  return lumetracore_scene_removemesh(h, "x");
}
/* Hands a mesh back, so the result belongs in s->handle, where check_row looks for it; a removal,
   as in the row above, has no result to watch. */
static int32_t row_scene_extractmesh(void* h, Scratch* s) {
  return lumetracore_scene_extractmesh(h, &s->handle, "x");
}
static int32_t row_scene_getitemcount(void* h, Scratch* s) {
  return lumetracore_scene_getitemcount(h, &s->i32);
}
static int32_t row_scene_getitem(void* h, Scratch* s) {
  return lumetracore_scene_getitem(h, &s->handle, 0);
}
/* Reads a matrix from s->f and writes the new item to s->handle. The matrix is all zeros, which is
   fine only because the call is expected to stop at the instance. */
static int32_t row_scene_additem(void* h, Scratch* s) {
  return lumetracore_scene_additem(h, &s->handle, "x", s->f);
}
static int32_t row_scene_removeitem(void* h, Scratch* s) {
  (void)s;
  return lumetracore_scene_removeitem(h, 0);
}
static int32_t row_scene_exporttostl(void* h, Scratch* s) {
  (void)s;
  return lumetracore_scene_exporttostl(h, "x");
}
static int32_t row_scene_checkforcollision(void* h, Scratch* s) {
  return lumetracore_scene_checkforcollision(h, &s->u8);
}
static int32_t row_sceneitem_getid(void* h, Scratch* s) {
  return lumetracore_sceneitem_getid(h, &s->i32);
}
static int32_t row_sceneitem_getmeshidentifier(void* h, Scratch* s) {
  return lumetracore_sceneitem_getmeshidentifier(h, 64, &s->u32, s->text);
}
static int32_t row_sceneitem_getmatrix(void* h, Scratch* s) {
  return lumetracore_sceneitem_getmatrix(h, s->f);
}
static int32_t row_sceneitem_setmatrix(void* h, Scratch* s) {
  return lumetracore_sceneitem_setmatrix(h, s->f);
}
static int32_t row_sceneitem_getmesh(void* h, Scratch* s) {
  return lumetracore_sceneitem_getmesh(h, &s->handle);
}
static int32_t row_sceneitem_setselectionflag(void* h, Scratch* s) {
  (void)s;
  return lumetracore_sceneitem_setselectionflag(h, 0);
}
static int32_t row_sceneitem_getselectionflag(void* h, Scratch* s) {
  return lumetracore_sceneitem_getselectionflag(h, &s->u8);
}
/* The option name follows the buffer here, so the text under test is both an input and an output:
   "x" goes in and s->text would receive the answer. */
static int32_t row_sceneitem_getpackingoption(void* h, Scratch* s) {
  return lumetracore_sceneitem_getpackingoption(h, 64, &s->u32, s->text, "x");
}
static int32_t row_sceneitem_setpackingoption(void* h, Scratch* s) {
  (void)s;
  return lumetracore_sceneitem_setpackingoption(h, "x", "x");
}
static int32_t row_sceneitem_getpackingresult(void* h, Scratch* s) {
  return lumetracore_sceneitem_getpackingresult(h, 64, &s->u32, s->text);
}
static int32_t row_sceneitem_getcollisionresult(void* h, Scratch* s) {
  return lumetracore_sceneitem_getcollisionresult(h, 64, &s->u32, s->text);
}
static int32_t row_mcpacker_setpackquality(void* h, Scratch* s) {
  (void)s;
  return lumetracore_mcpacker_setpackquality(h, 0);
}
static int32_t row_mcpacker_getpackquality(void* h, Scratch* s) {
  return lumetracore_mcpacker_getpackquality(h, &s->i32);
}
static int32_t row_mcpacker_setdistancewallxy(void* h, Scratch* s) {
  (void)s;
  return lumetracore_mcpacker_setdistancewallxy(h, 1.0f);
}
static int32_t row_mcpacker_getdistancewallxy(void* h, Scratch* s) {
  return lumetracore_mcpacker_getdistancewallxy(h, s->f);
}
static int32_t row_mcpacker_setdistanceplatformz(void* h, Scratch* s) {
  (void)s;
  return lumetracore_mcpacker_setdistanceplatformz(h, 1.0f);
}
static int32_t row_mcpacker_getdistanceplatformz(void* h, Scratch* s) {
  return lumetracore_mcpacker_getdistanceplatformz(h, s->f);
}
static int32_t row_mcpacker_setdistance(void* h, Scratch* s) {
  (void)s;
  return lumetracore_mcpacker_setdistance(h, 1.0f);
}
static int32_t row_mcpacker_getdistance(void* h, Scratch* s) {
  return lumetracore_mcpacker_getdistance(h, s->f);
}
/* Passes a null scene, as s->other is never set, where the other pack rows pass gScene. The
   expected codes are the same as for every row, so a released instance has to give INVALIDCAST
   even with a null scene beside it. */
static int32_t row_mcpacker_pack(void* h, Scratch* s) {
  return lumetracore_mcpacker_pack(h, &s->i32, s->other);
}
static int32_t row_outboxpacker_setvoxelsize(void* h, Scratch* s) {
  (void)s;
  return lumetracore_outboxpacker_setvoxelsize(h, 1.0f);
}
static int32_t row_outboxpacker_getvoxelsize(void* h, Scratch* s) {
  return lumetracore_outboxpacker_getvoxelsize(h, s->f);
}
static int32_t row_outboxpacker_setdistance(void* h, Scratch* s) {
  (void)s;
  return lumetracore_outboxpacker_setdistance(h, 1.0f);
}
static int32_t row_outboxpacker_getdistance(void* h, Scratch* s) {
  return lumetracore_outboxpacker_getdistance(h, s->f);
}
static int32_t row_outboxpacker_setdistancewallxy(void* h, Scratch* s) {
  (void)s;
  return lumetracore_outboxpacker_setdistancewallxy(h, 1.0f);
}
static int32_t row_outboxpacker_getdistancewallxy(void* h, Scratch* s) {
  return lumetracore_outboxpacker_getdistancewallxy(h, s->f);
}
static int32_t row_outboxpacker_setdistanceplatformz(void* h, Scratch* s) {
  (void)s;
  return lumetracore_outboxpacker_setdistanceplatformz(h, 1.0f);
}
static int32_t row_outboxpacker_getdistanceplatformz(void* h, Scratch* s) {
  return lumetracore_outboxpacker_getdistanceplatformz(h, s->f);
}
/* Uses the live gScene so that a refusal can only concern the packer itself. gScene is set by
   check_wrong_handles before the loop and cleared after it. */
static int32_t row_outboxpacker_pack(void* h, Scratch* s) {
  return lumetracore_outboxpacker_pack(h, &s->i32, gScene);
}
static int32_t row_scanline2dpacker_setdistance(void* h, Scratch* s) {
  (void)s;
  return lumetracore_scanline2dpacker_setdistance(h, 1.0f);
}
static int32_t row_scanline2dpacker_getdistance(void* h, Scratch* s) {
  return lumetracore_scanline2dpacker_getdistance(h, s->f);
}
static int32_t row_scanline2dpacker_setvoxelsize(void* h, Scratch* s) {
  (void)s;
  return lumetracore_scanline2dpacker_setvoxelsize(h, 1.0f);
}
static int32_t row_scanline2dpacker_getvoxelsize(void* h, Scratch* s) {
  return lumetracore_scanline2dpacker_getvoxelsize(h, s->f);
}
static int32_t row_scanline2dpacker_setdistancewallxy(void* h, Scratch* s) {
  (void)s;
  return lumetracore_scanline2dpacker_setdistancewallxy(h, 1.0f);
}
static int32_t row_scanline2dpacker_getdistancewallxy(void* h, Scratch* s) {
  return lumetracore_scanline2dpacker_getdistancewallxy(h, s->f);
}
static int32_t row_scanline2dpacker_setzrotationsteps(void* h, Scratch* s) {
  (void)s;
  return lumetracore_scanline2dpacker_setzrotationsteps(h, 0);
}
static int32_t row_scanline2dpacker_getzrotationsteps(void* h, Scratch* s) {
  return lumetracore_scanline2dpacker_getzrotationsteps(h, &s->i32);
}
/* As with the outbox packer, the scene is live and the count result goes to s->i32, which starts
   at 0 and is not examined afterwards. */
static int32_t row_scanline2dpacker_pack(void* h, Scratch* s) {
  return lumetracore_scanline2dpacker_pack(h, &s->i32, gScene);
}
static int32_t row_scanline3dpacker_setvoxelsize(void* h, Scratch* s) {
  (void)s;
  return lumetracore_scanline3dpacker_setvoxelsize(h, 1.0f);
}
static int32_t row_scanline3dpacker_getvoxelsize(void* h, Scratch* s) {
  return lumetracore_scanline3dpacker_getvoxelsize(h, s->f);
}
static int32_t row_scanline3dpacker_setdistancewallxy(void* h, Scratch* s) {
  (void)s;
  return lumetracore_scanline3dpacker_setdistancewallxy(h, 1.0f);
}
static int32_t row_scanline3dpacker_getdistancewallxy(void* h, Scratch* s) {
  return lumetracore_scanline3dpacker_getdistancewallxy(h, s->f);
}
static int32_t row_scanline3dpacker_setdistanceplatformz(void* h, Scratch* s) {
  (void)s;
  return lumetracore_scanline3dpacker_setdistanceplatformz(h, 1.0f);
}
static int32_t row_scanline3dpacker_getdistanceplatformz(void* h, Scratch* s) {
  return lumetracore_scanline3dpacker_getdistanceplatformz(h, s->f);
}
static int32_t row_scanline3dpacker_setzrotationsteps(void* h, Scratch* s) {
  (void)s;
  return lumetracore_scanline3dpacker_setzrotationsteps(h, 0);
}
static int32_t row_scanline3dpacker_getzrotationsteps(void* h, Scratch* s) {
  return lumetracore_scanline3dpacker_getzrotationsteps(h, &s->i32);
}
/* The flag is passed as 0 and read back, in the row below, through a byte. The flag getters of
   this table write to s->u8, the counts to s->i32. */
static int32_t row_scanline3dpacker_setinterlockingprotection(void* h, Scratch* s) {
  (void)s;
  return lumetracore_scanline3dpacker_setinterlockingprotection(h, 0);
}
static int32_t row_scanline3dpacker_getinterlockingprotection(void* h, Scratch* s) {
  return lumetracore_scanline3dpacker_getinterlockingprotection(h, &s->u8);
}
static int32_t row_scanline3dpacker_setminimizeoutbox(void* h, Scratch* s) {
  (void)s;
  return lumetracore_scanline3dpacker_setminimizeoutbox(h, 0);
}
static int32_t row_scanline3dpacker_getminimizeoutbox(void* h, Scratch* s) {
  return lumetracore_scanline3dpacker_getminimizeoutbox(h, &s->u8);
}
static int32_t row_scanline3dpacker_setflippingupsidedown(void* h, Scratch* s) {
  (void)s;
  return lumetracore_scanline3dpacker_setflippingupsidedown(h, 0);
}
static int32_t row_scanline3dpacker_getflippingupsidedown(void* h, Scratch* s) {
  return lumetracore_scanline3dpacker_getflippingupsidedown(h, &s->u8);
}
static int32_t row_scanline3dpacker_pack(void* h, Scratch* s) {
  return lumetracore_scanline3dpacker_pack(h, &s->i32, gScene);
}
static int32_t row_sliceoperator_setzstart(void* h, Scratch* s) {
  (void)s;
  return lumetracore_sliceoperator_setzstart(h, 1.0f);
}
static int32_t row_sliceoperator_getzstart(void* h, Scratch* s) {
  return lumetracore_sliceoperator_getzstart(h, s->f);
}
static int32_t row_sliceoperator_setzend(void* h, Scratch* s) {
  (void)s;
  return lumetracore_sliceoperator_setzend(h, 1.0f);
}
static int32_t row_sliceoperator_getzend(void* h, Scratch* s) {
  return lumetracore_sliceoperator_getzend(h, s->f);
}
static int32_t row_sliceoperator_setadjustzrange(void* h, Scratch* s) {
  (void)s;
  return lumetracore_sliceoperator_setadjustzrange(h, 0);
}
static int32_t row_sliceoperator_getadjustzrange(void* h, Scratch* s) {
  return lumetracore_sliceoperator_getadjustzrange(h, &s->u8);
}
/* The only row that names a mesh and also returns an instance from a slicer. The layer height is
   1.0, the same call shape check_wrong_handles uses to build gSlice. */
static int32_t row_sliceoperator_slicemesh(void* h, Scratch* s) {
  return lumetracore_sliceoperator_slicemesh(h, &s->handle, gMesh, 1.0f);
}
static int32_t row_sliceimporter_loadusf(void* h, Scratch* s) {
  return lumetracore_sliceimporter_loadusf(h, &s->handle, "x");
}
/* Needs a live slice object beside the wrong exporter, which is why check_wrong_handles slices the
   empty mesh before it runs the table. */
static int32_t row_sliceexporter_saveusf(void* h, Scratch* s) {
  (void)s;
  return lumetracore_sliceexporter_saveusf(h, gSlice, "x");
}
static int32_t row_sliceobject_layercount(void* h, Scratch* s) {
  return lumetracore_sliceobject_layercount(h, &s->i32);
}
static int32_t row_sliceobject_layerheight(void* h, Scratch* s) {
  return lumetracore_sliceobject_layerheight(h, s->f, 0);
}
/* Layer and point indices in the slice rows are all 0. The handle is never a slice object or
   layer, so no index can be judged against a real range. */
static int32_t row_sliceobject_layer(void* h, Scratch* s) {
  return lumetracore_sliceobject_layer(h, &s->handle, 0);
}
static int32_t row_sliceobject_createoffset(void* h, Scratch* s) {
  return lumetracore_sliceobject_createoffset(h, &s->handle, 1.0f, 1.0f, 0);
}
static int32_t row_slicelayer_contourcount(void* h, Scratch* s) {
  return lumetracore_slicelayer_contourcount(h, &s->i32);
}
static int32_t row_slicelayer_hatchcount(void* h, Scratch* s) {
  return lumetracore_slicelayer_hatchcount(h, &s->i32);
}
static int32_t row_slicelayer_contourlength(void* h, Scratch* s) {
  return lumetracore_slicelayer_contourlength(h, s->f);
}
static int32_t row_slicelayer_hatchlength(void* h, Scratch* s) {
  return lumetracore_slicelayer_hatchlength(h, s->f);
}
static int32_t row_slicelayer_getpointcount(void* h, Scratch* s) {
  return lumetracore_slicelayer_getpointcount(h, &s->i32, 0);
}
static int32_t row_slicelayer_getpointpos(void* h, Scratch* s) {
  return lumetracore_slicelayer_getpointpos(h, s->f, 0, 0);
}
static int32_t row_slicelayer_getsize(void* h, Scratch* s) {
  return lumetracore_slicelayer_getsize(h, s->f, s->f);
}

/* Every row is called with each wrong handle by check_wrong_handles. An export gets tested here
   only if it has both an adapter above and an entry in this table; without the entry it is
   silently left out, and the number printed by main does not count it. The order of entries has no
   meaning, but the flag does: 1 on a row that does not take a context would skip its wrong kind
   test, and 0 on a context row would make a valid call. */
static const Row kRows[] = {
    {"lumetracore_context_setdllpath", 1, row_context_setdllpath},
    {"lumetracore_context_createemptymesh", 1, row_context_createemptymesh},
    {"lumetracore_context_createmesh", 1, row_context_createmesh},
    {"lumetracore_context_createmeshfromtriangles", 1, row_context_createmeshfromtriangles},
    {"lumetracore_context_createmeshimporter", 1, row_context_createmeshimporter},
    {"lumetracore_context_createmeshexporter", 1, row_context_createmeshexporter},
    {"lumetracore_context_createmeshexporter3mf", 1, row_context_createmeshexporter3mf},
    {"lumetracore_context_createmeshanalyser", 1, row_context_createmeshanalyser},
    {"lumetracore_context_createmeshmanipulator", 1, row_context_createmeshmanipulator},
    {"lumetracore_context_createmeshrepairer", 1, row_context_createmeshrepairer},
    {"lumetracore_context_createpartorientator", 1, row_context_createpartorientator},
    {"lumetracore_context_createoutboxminimizer", 1, row_context_createoutboxminimizer},
    {"lumetracore_context_createscene", 1, row_context_createscene},
    {"lumetracore_context_createmcpacker", 1, row_context_createmcpacker},
    {"lumetracore_context_createoutboxpacker", 1, row_context_createoutboxpacker},
    {"lumetracore_context_createscanline2dpacker", 1, row_context_createscanline2dpacker},
    {"lumetracore_context_createscanline3dpacker", 1, row_context_createscanline3dpacker},
    {"lumetracore_context_createsliceoperator", 1, row_context_createsliceoperator},
    {"lumetracore_context_createsliceimporter", 1, row_context_createsliceimporter},
    {"lumetracore_context_createsliceexporter", 1, row_context_createsliceexporter},
    {"lumetracore_context_setstatuscallback", 1, row_context_setstatuscallback},
    {"lumetracore_context_setcancelcallback", 1, row_context_setcancelcallback},
    {"lumetracore_mesh_getvertexcount", 0, row_mesh_getvertexcount},
    {"lumetracore_mesh_getedgecount", 0, row_mesh_getedgecount},
    {"lumetracore_mesh_getfacecount", 0, row_mesh_getfacecount},
    {"lumetracore_mesh_getvertices", 0, row_mesh_getvertices},
    {"lumetracore_mesh_getfaces", 0, row_mesh_getfaces},
    {"lumetracore_mesh_isok", 0, row_mesh_isok},
    {"lumetracore_mesh_area", 0, row_mesh_area},
    {"lumetracore_mesh_volume", 0, row_mesh_volume},
    {"lumetracore_mesh_outbox", 0, row_mesh_outbox},
    {"lumetracore_mesh_scale", 0, row_mesh_scale},
    {"lumetracore_mesh_move", 0, row_mesh_move},
    {"lumetracore_mesh_movestoorigin", 0, row_mesh_movestoorigin},
    {"lumetracore_mesh_rotate", 0, row_mesh_rotate},
    {"lumetracore_mesh_apply4times4matrix", 0, row_mesh_apply4times4matrix},
    {"lumetracore_mesh_duplicate", 0, row_mesh_duplicate},
    {"lumetracore_mesh_addsupportinfo", 0, row_mesh_addsupportinfo},
    {"lumetracore_meshimporter_loadstl", 0, row_meshimporter_loadstl},
    {"lumetracore_meshimporter_loadobj", 0, row_meshimporter_loadobj},
    {"lumetracore_meshimporter_loadqcm", 0, row_meshimporter_loadqcm},
    {"lumetracore_meshimporter_loadgts", 0, row_meshimporter_loadgts},
    {"lumetracore_meshimporter_loadvrml", 0, row_meshimporter_loadvrml},
    {"lumetracore_meshimporter_loadply", 0, row_meshimporter_loadply},
    {"lumetracore_meshimporter_convertfrommeshdx", 0, row_meshimporter_convertfrommeshdx},
    {"lumetracore_meshexporter_savestl", 0, row_meshexporter_savestl},
    {"lumetracore_meshexporter_saveobj", 0, row_meshexporter_saveobj},
    {"lumetracore_meshexporter_saveqcm", 0, row_meshexporter_saveqcm},
    {"lumetracore_meshexporter_savegts", 0, row_meshexporter_savegts},
    {"lumetracore_meshexporter_savevrml", 0, row_meshexporter_savevrml},
    {"lumetracore_meshexporter_saveply", 0, row_meshexporter_saveply},
    {"lumetracore_meshexporter_converttomeshdx", 0, row_meshexporter_converttomeshdx},
    {"lumetracore_meshexporter3mf_addmeshwithsupport", 0, row_meshexporter3mf_addmeshwithsupport},
    {"lumetracore_meshexporter3mf_addmesh", 0, row_meshexporter3mf_addmesh},
    {"lumetracore_meshexporter3mf_exporttofile", 0, row_meshexporter3mf_exporttofile},
    {"lumetracore_meshrepairer_extendedrepair", 0, row_meshrepairer_extendedrepair},
    {"lumetracore_meshrepairer_defaultrepair", 0, row_meshrepairer_defaultrepair},
    {"lumetracore_meshrepairer_simplerepair", 0, row_meshrepairer_simplerepair},
    {"lumetracore_meshrepairer_boolean", 0, row_meshrepairer_boolean},
    {"lumetracore_meshrepairer_wrap", 0, row_meshrepairer_wrap},
    {"lumetracore_meshrepairer_hollow", 0, row_meshrepairer_hollow},
    {"lumetracore_meshanalyser_calccenterofgravity", 0, row_meshanalyser_calccenterofgravity},
    {"lumetracore_meshanalyser_trappedpowderanalysis", 0, row_meshanalyser_trappedpowderanalysis},
    {"lumetracore_meshanalyser_calcaspectratio", 0, row_meshanalyser_calcaspectratio},
    {"lumetracore_meshmanipulator_reducetriangles", 0, row_meshmanipulator_reducetriangles},
    {"lumetracore_partorientator_searchorientations", 0, row_partorientator_searchorientations},
    {"lumetracore_partorientator_getnumberofsolutions", 0, row_partorientator_getnumberofsolutions},
    {"lumetracore_partorientator_getrotationmatrixforsolution", 0, row_partorientator_getrotationmatrixforsolution},
    {"lumetracore_partorientator_getinfoforsolution", 0, row_partorientator_getinfoforsolution},
    {"lumetracore_partorientator_getindexforbestsolutionfor", 0, row_partorientator_getindexforbestsolutionfor},
    {"lumetracore_partorientator_setsuppportangle", 0, row_partorientator_setsuppportangle},
    {"lumetracore_partorientator_getsuppportangle", 0, row_partorientator_getsuppportangle},
    {"lumetracore_partorientator_setsmallestdistancebetweenminima", 0, row_partorientator_setsmallestdistancebetweenminima},
    {"lumetracore_partorientator_getsmallestdistancebetweenminima", 0, row_partorientator_getsmallestdistancebetweenminima},
    {"lumetracore_partorientator_setdistancefromplatform", 0, row_partorientator_setdistancefromplatform},
    {"lumetracore_partorientator_getdistancefromplatform", 0, row_partorientator_getdistancefromplatform},
    {"lumetracore_partorientator_setsupportbottomsurface", 0, row_partorientator_setsupportbottomsurface},
    {"lumetracore_partorientator_getsupportbottomsurface", 0, row_partorientator_getsupportbottomsurface},
    {"lumetracore_partorientator_setrotationaxisconstraint", 0, row_partorientator_setrotationaxisconstraint},
    {"lumetracore_partorientator_getrotationaxisconstraint", 0, row_partorientator_getrotationaxisconstraint},
    {"lumetracore_outboxminimizer_setminimizingtype", 0, row_outboxminimizer_setminimizingtype},
    {"lumetracore_outboxminimizer_getminimizingtype", 0, row_outboxminimizer_getminimizingtype},
    {"lumetracore_outboxminimizer_minimize", 0, row_outboxminimizer_minimize},
    {"lumetracore_scene_setscenesize", 0, row_scene_setscenesize},
    {"lumetracore_scene_getscenesize", 0, row_scene_getscenesize},
    {"lumetracore_scene_getmeshcount", 0, row_scene_getmeshcount},
    {"lumetracore_scene_getmeshidentifier", 0, row_scene_getmeshidentifier},
    {"lumetracore_scene_addmesh", 0, row_scene_addmesh},
    {"lumetracore_scene_removemesh", 0, row_scene_removemesh},
    {"lumetracore_scene_extractmesh", 0, row_scene_extractmesh},
    {"lumetracore_scene_getitemcount", 0, row_scene_getitemcount},
    {"lumetracore_scene_getitem", 0, row_scene_getitem},
    {"lumetracore_scene_additem", 0, row_scene_additem},
    {"lumetracore_scene_removeitem", 0, row_scene_removeitem},
    {"lumetracore_scene_exporttostl", 0, row_scene_exporttostl},
    {"lumetracore_scene_checkforcollision", 0, row_scene_checkforcollision},
    {"lumetracore_sceneitem_getid", 0, row_sceneitem_getid},
    {"lumetracore_sceneitem_getmeshidentifier", 0, row_sceneitem_getmeshidentifier},
    {"lumetracore_sceneitem_getmatrix", 0, row_sceneitem_getmatrix},
    {"lumetracore_sceneitem_setmatrix", 0, row_sceneitem_setmatrix},
    {"lumetracore_sceneitem_getmesh", 0, row_sceneitem_getmesh},
    {"lumetracore_sceneitem_setselectionflag", 0, row_sceneitem_setselectionflag},
    {"lumetracore_sceneitem_getselectionflag", 0, row_sceneitem_getselectionflag},
    {"lumetracore_sceneitem_getpackingoption", 0, row_sceneitem_getpackingoption},
    {"lumetracore_sceneitem_setpackingoption", 0, row_sceneitem_setpackingoption},
    {"lumetracore_sceneitem_getpackingresult", 0, row_sceneitem_getpackingresult},
    {"lumetracore_sceneitem_getcollisionresult", 0, row_sceneitem_getcollisionresult},
    {"lumetracore_mcpacker_setpackquality", 0, row_mcpacker_setpackquality},
    {"lumetracore_mcpacker_getpackquality", 0, row_mcpacker_getpackquality},
    {"lumetracore_mcpacker_setdistancewallxy", 0, row_mcpacker_setdistancewallxy},
    {"lumetracore_mcpacker_getdistancewallxy", 0, row_mcpacker_getdistancewallxy},
    {"lumetracore_mcpacker_setdistanceplatformz", 0, row_mcpacker_setdistanceplatformz},
    {"lumetracore_mcpacker_getdistanceplatformz", 0, row_mcpacker_getdistanceplatformz},
    {"lumetracore_mcpacker_setdistance", 0, row_mcpacker_setdistance},
    {"lumetracore_mcpacker_getdistance", 0, row_mcpacker_getdistance},
    {"lumetracore_mcpacker_pack", 0, row_mcpacker_pack},
    {"lumetracore_outboxpacker_setvoxelsize", 0, row_outboxpacker_setvoxelsize},
    {"lumetracore_outboxpacker_getvoxelsize", 0, row_outboxpacker_getvoxelsize},
    {"lumetracore_outboxpacker_setdistance", 0, row_outboxpacker_setdistance},
    {"lumetracore_outboxpacker_getdistance", 0, row_outboxpacker_getdistance},
    {"lumetracore_outboxpacker_setdistancewallxy", 0, row_outboxpacker_setdistancewallxy},
    {"lumetracore_outboxpacker_getdistancewallxy", 0, row_outboxpacker_getdistancewallxy},
    {"lumetracore_outboxpacker_setdistanceplatformz", 0, row_outboxpacker_setdistanceplatformz},
    {"lumetracore_outboxpacker_getdistanceplatformz", 0, row_outboxpacker_getdistanceplatformz},
    {"lumetracore_outboxpacker_pack", 0, row_outboxpacker_pack},
    {"lumetracore_scanline2dpacker_setdistance", 0, row_scanline2dpacker_setdistance},
    {"lumetracore_scanline2dpacker_getdistance", 0, row_scanline2dpacker_getdistance},
    {"lumetracore_scanline2dpacker_setvoxelsize", 0, row_scanline2dpacker_setvoxelsize},
    {"lumetracore_scanline2dpacker_getvoxelsize", 0, row_scanline2dpacker_getvoxelsize},
    {"lumetracore_scanline2dpacker_setdistancewallxy", 0, row_scanline2dpacker_setdistancewallxy},
    {"lumetracore_scanline2dpacker_getdistancewallxy", 0, row_scanline2dpacker_getdistancewallxy},
    {"lumetracore_scanline2dpacker_setzrotationsteps", 0, row_scanline2dpacker_setzrotationsteps},
    {"lumetracore_scanline2dpacker_getzrotationsteps", 0, row_scanline2dpacker_getzrotationsteps},
    {"lumetracore_scanline2dpacker_pack", 0, row_scanline2dpacker_pack},
    {"lumetracore_scanline3dpacker_setvoxelsize", 0, row_scanline3dpacker_setvoxelsize},
    {"lumetracore_scanline3dpacker_getvoxelsize", 0, row_scanline3dpacker_getvoxelsize},
    {"lumetracore_scanline3dpacker_setdistancewallxy", 0, row_scanline3dpacker_setdistancewallxy},
    {"lumetracore_scanline3dpacker_getdistancewallxy", 0, row_scanline3dpacker_getdistancewallxy},
    {"lumetracore_scanline3dpacker_setdistanceplatformz", 0, row_scanline3dpacker_setdistanceplatformz},
    {"lumetracore_scanline3dpacker_getdistanceplatformz", 0, row_scanline3dpacker_getdistanceplatformz},
    {"lumetracore_scanline3dpacker_setzrotationsteps", 0, row_scanline3dpacker_setzrotationsteps},
    {"lumetracore_scanline3dpacker_getzrotationsteps", 0, row_scanline3dpacker_getzrotationsteps},
    {"lumetracore_scanline3dpacker_setinterlockingprotection", 0, row_scanline3dpacker_setinterlockingprotection},
    {"lumetracore_scanline3dpacker_getinterlockingprotection", 0, row_scanline3dpacker_getinterlockingprotection},
    {"lumetracore_scanline3dpacker_setminimizeoutbox", 0, row_scanline3dpacker_setminimizeoutbox},
    {"lumetracore_scanline3dpacker_getminimizeoutbox", 0, row_scanline3dpacker_getminimizeoutbox},
    {"lumetracore_scanline3dpacker_setflippingupsidedown", 0, row_scanline3dpacker_setflippingupsidedown},
    {"lumetracore_scanline3dpacker_getflippingupsidedown", 0, row_scanline3dpacker_getflippingupsidedown},
    {"lumetracore_scanline3dpacker_pack", 0, row_scanline3dpacker_pack},
    {"lumetracore_sliceoperator_setzstart", 0, row_sliceoperator_setzstart},
    {"lumetracore_sliceoperator_getzstart", 0, row_sliceoperator_getzstart},
    {"lumetracore_sliceoperator_setzend", 0, row_sliceoperator_setzend},
    {"lumetracore_sliceoperator_getzend", 0, row_sliceoperator_getzend},
    {"lumetracore_sliceoperator_setadjustzrange", 0, row_sliceoperator_setadjustzrange},
    {"lumetracore_sliceoperator_getadjustzrange", 0, row_sliceoperator_getadjustzrange},
    {"lumetracore_sliceoperator_slicemesh", 0, row_sliceoperator_slicemesh},
    {"lumetracore_sliceimporter_loadusf", 0, row_sliceimporter_loadusf},
    {"lumetracore_sliceexporter_saveusf", 0, row_sliceexporter_saveusf},
    {"lumetracore_sliceobject_layercount", 0, row_sliceobject_layercount},
    {"lumetracore_sliceobject_layerheight", 0, row_sliceobject_layerheight},
    {"lumetracore_sliceobject_layer", 0, row_sliceobject_layer},
    {"lumetracore_sliceobject_createoffset", 0, row_sliceobject_createoffset},
    {"lumetracore_slicelayer_contourcount", 0, row_slicelayer_contourcount},
    {"lumetracore_slicelayer_hatchcount", 0, row_slicelayer_hatchcount},
    {"lumetracore_slicelayer_contourlength", 0, row_slicelayer_contourlength},
    {"lumetracore_slicelayer_hatchlength", 0, row_slicelayer_hatchlength},
    {"lumetracore_slicelayer_getpointcount", 0, row_slicelayer_getpointcount},
    {"lumetracore_slicelayer_getpointpos", 0, row_slicelayer_getpointpos},
    {"lumetracore_slicelayer_getsize", 0, row_slicelayer_getsize},
};

/* Derived from the table, so a new row is picked up by the loop and by the final message without a
   number to update. The cast to int matches the loop counter and the %d of main. */
#define ROW_COUNT ((int)(sizeof(kRows) / sizeof(kRows[0])))

/* Makes one call and checks two things apart from each other: the returned code, and that no
   instance was handed out. One call can therefore add two failures, for example when a factory
   accepts a released context, returns 0 and writes a handle. */
static void check_row(const Row* row, void* handle, int32_t expected, const char* what) {
  Scratch s;
  int32_t got;
  /* A fresh, zeroed Scratch for every call keeps one row from influencing the next. It also gives
     the null start value that the handle check below depends on; without it, leftover stack bytes
     would look like a handle written by the library. */
  memset(&s, 0, sizeof s);
  got = row->call(handle, &s);
  if (got != expected) {
    fprintf(stderr, "%s with %s: %d, expected %d\n", row->name, what, (int)got, (int)expected);
    /* Counts on and does not stop, so one run reports every row that answers wrongly. */
    ++failures;
  }
  /* Checked even when the code was right: a refusal that still stores an instance would leave the
     caller with an object it has no reason to release. */
  if (s.handle != NULL) {
    fprintf(stderr, "%s with %s wrote a handle\n", row->name, what);
    ++failures;
  }
}

/* Runs the whole table. It first builds the live objects the rows pass as second arguments, then
   makes one handle stale, calls every row with each wrong handle, and takes the objects down
   again. A mesh row such as lumetracore_mesh_area is called four times, a context row such as
   lumetracore_context_createscene three times. */
static void check_wrong_handles(void) {
  void* context = NULL;
  void* released = NULL;
  /* Its address is readable memory that the library never handed out. It is not null, so a plain
     null test in the library cannot sort it out. */
  int foreign = 0;
  int i;
  CHECK(lumetracore_createcontext(&context) == 0 && context != NULL);
  CHECK(lumetracore_createcontext(&released) == 0 && released != NULL);
  /* Made while the released instance still lives, so it cannot take its address. */
  CHECK(lumetracore_context_createemptymesh(context, &gMesh) == 0 && gMesh != NULL);
  /* Kept in a file level variable because the adapters have a fixed signature and no other way to
     receive it. */
  CHECK(lumetracore_context_createscene(context, &gScene) == 0 && gScene != NULL);
  {
    void* slicer = NULL;
    CHECK(lumetracore_context_createsliceoperator(context, &slicer) == 0);
    /* Slicing a mesh without any faces has to succeed and give a real object, not a null result;
       the exporter row depends on that object being live. */
    CHECK(lumetracore_sliceoperator_slicemesh(slicer, &gSlice, gMesh, 1.0f) == 0 && gSlice != NULL);
    /* The slicer goes before gSlice is used, so the slice object has to outlive the operator that
       made it. Its own release is checked further down. */
    CHECK(lumetracore_releaseinstance(slicer) == 0);
  }
  /* From here on the variable holds a stale address on purpose. It comes after all the creations
     above, and no call in the loop should create anything, so the address is not expected to come
     back to life during the run. */
  CHECK(lumetracore_releaseinstance(released) == 0);
  for (i = 0; i < ROW_COUNT; ++i) {
    const Row* row = &kRows[i];
    /* Null has its own code: INVALIDPARAM, while an address that is not null but wrong gives
       INVALIDCAST. lumetracore_releaseinstance differs here, since check_global_functions expects
       INVALIDCAST from it for null. */
    check_row(row, NULL, LUMETRACORE_ERROR_INVALIDPARAM, "a null instance");
    check_row(row, released, LUMETRACORE_ERROR_INVALIDCAST, "a released instance");
    check_row(row, &foreign, LUMETRACORE_ERROR_INVALIDCAST, "a foreign address");
    /* The only kind there is yet is the context: a wrong kind for every other family. */
    if (!row->isContextFunction) check_row(row, context, LUMETRACORE_ERROR_INVALIDCAST, "a context");
  }
  /* The globals are released only after the loop, and each is set back to null so that an adapter
     called later could not pass a dead object. The context that made them is released last. */
  CHECK(lumetracore_releaseinstance(gSlice) == 0);
  gSlice = NULL;
  CHECK(lumetracore_releaseinstance(gMesh) == 0);
  gMesh = NULL;
  CHECK(lumetracore_releaseinstance(gScene) == 0);
  gScene = NULL;
  /* Has to succeed although the context was offered as a wrong instance to every row outside its
     own family, so those refusals must leave it intact. */
  CHECK(lumetracore_releaseinstance(context) == 0);
}

/* Checks the context calls with a correct context and wrong other arguments, the opposite of the
   table, where the handle is what is wrong. */
static void check_context_functions(void) {
  void* context = NULL;
  void* out = NULL;
  /* The 9 here and in needed is a value the library is not expected to give, so the comparisons
     after lumetracore_getlasterror can only hold if both were really written. */
  uint8_t hasError = 9;
  uint32_t needed = 9;
  char buffer[8];
  CHECK(lumetracore_createcontext(&context) == 0);
  /* Factories of families not built yet answer 2 after their checks. */
  CHECK(lumetracore_context_createemptymesh(context, NULL) == LUMETRACORE_ERROR_INVALIDPARAM);
  /* The float array is null although the number in front of it is 3, so there is data announced
     and none to read. */
  CHECK(lumetracore_context_createmesh(context, &out, 1, 0, 3, NULL, 0, NULL) == LUMETRACORE_ERROR_INVALIDPARAM);
  CHECK(lumetracore_context_createmeshfromtriangles(context, &out, 9, NULL) == LUMETRACORE_ERROR_INVALIDPARAM);
  CHECK(lumetracore_context_createscene(context, NULL) == LUMETRACORE_ERROR_INVALIDPARAM);
  /* The same factory that was just refused for a null result pointer works with a valid one, so a
     refused call does not spoil the context for the next. */
  CHECK(lumetracore_context_createscene(context, &out) == 0 && out != NULL);
  CHECK(lumetracore_releaseinstance(out) == 0);
  /* The refused calls above left the error flag set, and the successful creation and release in
     between did not clear it. Whoever reads the flag learns that some earlier call failed, not
     that the latest one did. */
  CHECK(lumetracore_getlasterror(&hasError, context, sizeof buffer, &needed, buffer) == 0);
  /* The flag is set but the text is empty: a needed length of 0 and a terminator in the first
     byte. A caller cannot rely on a message being there just because an error is reported. */
  CHECK(hasError == 1 && needed == 0 && buffer[0] == '\0');
  /* Library path: the name must be "lib3mf" exactly. */
  CHECK(lumetracore_context_setdllpath(context, "LIB3MF", "/opt") == LUMETRACORE_ERROR_INVALIDPARAM);
  CHECK(lumetracore_context_setdllpath(context, NULL, "/opt") == LUMETRACORE_ERROR_INVALIDPARAM);
  CHECK(lumetracore_context_setdllpath(context, "lib3mf", NULL) == LUMETRACORE_ERROR_INVALIDPARAM);
  CHECK(lumetracore_context_setdllpath(context, "lib3mf", "/opt") == 0);
  CHECK(lumetracore_context_setstatuscallback(context, NULL) == 0);
  CHECK(lumetracore_context_setcancelcallback(context, NULL) == 0);
  CHECK(lumetracore_releaseinstance(context) == 0);
  /* The second release of the same handle must be refused. The handle is dead after the first, and
     the answer is the one any stale handle gets in the table. */
  CHECK(lumetracore_releaseinstance(context) == LUMETRACORE_ERROR_INVALIDCAST);
}

/* Covers the exports that need no instance, and with them the rules for string results that the
   getters of the other families follow too. */
static void check_global_functions(void) {
  uint32_t major = 7, minor = 7, micro = 7, needed = 99;
  uint8_t hasError = 9;
  char buffer[64];
  size_t i;
  CHECK(lumetracore_getlibraryversion(&major, &minor, &micro) == 0);
  CHECK(major == 1 && minor == 0 && micro == 0);
  /* The first call has overwritten the marker with 1, so it is set again. Finding 7 after the
     refused call proves that all three pointers are checked before any of them is written;
     otherwise major would be 1 by then. */
  major = 7;
  CHECK(lumetracore_getlibraryversion(&major, NULL, &micro) == LUMETRACORE_ERROR_INVALIDPARAM);
  CHECK(major == 7);

  /* The size query: a null buffer with size 0 succeeds and reports the length without the
     terminator. For "948" that is 3, so a caller has to allocate needed + 1, here 4 bytes. */
  CHECK(lumetracore_getbuildversion(0, &needed, NULL) == 0 && needed == 3);
  /* Three bytes hold the digits but not the terminator, so the call fails, yet it still reports
     the length. A caller can use that number to try again with enough room. */
  CHECK(lumetracore_getbuildversion(3, &needed, buffer) == LUMETRACORE_ERROR_BUFFERTOOSMALL && needed == 3);
  /* Exactly 4 bytes are enough, and the length pointer may be null as long as there is a buffer.
     With both of them null, as in the next check, there is nowhere to put an answer and the call
     is refused. */
  CHECK(lumetracore_getbuildversion(4, NULL, buffer) == 0 && strcmp(buffer, "948") == 0);
  CHECK(lumetracore_getbuildversion(4, NULL, NULL) == LUMETRACORE_ERROR_INVALIDPARAM);

  /* Puts a visible character in the first byte, so the test for a terminator can only pass if the
     call really wrote the empty string. */
  buffer[0] = 'x';
  CHECK(lumetracore_getreleaseinfo(1, &needed, buffer) == 0 && needed == 0 && buffer[0] == '\0');
  /* A size of 0 counts as a query only with a null buffer. With a buffer it means no room even for
     the terminator, so the empty text, which needs 1 byte, is already too long. */
  CHECK(lumetracore_getreleaseinfo(0, &needed, buffer) == LUMETRACORE_ERROR_BUFFERTOOSMALL);

  /* The 64 byte buffer leaves ample room for 40 characters and the terminator. strlen is compared
     besides needed, because needed alone would not show that the text is terminated in the right
     place. */
  CHECK(lumetracore_getgithash(sizeof buffer, &needed, buffer) == 0 && needed == 40 && strlen(buffer) == 40);
  /* Only digits and lower case a to f pass; a hash in capitals would fail. The loop relies on the
     length of 40 checked just above. */
  for (i = 0; i < 40; ++i) CHECK((buffer[i] >= '0' && buffer[i] <= '9') || (buffer[i] >= 'a' && buffer[i] <= 'f'));

  /* A missing path is refused as a bad argument, while a proper path gets NOTIMPLEMENTED. The
     argument is thus judged before the call admits that it does nothing. */
  CHECK(lumetracore_setjournal(NULL) == LUMETRACORE_ERROR_INVALIDPARAM);
  CHECK(lumetracore_setjournal("journal.txt") == LUMETRACORE_ERROR_NOTIMPLEMENTED);

  CHECK(lumetracore_createcontext(NULL) == LUMETRACORE_ERROR_INVALIDPARAM);
  CHECK(lumetracore_releaseinstance(NULL) == LUMETRACORE_ERROR_INVALIDCAST);
  /* The address of a local array is not null and not an instance; it must be refused without being
     taken for an object to destroy. */
  CHECK(lumetracore_releaseinstance(buffer) == LUMETRACORE_ERROR_INVALIDCAST);
  CHECK(lumetracore_getlasterror(&hasError, NULL, sizeof buffer, &needed, buffer) == LUMETRACORE_ERROR_INVALIDCAST);
  /* Both the result pointer and the instance are null. The code is INVALIDPARAM and not the
     INVALIDCAST of the call before, which shows that the result pointer is checked first. */
  CHECK(lumetracore_getlasterror(NULL, NULL, sizeof buffer, &needed, buffer) == LUMETRACORE_ERROR_INVALIDPARAM);
  /* Still the value from the declaration: the refused call that had a valid pointer did not write
     through it. */
  CHECK(hasError == 9);
}

/* Slice objects and layers check their result pointers before the instance:
 * a null result pointer gives 3 whatever the handle (here a context). */
static void check_slice_result_pointers(void) {
  void* context = NULL;
  /* The valid partner for lumetracore_slicelayer_getsize, which has two results. Each is made null
     in turn, so both pointers are proved to be checked. */
  float f[2] = {0, 0};
  int32_t n = 0;
  void* out = NULL;
  CHECK(lumetracore_createcontext(&context) == 0);
  CHECK(lumetracore_sliceobject_layercount(context, NULL) == LUMETRACORE_ERROR_INVALIDPARAM);
  CHECK(lumetracore_sliceobject_layerheight(context, NULL, 0) == LUMETRACORE_ERROR_INVALIDPARAM);
  CHECK(lumetracore_sliceobject_layer(context, NULL, 0) == LUMETRACORE_ERROR_INVALIDPARAM);
  /* The context is also the wrong kind for this call, so two errors compete. Getting INVALIDPARAM
     and not INVALIDCAST is what proves the order of the checks. */
  CHECK(lumetracore_sliceobject_createoffset(context, NULL, 1.0f, 0.0f, 0) == LUMETRACORE_ERROR_INVALIDPARAM);
  CHECK(lumetracore_slicelayer_contourcount(context, NULL) == LUMETRACORE_ERROR_INVALIDPARAM);
  CHECK(lumetracore_slicelayer_hatchcount(context, NULL) == LUMETRACORE_ERROR_INVALIDPARAM);
  CHECK(lumetracore_slicelayer_contourlength(context, NULL) == LUMETRACORE_ERROR_INVALIDPARAM);
  CHECK(lumetracore_slicelayer_hatchlength(context, NULL) == LUMETRACORE_ERROR_INVALIDPARAM);
  CHECK(lumetracore_slicelayer_getpointcount(context, NULL, 0) == LUMETRACORE_ERROR_INVALIDPARAM);
  CHECK(lumetracore_slicelayer_getpointpos(context, NULL, 0, 0) == LUMETRACORE_ERROR_INVALIDPARAM);
  CHECK(lumetracore_slicelayer_getsize(context, NULL, f) == LUMETRACORE_ERROR_INVALIDPARAM);
  CHECK(lumetracore_slicelayer_getsize(context, f, NULL) == LUMETRACORE_ERROR_INVALIDPARAM);
  /* With valid pointers the context is the wrong kind, and nothing is written. */
  CHECK(lumetracore_sliceobject_layer(context, &out, 0) == LUMETRACORE_ERROR_INVALIDCAST && out == NULL);
  CHECK(lumetracore_slicelayer_getpointcount(context, &n, 0) == LUMETRACORE_ERROR_INVALIDCAST && n == 0);
  CHECK(lumetracore_releaseinstance(context) == 0);
}

/* Mesh families: a tetrahedron from loose triangles, measured, copied, analysed. */
static void check_mesh_families(void) {
  /* Four triangles of 3 corners with 3 coordinates each, 4 x 3 x 3 = 36 floats. The 12 corners
     repeat the 4 points at the origin and at distance 1 on each axis. The corners of each face run
     so that its normal points outwards: the first face, in the plane z = 0, has its normal along
     minus z. Reversing a single face would spoil the closed surface the checks rely on. */
  static const float tetra[36] = {0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1,
                                  0, 0, 0, 0, 0, 1, 0, 1, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
  void* context = NULL;
  void* mesh = NULL;
  void* copy = NULL;
  void* analyser = NULL;
  void* importer = NULL;
  void* loaded = NULL;
  uint32_t vertices = 0, edges = 0, faces = 0;
  uint64_t needed = 0;
  uint8_t ok = 0;
  float volume = 0, center[3] = {0, 0, 0};
  const float offset[3] = {1, 0, 0};
  CHECK(lumetracore_createcontext(&context) == 0);
  CHECK(lumetracore_context_createmeshfromtriangles(context, &mesh, 36, tetra) == 0);
  /* One triangle takes 9 floats, so 10 cannot be divided into whole triangles, and the call has an
     error code of its own for this. */
  CHECK(lumetracore_context_createmeshfromtriangles(context, &copy, 10, tetra) == LUMETRACORE_ERROR_INVALIDTRIANGLEARRAY);
  /* The 12 loose corners have to be merged into 4 shared vertices. Merging is also what gives 6
     edges and not 12; with the 4 faces the counts satisfy 4 - 6 + 4 = 2, as a closed body without
     holes must. */
  CHECK(lumetracore_mesh_getvertexcount(mesh, &vertices) == 0 && vertices == 4);
  CHECK(lumetracore_mesh_getedgecount(mesh, &edges) == 0 && edges == 6);
  CHECK(lumetracore_mesh_getfacecount(mesh, &faces) == 0 && faces == 4);
  /* The query form for arrays: size 0 and a null buffer. The result is in floats, 4 vertices x 3
     coordinates = 12. */
  CHECK(lumetracore_mesh_getvertices(mesh, 0, &needed, NULL) == 0 && needed == 12);
  CHECK(lumetracore_mesh_isok(mesh, &ok) == 0 && ok == 1);
  /* The volume of this tetrahedron is 1/6, about 0.16667, and the bounds enclose it with room for
     rounding. The sign counts too, since a negative volume would fall outside them. */
  CHECK(lumetracore_mesh_volume(mesh, &volume) == 0 && volume > 0.1666f && volume < 0.1667f);
  CHECK(lumetracore_mesh_duplicate(mesh, &copy) == 0 && copy != NULL);
  /* Moves only the copy by 1 along x. The two centre checks below then tell a real duplicate from
     a second handle to the same mesh. */
  CHECK(lumetracore_mesh_move(copy, offset) == 0);
  CHECK(lumetracore_context_createmeshanalyser(context, &analyser) == 0);
  CHECK(lumetracore_meshanalyser_calccenterofgravity(analyser, center, copy) == 0);
  /* The centre of a tetrahedron is the mean of its corners, so x is (0 + 1 + 0 + 0) / 4 = 0.25.
     Moved by 1 it is 1.25, inside these bounds. */
  CHECK(center[0] > 1.2f && center[0] < 1.4f);
  /* The original must still have its centre at x = 0.25. If the copy shared its vertices with the
     original, the move would show here as 1.25. */
  CHECK(lumetracore_meshanalyser_calccenterofgravity(analyser, center, mesh) == 0);
  CHECK(center[0] > 0.2f && center[0] < 0.4f);
  CHECK(lumetracore_context_createmeshimporter(context, &importer) == 0);
  /* A file that cannot be opened is reported through the return code, and the result pointer stays
     null, so a caller has nothing to release after a failed load. */
  CHECK(lumetracore_meshimporter_loadstl(importer, &loaded, "no/such/file.stl") == LUMETRACORE_ERROR_GENERICEXCEPTION);
  CHECK(loaded == NULL);
  CHECK(lumetracore_releaseinstance(importer) == 0);
  CHECK(lumetracore_releaseinstance(analyser) == 0);
  CHECK(lumetracore_releaseinstance(copy) == 0);
  CHECK(lumetracore_releaseinstance(mesh) == 0);
  CHECK(lumetracore_releaseinstance(context) == 0);
}

/* Mesh exchange: a structure of this client reached through mesh-dx
 * callbacks (the record first, so a callback finds the structure from it). */
typedef struct {
  /* Must stay the first member. C gives a struct and its first member the same address, which is
     what allows the callbacks to cast their pointer to Exchange. With another member in front,
     they would read and write at the wrong offsets. */
  LumetraCore_MeshDX record;
  /* Room for 16 vertices with x, y, z stored one after the other: vertex i starts at 3 * i. The
     triangles below use the same layout for their three corner indices. */
  float positions[3 * 16];
  int32_t triangles[3 * 16];
  /* Both the number of entries in use and the index of the next free one, so entries are only ever
     added at the end and never removed. */
  int32_t vertexCount, triangleCount;
} Exchange;

/* The callbacks answer through a pointer and use the return value as a status, 0 for success. The
   pointer r leads to the Exchange whether it is the record or its pHandle, since
   check_mesh_exchange gives both the same address. */
static int32_t dx_vertex_count(void* r, int32_t* n) {
  *n = ((Exchange*)r)->vertexCount;
  return 0;
}
static int32_t dx_triangle_count(void* r, int32_t* n) {
  *n = ((Exchange*)r)->triangleCount;
  return 0;
}
/* Only reserves the next index; the position is stored by a separate call to dx_set_position.
   Until then the vertex has the zeros left by the memset of the caller. */
static int32_t dx_add_vertex(void* r, int32_t* index) {
  Exchange* x = (Exchange*)r;
  /* Refuses the 17th vertex with a status other than 0 and leaves index untouched. The last
     accepted index is 15, whose floats 45 to 47 are the end of the array. */
  if (x->vertexCount == 16) return 1;
  *index = x->vertexCount++;
  return 0;
}
/* The index has to be one that dx_add_vertex gave out. For i = 2 the copy covers floats 6 to 8. */
static int32_t dx_get_position(void* r, int32_t i, float* p) {
  memcpy(p, &((Exchange*)r)->positions[3 * i], 3 * sizeof(float));
  return 0;
}
static int32_t dx_set_position(void* r, int32_t i, const float* p) {
  memcpy(&((Exchange*)r)->positions[3 * i], p, 3 * sizeof(float));
  return 0;
}
/* Unlike a vertex, a triangle arrives complete with its corners, so it is stored before the
   counter moves on. With one triangle present the corners go to entries 3, 4 and 5, and the
   returned index is 1. */
static int32_t dx_add_triangle(void* r, int32_t a, int32_t b, int32_t c, int32_t* index) {
  Exchange* x = (Exchange*)r;
  if (x->triangleCount == 16) return 1;
  x->triangles[3 * x->triangleCount] = a;
  x->triangles[3 * x->triangleCount + 1] = b;
  x->triangles[3 * x->triangleCount + 2] = c;
  *index = x->triangleCount++;
  return 0;
}
/* Copies the three corner indices in the order in which they were added. Keeping that order
   matters, because it decides which side of the face is the outside. */
static int32_t dx_get_triangle(void* r, int32_t i, int32_t* v) {
  memcpy(v, &((Exchange*)r)->triangles[3 * i], 3 * sizeof(int32_t));
  return 0;
}

/* A round trip: the library writes its mesh into the Exchange through the callbacks, then builds a
   new mesh by reading it back through them. The counts are checked at both ends, so a loss can be
   assigned to the export or to the import. */
static void check_mesh_exchange(void) {
  static const float tetra[36] = {0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1,
                                  0, 0, 0, 0, 0, 1, 0, 1, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
  LumetraCore_MeshDXTable table;
  Exchange x;
  void* context = NULL;
  void* mesh = NULL;
  void* back = NULL;
  void* importer = NULL;
  void* exporter = NULL;
  uint32_t vertices = 0, edges = 0, faces = 0;
  /* Entries of the table that are not filled in below stay null and do not hold stray addresses.
     The second memset makes x an empty mesh, with both counters at 0, which the adding callbacks
     need as their start. */
  memset(&table, 0, sizeof table);
  memset(&x, 0, sizeof x);
  table.nVersion = LUMETRACORE_MESHDX_VERSION;
  table.pGetVertexCount = dx_vertex_count;
  table.pGetTriangleCount = dx_triangle_count;
  table.pAddVertex = dx_add_vertex;
  table.pGetVertexPosition = dx_get_position;
  table.pSetVertexPosition = dx_set_position;
  table.pAddTriangle = dx_add_triangle;
  table.pGetTriangle = dx_get_triangle;
  /* The signature field combines two values by bitwise or: the mark of the format and the
     capability the client offers. */
  x.record.nSignature = LUMETRACORE_MESHDX_SIGNATURE | LUMETRACORE_MESHDX_CAPABILITY;
  /* Points the record back at the structure that contains it. The structure therefore must not be
     copied or moved while the library uses it, and it has to stay in scope, with table, until the
     last conversion. */
  x.record.pHandle = &x;
  x.record.pTable = &table;
  /* Fixes the size of the table as this compiler lays it out for the client. Client and library
     share the struct in memory, so an entry added, dropped or laid out differently would shift the
     callbacks that follow it; this check makes such a change visible. */
  CHECK(sizeof table == 416);
  CHECK(lumetracore_createcontext(&context) == 0);
  CHECK(lumetracore_context_createmeshfromtriangles(context, &mesh, 36, tetra) == 0);
  CHECK(lumetracore_context_createmeshimporter(context, &importer) == 0);
  CHECK(lumetracore_context_createmeshexporter(context, &exporter) == 0);
  CHECK(lumetracore_meshexporter_converttomeshdx(exporter, mesh, &x.record) == 0);
  /* The counters were 0 before the call, so 4 and 4 can only come from the export adding through
     the callbacks. Vertices are shared here as well, and not written once per corner. */
  CHECK(x.vertexCount == 4 && x.triangleCount == 4);
  CHECK(lumetracore_meshimporter_convertfrommeshdx(importer, &back, &x.record) == 0);
  CHECK(lumetracore_mesh_getvertexcount(back, &vertices) == 0 && vertices == 4);
  /* No callback passes edges on, so the 6 edges have to be worked out again from the triangles.
     They come out right only if the shared corner indices survived the trip. */
  CHECK(lumetracore_mesh_getedgecount(back, &edges) == 0 && edges == 6);
  CHECK(lumetracore_mesh_getfacecount(back, &faces) == 0 && faces == 4);
  /* Spoils one field of a record that has just worked, so the missing handle is the only possible
     cause of the refusal that follows. */
  x.record.pHandle = NULL;
  CHECK(lumetracore_meshexporter_converttomeshdx(exporter, mesh, &x.record) == LUMETRACORE_ERROR_INVALIDMESHDX);
  CHECK(lumetracore_releaseinstance(back) == 0);
  CHECK(lumetracore_releaseinstance(exporter) == 0);
  CHECK(lumetracore_releaseinstance(importer) == 0);
  CHECK(lumetracore_releaseinstance(mesh) == 0);
  CHECK(lumetracore_releaseinstance(context) == 0);
}

/* Outbox minimizer: the stored type and the rotation that flattens a
 * 1 x 1 x 1 tetrahedron standing on its long side. */
static void check_outbox_minimizer(void) {
  static const float tetra[36] = {0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1,
                                  0, 0, 0, 0, 0, 1, 0, 1, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
  void* context = NULL;
  void* mesh = NULL;
  void* minimizer = NULL;
  uint32_t needed = 0;
  char type[16];
  float matrix[16];
  float vertices[12], after[12];
  uint64_t count = 0;
  double det;
  CHECK(lumetracore_createcontext(&context) == 0);
  CHECK(lumetracore_context_createmeshfromtriangles(context, &mesh, 36, tetra) == 0);
  CHECK(lumetracore_context_createoutboxminimizer(context, &minimizer) == 0 && minimizer != NULL);
  CHECK(lumetracore_outboxminimizer_getminimizingtype(minimizer, sizeof type, &needed, type) == 0);
  /* The default type, read before anything is set. The length 6 leaves out the terminator, as in
     check_global_functions. */
  CHECK(needed == 6 && strcmp(type, "Volume") == 0);
  /* The names are case sensitive: "volume" is refused although "Volume" is the name the getter
     just returned. */
  CHECK(lumetracore_outboxminimizer_setminimizingtype(minimizer, "volume") == LUMETRACORE_ERROR_INVALIDPARAM);
  CHECK(lumetracore_outboxminimizer_setminimizingtype(minimizer, "HeightBase") == 0);
  CHECK(lumetracore_outboxminimizer_getminimizingtype(minimizer, sizeof type, &needed, type) == 0);
  CHECK(needed == 10 && strcmp(type, "HeightBase") == 0);
  /* Keeps the vertices as they are before the call, for the comparison at the end. 12 floats is
     exactly the size of the 4 shared vertices. */
  CHECK(lumetracore_mesh_getvertices(mesh, 12, &count, vertices) == 0 && count == 12);
  CHECK(lumetracore_outboxminimizer_minimize(minimizer, matrix, mesh) == 0);
  /* Determinant of the upper left 3 x 3 part, expanded along its first row. The entries of a row
     are 4 apart in the array, so the part uses indices 0 to 2, 4 to 6 and 8 to 10. A determinant
     does not change when rows and columns are swapped, so the check holds for either storage
     order. */
  det = matrix[0] * (matrix[5] * matrix[10] - matrix[6] * matrix[9]) -
        matrix[1] * (matrix[4] * matrix[10] - matrix[6] * matrix[8]) +
        matrix[2] * (matrix[4] * matrix[9] - matrix[5] * matrix[8]);
  /* A rotation has determinant 1. A mirroring would give -1 and a doubling in size 8, and both
     would fail; the margin of 0.0001 only allows for float rounding. */
  CHECK(det > 0.9999 && det < 1.0001);
  /* The last four entries must be exactly 0, 0, 0, 1, as in a matrix without a projective part.
     They are compared without a margin because they are constants and not results of a
     calculation. */
  CHECK(matrix[12] == 0 && matrix[13] == 0 && matrix[14] == 0 && matrix[15] == 1);
  /* The minimizer only returns a rotation and must not apply it: the mesh is compared byte for
     byte with the copy taken before. A caller who wants the mesh turned has to apply the matrix. */
  CHECK(lumetracore_mesh_getvertices(mesh, 12, &count, after) == 0 && memcmp(vertices, after, sizeof after) == 0);
  CHECK(lumetracore_releaseinstance(minimizer) == 0);
  CHECK(lumetracore_releaseinstance(mesh) == 0);
  CHECK(lumetracore_releaseinstance(context) == 0);
}

/* Follows an orientator through its life: the defaults, the refusal to give a solution before a
   search, the search, and then the valid range of solution indices. */
static void check_part_orientator(void) {
  static const float tetra[36] = {0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1,
                                  0, 0, 0, 0, 0, 1, 0, 1, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
  void* context = NULL;
  void* mesh = NULL;
  void* orientator = NULL;
  uint32_t needed = 0;
  char text[16];
  float value = 0, matrix[16], info[4];
  int32_t count = 0, best = -1;
  /* Starts at 1 because the expected default is 0; with a start value of 0 the check would pass
     even if nothing were written. The -1 in best serves the same purpose for an index. */
  uint8_t bottom = 1;
  double det;
  CHECK(lumetracore_createcontext(&context) == 0);
  CHECK(lumetracore_context_createmeshfromtriangles(context, &mesh, 36, tetra) == 0);
  CHECK(lumetracore_context_createpartorientator(context, &orientator) == 0 && orientator != NULL);
  /* An exact comparison is fine here, as 45 has an exact float representation and the value is a
     stored setting, not a computed one. */
  CHECK(lumetracore_partorientator_getsuppportangle(orientator, &value) == 0 && value == 45.0f);
  CHECK(lumetracore_partorientator_getsupportbottomsurface(orientator, &bottom) == 0 && bottom == 0);
  CHECK(lumetracore_partorientator_getrotationaxisconstraint(orientator, sizeof text, &needed, text) == 0);
  CHECK(needed == 9 && strcmp(text, "arbitrary") == 0);
  /* Before a search there are no solutions, which is a valid answer for the count but an error for
     the matrix. Callers can therefore ask for the count first without handling an error. */
  CHECK(lumetracore_partorientator_getnumberofsolutions(orientator, &count) == 0 && count == 0);
  CHECK(lumetracore_partorientator_getrotationmatrixforsolution(orientator, matrix, 0) ==
        LUMETRACORE_ERROR_NOORIENTATIONS);
  /* The same strictness as for the minimizing type: a capital "X" is not an accepted constraint.
     The search below still succeeds after this refusal. */
  CHECK(lumetracore_partorientator_setrotationaxisconstraint(orientator, "X") == LUMETRACORE_ERROR_INVALIDPARAM);
  CHECK(lumetracore_partorientator_setsuppportangle(orientator, 50.0f) == 0);
  CHECK(lumetracore_partorientator_searchorientations(orientator, mesh) == 0);
  /* Only a lower bound, so the search may find more candidates without breaking the test. The
     count is kept, because the checks below use it as the end of the index range. */
  CHECK(lumetracore_partorientator_getnumberofsolutions(orientator, &count) == 0 && count >= 7);
  /* Asks for the last valid index. Together with the refusal of index count further down, it fixes
     the range as 0 to count - 1. */
  CHECK(lumetracore_partorientator_getrotationmatrixforsolution(orientator, matrix, count - 1) == 0);
  det = matrix[0] * (matrix[5] * matrix[10] - matrix[6] * matrix[9]) -
        matrix[1] * (matrix[4] * matrix[10] - matrix[6] * matrix[8]) +
        matrix[2] * (matrix[4] * matrix[9] - matrix[5] * matrix[8]);
  CHECK(det > 0.9999 && det < 1.0001);
  CHECK(lumetracore_partorientator_getinfoforsolution(orientator, 0, &info[0], &info[1], &info[2], &info[3]) == 0);
  /* The first two figures must be above zero for this solid body, while the last two may be zero
     and only must not be negative. */
  CHECK(info[0] > 0 && info[1] > 0 && info[2] >= 0 && info[3] >= 0);
  CHECK(lumetracore_partorientator_getindexforbestsolutionfor(orientator, &best, "support_volume") == 0);
  /* The best solution is given as an index into the same list, so it can be passed straight on to
     the matrix and info calls. */
  CHECK(best >= 0 && best < count);
  /* One past the end. After a search this is INVALIDPARAM, whereas index 0 before the search gave
     NOORIENTATIONS, so a caller can tell a bad index from a missing search. */
  CHECK(lumetracore_partorientator_getinfoforsolution(orientator, count, &info[0], &info[1], &info[2], &info[3]) ==
        LUMETRACORE_ERROR_INVALIDPARAM);
  CHECK(lumetracore_releaseinstance(orientator) == 0);
  CHECK(lumetracore_releaseinstance(mesh) == 0);
  CHECK(lumetracore_releaseinstance(context) == 0);
}

/* The checks share only the failure count and do not depend on each other: each one that needs a
   context creates and releases its own, and the global objects live only within
   check_wrong_handles. */
int main(void) {
  check_global_functions();
  check_context_functions();
  check_slice_result_pointers();
  check_mesh_families();
  check_mesh_exchange();
  check_outbox_minimizer();
  check_part_orientator();
  check_wrong_handles();
  /* The first number is the count of exports in the table, not of calls; each export is called
     three or four times. */
  printf("%d exports called with wrong handles, %d failures\n", ROW_COUNT, failures);
  /* Reduces the count to 0 or 1. Returning it directly could go wrong on systems that keep only
     the low 8 bits of an exit status, where 256 failures would look like success. */
  return failures == 0 ? 0 : 1;
}
