/*
 * Binds the lib3MF shared library at run time. A constant table of groups and function names is
 * expanded once into full entry names, and the TLib3MF constructor loads the module, resolves
 * those names into _entries and then copies the ones in use into typed function pointers.
 * Lib3MF_Register hands the library path to the dynamic library manager, and GetLib3MF fetches the
 * binding from there by its id. The constructor does not check the interface version;
 * CheckInterfaceVersion is a separate step that needs the bound pointers.
 */
#include "Unit_Lib3MF.h"

#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <mutex>
#include <sstream>
#include <string_view>
#include <type_traits>
#include <vector>

#include "Unit_Assert.h"
#include "Unit_DynamicLibraryManager.h"

namespace {

// The entry points in binding order: a group (empty for the global one) and
// its functions. Groups marked optional are the load-case interface.
struct TEntryGroup {
  // Becomes the middle part of the entry name. The same group may occur in several rows, as
  // meshobject and model do, so that the order and the optional flag can differ between its
  // functions.
  const char* Group;
  // Names separated by blanks. Where a list runs over several literals, each but the last must end
  // in a blank, otherwise the compiler joins two names into one that the library does not export.
  const char* Functions;
  bool Optional;
};

// The position of a name in this table is its index in _entries and in Lib3MF_EntryName, so
// inserting or moving a name shifts the indices after it. The total must equal LIB3MF_ENTRY_COUNT,
// which the constructor asserts.
constexpr TEntryGroup kGroups[] = {
    {"", "getspecversion getinterfaceversion createmodel queryextension retrieveprogressmessage release getlasterror",
     false},
    {"writer", "writetofile writetofileutf8 writetocallback setprogresscallback", false},
    {"reader",
     "readfromfile readfromfileutf8 addrelationtoread removerelationtoread addrelationtoreadutf8 "
     "removerelationtoreadutf8 setstrictmodeactive getstrictmodeactive getwarningcount getwarning setprogresscallback",
     false},
    {"resource", "getresourceid", false},
    {"resourceiterator", "movenext moveprevious getcurrent clone", false},
    {"propertyhandler",
     "removeproperty removeallproperties getpropertytype getbasematerial getbasematerialarray setbasematerial "
     "setbasematerialarray getcolor getcolorarray setsinglecolor setsinglecolorrgb setsinglecolorrgba "
     "setsinglecolorfloatrgb setsinglecolorfloatrgba setsinglecolorarray setgradientcolor setgradientcolorarray "
     "gettexture gettexturearray settexture settexturearray",
     false},
    {"defaultpropertyhandler",
     "removeproperty getpropertytype getbasematerial setbasematerial getcolor setcolor setcolorrgb setcolorrgba "
     "setfloatcolorrgb setfloatcolorrgba gettexture settexture",
     false},
    {"object",
     "gettype settype getname getnameutf8 setname setnameutf8 getpartnumber getpartnumberutf8 setpartnumber "
     "setpartnumberutf8 ismeshobject iscomponentsobject isvalidobject createdefaultpropertyhandler "
     "createdefaultmultipropertyhandler getthumbnailpathutf8 setthumbnailpathutf8 getuuidutf8 setuuidutf8",
     false},
    {"basematerial",
     "getcount getresourceid addmaterial addmaterialutf8 removematerial getname getnameutf8 setname setnameutf8 "
     "setdisplaycolorrgb setdisplaycolorrgba setdisplaycolorfloatrgb setdisplaycolorfloatrgba getdisplaycolor",
     false},
    {"texture2d",
     "getpath getpathutf8 setpath setpathutf8 getcontenttype setcontenttype getbox2d setbox2d clearbox2d "
     "getattachment setattachment getstreamsize writetofile writetofileutf8 writetobuffer writetocallback "
     "readfromfile readfromfileutf8 readfrombuffer",
     false},
    {"attachment",
     "getpath getpathutf8 setpath setpathutf8 getrelationshiptype getrelationshiptypeutf8 setrelationshiptype "
     "setrelationshiptypeutf8 getstreamsize writetofile writetofileutf8 writetobuffer writetocallback readfromfile "
     "readfromfileutf8 readfrombuffer",
     false},
    {"meshobject",
     "getvertexcount gettrianglecount getvertex setvertex addvertex gettriangle settriangle addtriangle getvertices "
     "gettriangleindices setgeometry createpropertyhandler createmultipropertyhandler ismanifoldandoriented",
     false},
    {"meshobject",
     "createloadcasehandler createloadcasehandlerutf8 createloadcaseiterator removeloadcasehandler", true},
    {"meshobject", "setslicesmeshresolution", false},
    {"component",
     "getobjectresource getuuidutf8 setuuidutf8 gettransform settransform getobjectresourceid hastransform", false},
    {"componentsobject", "addcomponent getcomponent getcomponentcount", false},
    {"builditem",
     "getobjectresource getuuidutf8 setuuidutf8 getobjectresourceid hasobjecttransform getobjecttransform "
     "setobjecttransform getpartnumber getpartnumberutf8 setpartnumber setpartnumberutf8 gethandle",
     false},
    {"builditemiterator", "movenext moveprevious getcurrent clone", false},
    {"model",
     "setunit getunit setlanguage setlanguageutf8 getlanguage getlanguageutf8 querywriter queryreader "
     "getresourcebyid gettexture2dbyid getbasematerialbyid getmeshobjectbyid getcomponentsobjectbyid "
     "getbuilduuidutf8 setbuilduuidutf8 getbuilditems getobjects getmeshobjects getcomponentsobjects get2dtextures "
     "getbasematerials mergetomodel addmeshobject addcomponentsobject addtexture2d addtexture2dutf8 "
     "addbasematerialgroup addbuilditem removebuilditem getmetadatacount getmetadatakey getmetadatakeyutf8 "
     "getmetadatavalue getmetadatavalueutf8 addmetadata addmetadatautf8 removemetadata addattachment "
     "addattachmentutf8 getattachment findattachment findattachmentutf8 getattachmentcount getattachmentsize "
     "getattachmentpath getattachmentpathutf8 getpackagethumbnailattachment removepackagethumbnailattachment "
     "addcustomcontenttype addcustomcontenttypeutf8 removecustomcontenttype removecustomcontenttypeutf8",
     false},
    {"loadcasehandler",
     "removeloadcase removeallloadcases getname getnameutf8 setname setnameutf8 getidentifier getidentifierutf8 "
     "setidentifier setidentifierutf8 setglobalpressure removeglobalpressure getglobalpressure setnormalpressure "
     "removenormalpressure getnormalpressure settriangleforce removetriangleforce gettriangleforce "
     "settrianglerestraint removetrianglerestraints gettrianglerestraint settriangletag removetriangletag "
     "gettriangletag getinternalid",
     true},
    {"loadcaseiterator", "movenext moveprevious getcurrent clone", true},
    {"model", "addslicestack", false},
    {"slicestack", "addslice getslicecount getslice setusessliceref getusessliceref", false},
    {"slice",
     "gettopz addvertices addpolygon getvertexcount getpolygoncount getvertices getpolygonindexcount "
     "getpolygonindices startpolygon addindextopolygon",
     false},
    {"meshobject", "setslicestack", false},
};

// One expanded entry point: its full exported name, and whether it lies outside the optional
// groups.
struct TEntryName {
  std::string Name;
  bool Required;
};

// The list is built on the first call, and C++ makes that initialisation safe between threads. It
// is constant afterwards, so references and character pointers into it stay valid until static
// objects are destroyed at exit.
const std::vector<TEntryName>& EntryNames() {
  static const std::vector<TEntryName> names = [] {
    std::vector<TEntryName> list;
    for (const TEntryGroup& g : kGroups) {
      std::istringstream words(g.Functions);
      std::string f;
      while (words >> f) {
        std::string name = "lib3mf_";
        // Group "writer" with "writetofile" gives lib3mf_writer_writetofile. The empty group adds
        // no second underscore, so "release" gives lib3mf_release.
        if (*g.Group != '\0') name += std::string(g.Group) + "_";
        list.push_back({name + f, !g.Optional});
      }
    }
    return list;
  }();
  return names;
}

// False for an empty path, for a path that stat cannot read and for anything that is not a
// directory. A symbolic link to a directory counts as one, since stat follows links.
bool IsFolder(const std::string& path) {
  struct stat s {};
  return !path.empty() && stat(path.c_str(), &s) == 0 && S_ISDIR(s.st_mode);
}

// Accepts either the module itself or the folder holding it. A path that is not an existing folder
// is returned unchanged, so a bare library name or a missing file is left for Load to deal with.
std::string ModuleFile(const std::string& path) {
  if (!IsFolder(path)) return path;
  // The folder case implies a non-empty path, so back() is valid here. The separator is added only
  // when the path does not already end in one.
  return path.back() == '/' ? path + LIB3MF_MODULE_NAME : path + "/" + LIB3MF_MODULE_NAME;
}

// Upper-case hexadecimal, padded with zeros to at least the given number of digits: 16 with 8
// digits gives 00000010. Longer values are not cut. The buffer has room for up to 15 digits.
std::string Hex(std::uint32_t value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*X", digits, value);
  return text;
}

// The format must hold exactly two %d fields: the version number found, then the 1 it is compared
// with. That 1 is fixed here, so a change to the version limits in CheckInterfaceVersion has to be
// made here too.
std::string Formatted(const char* format, std::uint32_t found) {
  char text[128];
  std::snprintf(text, sizeof text, format, static_cast<int>(found), 1);
  return text;
}

}  // namespace

