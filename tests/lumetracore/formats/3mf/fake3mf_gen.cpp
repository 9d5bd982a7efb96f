// Writes the source of a stand-in lib3mf for the binding tests: every entry
// point the binding resolves, as a stub answering 0, except the ones the
// hand-written part defines and the one named on the command line (left out).
#include <cstring>
#include <fstream>
#include <set>
#include <string>

#include "Unit_Lib3MF.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::ofstream out(argv[1]);
  const std::string omitted = argc > 2 ? argv[2] : "";
  const std::set<std::string> special = {
      "lib3mf_getinterfaceversion", "lib3mf_createmodel", "lib3mf_release", "lib3mf_getlasterror",
      "lib3mf_writer_writetocallback", "lib3mf_model_addmeshobject", "lib3mf_meshobject_createpropertyhandler",
      "lib3mf_object_createdefaultpropertyhandler", "lib3mf_model_addbuilditem", "lib3mf_model_querywriter",
      "lib3mf_meshobject_createloadcasehandlerutf8", "lib3mf_object_setnameutf8",
      "lib3mf_loadcasehandler_setglobalpressure", "lib3mf_loadcasehandler_setnormalpressure",
      "lib3mf_loadcasehandler_settriangleforce", "lib3mf_loadcasehandler_settrianglerestraint",
      "lib3mf_loadcasehandler_settriangletag", "lib3mf_model_addattachmentutf8",
      "lib3mf_model_getpackagethumbnailattachment", "lib3mf_model_addcomponentsobject",
      "lib3mf_componentsobject_addcomponent"};
  out << "#include <cstdint>\nextern \"C\" {\n";
  for (int i = 0; i < LIB3MF_ENTRY_COUNT; ++i) {
    const std::string name = Lib3MF_EntryName(i);
    if (name == omitted || special.count(name)) continue;
    out << "__attribute__((visibility(\"default\"))) std::uint32_t " << name << "() { return 0; }\n";
  }
  out << "}\n";
  return out ? 0 : 1;
}
