// TLib3MF: the run-time binding to lib3mf (C interface of major version 1),
// and E3MFException, the failure of a lib3mf call or of the 3MF writer's own
// checks.
//
// The library is never linked. The binding registers with the process-wide
// library registry under id 23 (Lib3MF_Register) and is created there on the
// first request (GetLib3MF), which loads the module and binds its 272 entry
// points by name. The 34 load-case entry points are optional, because the
// library versions packaged for this platform lack them; the other 238 are
// required ("could not find function <name>"). A load-case call through a
// library without them raises "could not find function
// lib3mf_meshobject_createloadcasehandlerutf8" (never a silent drop).
//
// Library path: the registered text is the module's file name; a text that
// names an existing folder loads "lib3MF.so.1" from that folder.
//
// CheckInterfaceVersion: major version 1 and minor version at least 1, else
// E3MFException A001 / A002 / A003. The message of an E3MFException is
// "3mf error 0x<result, 8 upper-case hex digits>: <code, at least 4 digits>
// (<text>)".
// Thread safety: the binding is read-only after construction; a lib3mf model
// is used by one thread at a time.
#pragma once

#include <cstdint>
#include <string>

#include "Unit_DynamicLibraryWrapper.h"
#include "Unit_Exceptions.h"

constexpr std::int32_t LIB3MF_BINDING_ID = 23;
constexpr const char* LIB3MF_MODULE_NAME = "lib3MF.so.1";
constexpr std::uint32_t LIB3MF_GENERIC_FAILURE = 0x80004005u;
// Number of entry points the binding resolves.
constexpr int LIB3MF_ENTRY_COUNT = 272;

class E3MFException : public EGeneralException {
 public:
  E3MFException(std::uint32_t ResultCode, std::uint32_t ErrorCode, const std::string& ErrorText);
  std::uint32_t ResultCode;
  std::uint32_t ErrorCode;
  std::string ErrorText;
};

// lib3mf's packed records (the library's own layout).
#pragma pack(push, 1)
struct TLib3MFVertex {
  float Position[3];
};
struct TLib3MFTriangle {
  std::uint32_t Indices[3];
};
struct TLib3MFTransform {
  float Fields[3][4];
};
struct TLib3MFColor {
  std::uint8_t Red, Green, Blue, Alpha;
};
struct TLib3MFTriangleColor {
  TLib3MFColor Colors[3];
};
struct TLib3MFTexture2D {
  std::uint32_t TextureID;
  float U[3];
  float V[3];
};
#pragma pack(pop)

using TLib3MFHandle = void*;
using TLib3MFResult = std::uint32_t;
// Package output: 0 for success.
using TLib3MFWriteCallback = std::uint32_t (*)(const std::uint8_t* Data, std::uint32_t Count, void* UserData);
using TLib3MFSeekCallback = std::uint32_t (*)(std::uint64_t Position, void* UserData);

class TLib3MF : public TDynamicLibraryWrapper {
 public:
  // Loads FileName (a folder: lib3MF.so.1 inside it) and binds every entry point.
  explicit TLib3MF(const std::string& FileName);
  static std::int32_t LibraryID() { return LIB3MF_BINDING_ID; }

  // Raises E3MFException A001, A002 or A003.
  void CheckInterfaceVersion();
  // The load-case entry points are present.
  bool HasLoadCases() const { return meshobject_createloadcasehandlerutf8 != nullptr; }
  // Raises "could not find function ..." unless HasLoadCases.
  void RequireLoadCases() const;