// Result 0x10 with code 0xA001 and text "abc" reads "3mf error 0x00000010: A001 (abc)". The three
// parts are also kept as members, so a handler need not parse the message.
E3MFException::E3MFException(std::uint32_t Result, std::uint32_t Code, const std::string& Text)
    : EGeneralException("3mf error 0x" + Hex(Result, 8) + ": " + Hex(Code, 4) + " (" + Text + ")"),
      ResultCode(Result),
      ErrorCode(Code),
      ErrorText(Text) {}

// An index past the end raises std::out_of_range through at(). A negative index does too, because
// the cast turns it into a very large unsigned number.
const char* Lib3MF_EntryName(int Index) { return EntryNames().at(static_cast<std::size_t>(Index)).Name.c_str(); }
bool Lib3MF_EntryRequired(int Index) { return EntryNames().at(static_cast<std::size_t>(Index)).Required; }

TLib3MF::TLib3MF(const std::string& FileName) {
  const std::vector<TEntryName>& names = EntryNames();
  // The loops below index names and _entries up to LIB3MF_ENTRY_COUNT without further checks, so a
  // table that has gained or lost a name must be caught before them.
  LUM_ASSERT(names.size() == LIB3MF_ENTRY_COUNT, "Unit_Lib3MF");
  Load(ModuleFile(FileName));
  // Each address is stored under the index of its name, which lets bind find it again by searching
  // the names. The module has to be loaded before this loop.
  for (int i = 0; i < LIB3MF_ENTRY_COUNT; ++i) _entries[i] = GetFunction(names[i].Name, names[i].Required);

  // Copies one resolved address into a typed function pointer member. The search is linear, which
  // costs little because it runs only during construction.
  auto bind = [&](auto& slot, std::string_view name) {
    for (int i = 0; i < LIB3MF_ENTRY_COUNT; ++i) {
      if (names[i].Name == name) {
        // The cast takes its target type from the member itself and cannot verify it, so the
        // declared signature has to match the function the library exports.
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(_entries[i]);
        return;
      }
    }
    // Reached when a bound member has no entry of that name in kGroups, for instance after a
    // spelling change on one side only.
    LUM_ASSERT(false, "Unit_Lib3MF");
  };
// The member's name is turned into the text of the entry name, so
// LIB3MF_BIND(writer_writetocallback) looks up lib3mf_writer_writetocallback. Members must
// therefore be named group_function exactly as the table spells them.
#define LIB3MF_BIND(f) bind(f, "lib3mf_" #f)
  LIB3MF_BIND(getinterfaceversion);
  LIB3MF_BIND(createmodel);
  LIB3MF_BIND(release);
  LIB3MF_BIND(getlasterror);
  LIB3MF_BIND(writer_writetocallback);
  LIB3MF_BIND(resource_getresourceid);
  LIB3MF_BIND(propertyhandler_setbasematerialarray);
  LIB3MF_BIND(propertyhandler_setgradientcolorarray);
  LIB3MF_BIND(propertyhandler_settexturearray);
  LIB3MF_BIND(defaultpropertyhandler_setbasematerial);
  LIB3MF_BIND(defaultpropertyhandler_setcolor);
  LIB3MF_BIND(defaultpropertyhandler_settexture);
  LIB3MF_BIND(object_settype);
  LIB3MF_BIND(object_setnameutf8);
  LIB3MF_BIND(object_getpartnumberutf8);
  LIB3MF_BIND(object_setpartnumberutf8);
  LIB3MF_BIND(object_createdefaultpropertyhandler);
  LIB3MF_BIND(object_setuuidutf8);
  LIB3MF_BIND(basematerial_getresourceid);
  LIB3MF_BIND(basematerial_addmaterialutf8);
  LIB3MF_BIND(basematerial_setdisplaycolorrgba);
  LIB3MF_BIND(texture2d_setcontenttype);
  LIB3MF_BIND(texture2d_readfrombuffer);
  LIB3MF_BIND(meshobject_setgeometry);
  LIB3MF_BIND(meshobject_createpropertyhandler);
  // This entry comes from an optional group, unlike its neighbours. Callers need RequireLoadCases
  // before using it.
  LIB3MF_BIND(meshobject_createloadcasehandlerutf8);
  LIB3MF_BIND(attachment_readfrombuffer);
  LIB3MF_BIND(component_setuuidutf8);
  LIB3MF_BIND(componentsobject_addcomponent);
  LIB3MF_BIND(builditem_setuuidutf8);
  LIB3MF_BIND(builditem_setpartnumberutf8);
  LIB3MF_BIND(model_querywriter);
  LIB3MF_BIND(model_setunit);
  LIB3MF_BIND(model_addmeshobject);
  LIB3MF_BIND(model_addcomponentsobject);
  LIB3MF_BIND(model_addattachmentutf8);
  LIB3MF_BIND(model_getpackagethumbnailattachment);
  LIB3MF_BIND(model_addtexture2dutf8);
  LIB3MF_BIND(model_addbasematerialgroup);
  LIB3MF_BIND(model_addbuilditem);
  LIB3MF_BIND(model_addcustomcontenttypeutf8);
  // The loadcasehandler entries bound from here on are optional as well and fall under the same
  // precondition.
  LIB3MF_BIND(loadcasehandler_setglobalpressure);
  LIB3MF_BIND(loadcasehandler_setnormalpressure);
  LIB3MF_BIND(loadcasehandler_settriangleforce);
  LIB3MF_BIND(loadcasehandler_settrianglerestraint);
  LIB3MF_BIND(loadcasehandler_settriangletag);
#undef LIB3MF_BIND
}

