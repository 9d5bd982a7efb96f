// Deeply nested XML through the C interface: a support mesh's support
// document is read when the part is exported to 3MF with it; a document nested deeper than the
// XML reader's limit fails the export with the general error (6) and the
// reader's text, instead of exhausting the stack.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "lumetracore.h"

namespace {

std::string LastText(void* instance) {
  std::uint8_t has = 0;
  std::uint32_t needed = 0;
  char buffer[1024] = {};
  EXPECT_EQ(lumetracore_getlasterror(&has, instance, sizeof buffer, &needed, buffer), 0);
  return buffer;
}

std::string Nested(std::int32_t depth) {
  std::string text;
  text.reserve(static_cast<std::size_t>(depth) * 7);
  for (std::int32_t i = 0; i < depth; ++i) text += "<a>";
  for (std::int32_t i = 0; i < depth; ++i) text += "</a>";
  return text;
}

TEST(NestedXmlC, ASupportDocumentNestedTooDeeplyFailsTheExportWithTheGeneralError) {
  // A tetrahedron.
  const std::vector<float> triangles = {0, 0, 0, 0, 1, 0, 1, 0, 0,  0, 0, 0, 1, 0, 0, 0, 0, 1,
                                        0, 0, 0, 0, 0, 1, 0, 1, 0,  1, 0, 0, 0, 1, 0, 0, 0, 1};
  const std::string file = (std::filesystem::temp_directory_path() /
                            ("lumetra_nested_xml_" + std::to_string(::getpid()) + ".3mf"))
                               .string();
  for (const std::int32_t depth : {30000, 1000000}) {
    SCOPED_TRACE(depth);
    void* context = nullptr;
    ASSERT_EQ(lumetracore_createcontext(&context), 0);
    ASSERT_EQ(lumetracore_context_setdllpath(context, "lib3mf", LIB3MF_FOLDER), 0);
    void *exporter = nullptr, *mesh = nullptr, *support = nullptr;
    ASSERT_EQ(lumetracore_context_createmeshexporter3mf(context, &exporter), 0);
    ASSERT_EQ(lumetracore_context_createmeshfromtriangles(context, &mesh, triangles.size(), triangles.data()), 0);
    ASSERT_EQ(lumetracore_context_createmeshfromtriangles(context, &support, triangles.size(), triangles.data()), 0);
    ASSERT_EQ(lumetracore_mesh_addsupportinfo(support, Nested(depth).c_str()), 0);
    ASSERT_EQ(lumetracore_meshexporter3mf_addmeshwithsupport(exporter, mesh, support), 0);
    EXPECT_EQ(lumetracore_meshexporter3mf_exporttofile(exporter, file.c_str(), "n"), 6);
    const std::string text = LastText(exporter);
    EXPECT_NE(text.find("XML parse error: elements nested deeper than 10000 levels"), std::string::npos) << text;
    for (void* instance : {support, mesh, exporter, context}) lumetracore_releaseinstance(instance);
  }
  std::filesystem::remove(file);
}

}  // namespace