  // The entry points the writer calls.
  TLib3MFResult (*getinterfaceversion)(std::uint32_t*, std::uint32_t*, std::uint32_t*) = nullptr;
  TLib3MFResult (*createmodel)(TLib3MFHandle*) = nullptr;
  TLib3MFResult (*release)(TLib3MFHandle) = nullptr;
  TLib3MFResult (*getlasterror)(TLib3MFHandle, std::uint32_t*, const char**) = nullptr;
  TLib3MFResult (*writer_writetocallback)(TLib3MFHandle, void*, void*, void*) = nullptr;
  TLib3MFResult (*resource_getresourceid)(TLib3MFHandle, std::uint32_t*) = nullptr;
  TLib3MFResult (*propertyhandler_setbasematerialarray)(TLib3MFHandle, std::uint32_t*, std::uint32_t*) = nullptr;
  TLib3MFResult (*propertyhandler_setgradientcolorarray)(TLib3MFHandle, TLib3MFTriangleColor*) = nullptr;
  TLib3MFResult (*propertyhandler_settexturearray)(TLib3MFHandle, TLib3MFTexture2D*) = nullptr;
  TLib3MFResult (*defaultpropertyhandler_setbasematerial)(TLib3MFHandle, std::uint32_t, std::uint32_t) = nullptr;
  TLib3MFResult (*defaultpropertyhandler_setcolor)(TLib3MFHandle, TLib3MFColor*) = nullptr;
  TLib3MFResult (*defaultpropertyhandler_settexture)(TLib3MFHandle, std::uint32_t, float, float) = nullptr;
  TLib3MFResult (*object_settype)(TLib3MFHandle, std::uint32_t) = nullptr;
  TLib3MFResult (*object_setnameutf8)(TLib3MFHandle, const char*) = nullptr;
  TLib3MFResult (*object_getpartnumberutf8)(TLib3MFHandle, char*, std::uint32_t, std::uint32_t*) = nullptr;
  TLib3MFResult (*object_setpartnumberutf8)(TLib3MFHandle, const char*) = nullptr;
  TLib3MFResult (*object_createdefaultpropertyhandler)(TLib3MFHandle, TLib3MFHandle*) = nullptr;
  TLib3MFResult (*object_setuuidutf8)(TLib3MFHandle, const char*) = nullptr;
  TLib3MFResult (*basematerial_getresourceid)(TLib3MFHandle, std::uint32_t*) = nullptr;
  TLib3MFResult (*basematerial_addmaterialutf8)(TLib3MFHandle, const char*, std::uint8_t, std::uint8_t, std::uint8_t,
                                                std::uint32_t*) = nullptr;
  TLib3MFResult (*basematerial_setdisplaycolorrgba)(TLib3MFHandle, std::uint32_t, std::uint8_t, std::uint8_t,
                                                    std::uint8_t, std::uint8_t) = nullptr;
  TLib3MFResult (*texture2d_setcontenttype)(TLib3MFHandle, int) = nullptr;
  TLib3MFResult (*texture2d_readfrombuffer)(TLib3MFHandle, std::uint8_t*, std::uint64_t) = nullptr;
  TLib3MFResult (*meshobject_setgeometry)(TLib3MFHandle, TLib3MFVertex*, std::uint32_t, TLib3MFTriangle*,
                                          std::uint32_t) = nullptr;
  TLib3MFResult (*meshobject_createpropertyhandler)(TLib3MFHandle, TLib3MFHandle*) = nullptr;
  TLib3MFResult (*meshobject_createloadcasehandlerutf8)(TLib3MFHandle, const char*, const char*,
                                                        TLib3MFHandle*) = nullptr;
  TLib3MFResult (*attachment_readfrombuffer)(TLib3MFHandle, std::uint8_t*, std::uint64_t) = nullptr;
  TLib3MFResult (*component_setuuidutf8)(TLib3MFHandle, const char*) = nullptr;
  TLib3MFResult (*componentsobject_addcomponent)(TLib3MFHandle, TLib3MFHandle, TLib3MFTransform*,
                                                 TLib3MFHandle*) = nullptr;
  TLib3MFResult (*builditem_setuuidutf8)(TLib3MFHandle, const char*) = nullptr;
  TLib3MFResult (*builditem_setpartnumberutf8)(TLib3MFHandle, const char*) = nullptr;
  TLib3MFResult (*model_querywriter)(TLib3MFHandle, const char*, TLib3MFHandle*) = nullptr;
  // The library's unit enumeration: 0 micrometre, 1 millimetre (its default), ...
  TLib3MFResult (*model_setunit)(TLib3MFHandle, std::uint32_t) = nullptr;
  TLib3MFResult (*model_addmeshobject)(TLib3MFHandle, TLib3MFHandle*) = nullptr;
  TLib3MFResult (*model_addcomponentsobject)(TLib3MFHandle, TLib3MFHandle*) = nullptr;
  TLib3MFResult (*model_addattachmentutf8)(TLib3MFHandle, const char*, const char*, TLib3MFHandle*) = nullptr;
  // The second argument is the library's 32-bit boolean (create when missing).
  TLib3MFResult (*model_getpackagethumbnailattachment)(TLib3MFHandle, std::int32_t, TLib3MFHandle*) = nullptr;
  TLib3MFResult (*model_addtexture2dutf8)(TLib3MFHandle, const char*, TLib3MFHandle*) = nullptr;
  TLib3MFResult (*model_addbasematerialgroup)(TLib3MFHandle, TLib3MFHandle*) = nullptr;
  TLib3MFResult (*model_addbuilditem)(TLib3MFHandle, TLib3MFHandle, TLib3MFTransform*, TLib3MFHandle*) = nullptr;
  TLib3MFResult (*model_addcustomcontenttypeutf8)(TLib3MFHandle, const char*, const char*) = nullptr;
  TLib3MFResult (*loadcasehandler_setglobalpressure)(TLib3MFHandle, std::uint32_t, float, float, float) = nullptr;
  TLib3MFResult (*loadcasehandler_setnormalpressure)(TLib3MFHandle, std::uint32_t, float) = nullptr;
  TLib3MFResult (*loadcasehandler_settriangleforce)(TLib3MFHandle, std::uint32_t, std::uint32_t, float, float,
                                                    float) = nullptr;
  TLib3MFResult (*loadcasehandler_settrianglerestraint)(TLib3MFHandle, std::uint32_t, std::uint32_t, std::uint32_t,
                                                        std::uint8_t) = nullptr;
  TLib3MFResult (*loadcasehandler_settriangletag)(TLib3MFHandle, std::uint32_t, std::int32_t) = nullptr;

 private:
  void* _entries[LIB3MF_ENTRY_COUNT] = {};
};

// The full name of bound entry point Index (0 .. LIB3MF_ENTRY_COUNT - 1),
// e.g. "lib3mf_model_addmeshobject", and whether the binding requires it.
const char* Lib3MF_EntryName(int Index);
bool Lib3MF_EntryRequired(int Index);

// Registers the binding under id 23 with Path (once per process; later calls
// do nothing).
void Lib3MF_Register(const std::string& Path);
// The binding from the registry (loading it on the first request).
TLib3MF& GetLib3MF();