// Accepts major version 1 with minor version 1 or higher; micro is fetched but not compared.
// Version 1.0 fails with 0xA003 and 2.0 with 0xA002.
void TLib3MF::CheckInterfaceVersion() {
  std::uint32_t major = 0, minor = 0, micro = 0;
  const TLib3MFResult r = getinterfaceversion(&major, &minor, &micro);
  // The version numbers mean something only after a zero result, so a failed query is raised
  // before they are compared.
  if (r != 0) throw E3MFException(r, 0xA001, "could not get interface version");
  // The major version is tested first, so that 2.0 is reported as a wrong major version and not as
  // a minor version that is too low.
  if (major != 1)
    throw E3MFException(LIB3MF_GENERIC_FAILURE, 0xA002,
                        Formatted("invalid major interface version %d. should be %d.", major));
  if (minor < 1)
    throw E3MFException(LIB3MF_GENERIC_FAILURE, 0xA003,
                        Formatted("invalid minor interface version %d. should be at least %d.", minor));
}

// Turns an absent load-case interface into an ordinary exception that names a function, before a
// caller uses one of the optional pointers.
void TLib3MF::RequireLoadCases() const {
  if (!HasLoadCases()) throw EGeneralException("could not find function lib3mf_meshobject_createloadcasehandlerutf8");
}

// Only the first successful call registers; later calls return without looking at their Path. If
// the registration raises, the flag stays unset and the next call tries again with its own path.
void Lib3MF_Register(const std::string& Path) {
  static std::once_flag registered;
  std::call_once(registered, [&] { RegisterDynamicLibrary(LibraryClassOf<TLib3MF>(), Path); });
}

TLib3MF& GetLib3MF() {
  TDynamicLibraryWrapper* library = GetDynamicLibrary(LIB3MF_BINDING_ID);
  // The cast gives null both when no library came back and when the id belongs to a binding of
  // another class, so the one assertion below covers both cases.
  auto* binding = dynamic_cast<TLib3MF*>(library);
  LUM_ASSERT(binding != nullptr, "Unit_Lib3MF");
  return *binding;
}
