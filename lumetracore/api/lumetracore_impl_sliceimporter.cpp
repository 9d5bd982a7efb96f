/*
 * Opens a USF file and files the resulting slice file in the importer's own context, handing the
 * caller a slice object for it.
 */
#include "lumetracore_impl_sliceimporter.h"

#include "Unit_QGS_SliceFile_USF.h"
#include "lumetracore_impl_sliceobject.h"

std::unique_ptr<TLumetraCoreBase> TLumetraCoreSliceImporter::LoadUSF(const std::string& fileName) {
  return TLumetraCoreSliceObject::FileInContext(Context, TQGS_USFFile::CreateFromFile(fileName));
}

LumetraCoreResult lumetracore_sliceimporter_loadusf(LumetraCore_SliceImporter pSliceImporter,
                                                    LumetraCore_SliceObject* pSliceObject, const char* pFileName) {
  return InstanceCall(pSliceImporter, [&] {
    // Both pointers are checked before the file is opened, so a null argument loads nothing.
    CheckPointer(pSliceObject);
    CheckPointer(pFileName);
    TLumetraCoreSliceImporter& importer = RequireInstance<TLumetraCoreSliceImporter>(pSliceImporter);
    *pSliceObject = HandOut(importer.LoadUSF(pFileName));
  });
}
