/*
 * Keeps named text settings in groups beside a table of colours, and fills both with defaults when
 * the handler is built. Groups, settings and colours follow one pattern: a vector of unique_ptr
 * owns the items and a map leads from name to raw pointer. An item therefore stays at one address
 * while its vector grows, and a lookup needs no scan. Vector and map must be updated together.
 * SetSetting and SetColor look the name up first, then change the item in place or append a new
 * one.
 */
#include "Unit_Config.h"

#include <cctype>

#include "Unit_Assert.h"
#include "Unit_Exceptions.h"

namespace {

constexpr const char* kModule = "Unit_Config";

// A plain aggregate with literal keys, so the table can be constexpr; the TConfigHandler
// constructor turns each row into an owned entry.
struct TDefaultColor {
  // May be written in any case, because SetColor folds it: MESH_COMPARE_ARROWCOLOR is stored and
  // found as mesh_compare_arrowcolor.
  const char* Key;
  // Red sits in the low byte: 0x84C1FF for "platform" is red 0xFF, green 0xC1 and blue 0x84.
  std::int32_t Color;
  // Runs from 0 to 12 in ascending order through the table and is stored with the entry.
  std::uint8_t Category;
};

// The six colours the library relies on or that set the scheme come first;
// the rest cycle through one palette per family.
constexpr TDefaultColor kDefaultColors[] = {
    {"background", 0xFFFFFF, 0},
    {"platform", 0x84C1FF, 0},
    {"collisions", 0x0000FF, 0},
    {"slices_x", 0xE88517, 0},
    {"slices_y", 0x59B621, 0},
    {"slices_z", 0x4BA316, 0},
    {"coordsystem_x", 0x6060F0, 0},
    {"coordsystem_y", 0x909090, 0},
    {"coordsystem_z", 0xC0C0C0, 0},
    {"coordsystem_origin", 0x3070E0, 0},
    {"default_highlightcolor", 0x40A040, 0},
    {"default_backfacecolor", 0xD08020, 0},
    {"default_boolean_preview", 0x8040C0, 0},
    {"default_boolean_add", 0x20B0B0, 0},
    {"default_boolean_subtract", 0x6060F0, 0},
    {"default_meshmanipulation_preview", 0x909090, 0},
    {"default_meshmanipulation_result", 0xC0C0C0, 0},
    {"default_meshtobrep_preview", 0x3070E0, 0},
    {"default_meshtobrep_result", 0x40A040, 0},
    {"default_quickcolortexture_color", 0xD08020, 0},
    {"platformhighlightcolor", 0x8040C0, 0},
    {"volumecut_plane", 0x20B0B0, 0},
    {"polygoncut_face", 0x6060F0, 0},
    {"polygoncut_boundary", 0x909090, 0},
    {"polygoncut_anchors", 0xC0C0C0, 0},
    {"polygoncut_selectededge", 0x3070E0, 0},
    {"polygoncut_pin_anchors", 0x40A040, 0},
    {"part_defaultcolor1", 0xD08020, 0},
    {"part_defaultcolor2", 0x8040C0, 0},
    {"part_defaultcolor3", 0x20B0B0, 0},
    {"part_defaultcolor4", 0x6060F0, 0},
    {"part_defaultcolor5", 0x909090, 0},
    {"part_defaultcolor6", 0xC0C0C0, 0},
    {"part_defaultcolor7", 0x3070E0, 0},
    {"part_defaultcolor8", 0x40A040, 0},
    {"meshloader_previewpartcolor", 0xD08020, 0},
    {"meshloader_previewpartbackcolor", 0x8040C0, 0},
    {"MESH_COMPARE_ARROWCOLOR", 0x20B0B0, 0},
    {"remesh_quadcolor", 0x6060F0, 0},
    {"surfacestructures_part", 0xC0C0C0, 1},
    {"surfacestructures_backface", 0x3070E0, 1},
    {"surfacestructures_boundary", 0x40A040, 1},
    {"surfacestructures_anchors", 0xD08020, 1},
    {"surfacestructures_heightmodel", 0x8040C0, 1},
    {"zqe_partcolor", 0x20B0B0, 1},
    {"zqe_selectioncolor", 0x6060F0, 1},
    {"zqe_simulation", 0x909090, 1},
    {"volumedata_raster", 0xC0C0C0, 1},
    {"volumedata_cellpreview", 0x3070E0, 1},
    {"volumedata_defaultcolor1", 0x40A040, 1},
    {"volumedata_defaultcolor2", 0xD08020, 1},
    {"volumedata_defaultcolor3", 0x8040C0, 1},
    {"volumedata_defaultcolor4", 0x20B0B0, 1},
    {"volumedata_defaultcolor5", 0x6060F0, 1},
    {"volumedata_defaultcolor6", 0x909090, 1},
    {"volumedata_defaultcolor7", 0xC0C0C0, 1},
    {"volumedata_defaultcolor8", 0x3070E0, 1},
    {"surfacedata_defaultcolor1", 0x40A040, 1},
    {"surfacedata_defaultcolor2", 0xD08020, 1},
    {"surfacedata_defaultcolor3", 0x8040C0, 1},
    {"surfacedata_defaultcolor4", 0x20B0B0, 1},
    {"surfacedata_defaultcolor5", 0x6060F0, 1},
    {"surfacedata_defaultcolor6", 0x909090, 1},
    {"surfacedata_defaultcolor7", 0xC0C0C0, 1},
    {"surfacedata_defaultcolor8", 0x3070E0, 1},
    {"surfacedata_selected", 0x40A040, 1},
    {"zq_default", 0xC0C0C0, 2},
    {"zq_selected", 0x3070E0, 2},
    {"zq_spherenode", 0x40A040, 2},
    {"zq_spherenode_selected", 0xD08020, 2},
    {"zq_invalid", 0x8040C0, 2},
    {"zq_invalid_selected", 0x20B0B0, 2},
    {"zq_backface", 0x6060F0, 2},
    {"zq_backface_selected", 0x909090, 2},
    {"zq_hatches", 0xC0C0C0, 2},
    {"zq_hatches_selected", 0x3070E0, 2},
    {"zq_bottom_plane", 0x40A040, 2},
    {"zq_side_plane", 0xD08020, 2},
    {"zq_createnode", 0x8040C0, 2},
    {"zq_createnode_selected", 0x20B0B0, 2},
    {"zq_background", 0x6060F0, 2},
    {"zq_preview", 0x909090, 2},
    {"slice_background", 0xC0C0C0, 3},
    {"slice_background_calculating", 0x3070E0, 3},
    {"slice_directionshading", 0x40A040, 3},
    {"slice_defaultcolor1", 0xD08020, 3},
    {"slice_defaultcolor2", 0x8040C0, 3},
    {"slice_defaultcolor3", 0x20B0B0, 3},
    {"slice_defaultcolor4", 0x6060F0, 3},
    {"slice_defaultcolor5", 0x909090, 3},
    {"slice_defaultcolor6", 0xC0C0C0, 3},
    {"slice_defaultcolor7", 0x3070E0, 3},
    {"slice_defaultcolor8", 0x40A040, 3},
    {"value_ok", 0xC0C0C0, 4},
    {"value_bad", 0x3070E0, 4},
    {"measurement_partcolor", 0x40A040, 4},
    {"measurement_supportcolor", 0xD08020, 4},
    {"measurement_preview_anchors", 0x8040C0, 4},
    {"measurement_preview_elements", 0x20B0B0, 4},
    {"measurement_preview_value_foreground", 0x6060F0, 4},
    {"measurement_preview_value_background", 0x909090, 4},
    {"ruler_font", 0xC0C0C0, 5},
    {"ruler_background", 0x3070E0, 5},
    {"ruler_border", 0x40A040, 5},
    {"ruler_fatstroke", 0xD08020, 5},
    {"ruler_thinstroke", 0x8040C0, 5},
    {"primitive_background", 0xC0C0C0, 6},
    {"partanalysis_badedges", 0xC0C0C0, 7},
    {"partanalysis_part", 0x3070E0, 7},
    {"partanalysis_shadow", 0x40A040, 7},
    {"partanalysis_backface", 0xD08020, 7},
    {"meshrepair_part_frontside", 0xC0C0C0, 8},
    {"meshrepair_part_backside", 0x3070E0, 8},
    {"meshrepair_part_frontside_selected", 0x40A040, 8},
    {"meshrepair_part_backside_selected", 0xD08020, 8},
    {"meshrepair_badedges", 0x8040C0, 8},
    {"meshrepair_badfaces", 0x20B0B0, 8},
    {"meshrepair_selfintersections", 0x6060F0, 8},
    {"meshrepair_duplicatetriangles", 0x909090, 8},
    {"meshrepair_edges", 0xC0C0C0, 8},
    {"meshrepair_trianglemesh", 0x3070E0, 8},
    {"meshrepair_trianglepreview", 0x40A040, 8},
    {"meshrepair_selectededge", 0xD08020, 8},
    {"meshrepair_facesplitfaces", 0x8040C0, 8},
    {"meshrepair_facesplitedges", 0x20B0B0, 8},
    {"meshrepair_pathfinder", 0x6060F0, 8},
    {"meshrepair_extrusion_lines", 0x909090, 8},
    {"meshrepair_extrusion", 0xC0C0C0, 8},
    {"meshrepair_hover_lines", 0x3070E0, 8},
    {"meshrepair_criticalfaces", 0x40A040, 8},
    {"labeling_part", 0xC0C0C0, 9},
    {"labeling_backface", 0x3070E0, 9},
    {"labeling_entity", 0x40A040, 9},
    {"labeling_entity2", 0xD08020, 9},
    {"default_gripsupport_platform", 0xC0C0C0, 10},
    {"default_gripsupport_mainmesh", 0x3070E0, 10},
    {"default_gripsupport_support", 0x40A040, 10},
    {"default_gripsupport_support_z", 0xD08020, 10},
    {"default_gripsupport_currentsupport", 0x8040C0, 10},
    {"default_gripsupport_anchor", 0x20B0B0, 10},
    {"default_gripsupport_down_edge", 0x6060F0, 10},
    {"gripsupport_cluster", 0x909090, 10},
    {"gripsupport_cluster_selected", 0xC0C0C0, 10},
    {"buildstrategy_axisfilter", 0xC0C0C0, 11},
    {"buildstrategy_core", 0x3070E0, 11},
    {"buildstrategy_dll", 0x40A040, 11},
    {"buildstrategy_downskin", 0xD08020, 11},
    {"buildstrategy_filling_checkerboard", 0x8040C0, 11},
    {"buildstrategy_filling_quadislands", 0x20B0B0, 11},
    {"buildstrategy_filling_simplehatches", 0x6060F0, 11},
    {"buildstrategy_filling_stipplehatches", 0x909090, 11},
    {"buildstrategy_filling_stripes", 0xC0C0C0, 11},
    {"buildstrategy_hatchcutting", 0x3070E0, 11},
    {"buildstrategy_hatchsort", 0x40A040, 11},
    {"buildstrategy_intersection", 0xD08020, 11},
    {"buildstrategy_layerfilter", 0x8040C0, 11},
    {"buildstrategy_linestippling", 0x20B0B0, 11},
    {"buildstrategy_offset", 0x6060F0, 11},
    {"buildstrategy_subtract", 0x909090, 11},
    {"buildstrategy_thinwalls", 0xC0C0C0, 11},
    {"buildstrategy_unify", 0x3070E0, 11},
    {"buildstrategy_upskin", 0x40A040, 11},
    {"buildstrategy_source", 0xD08020, 11},
    {"partorientation_partcolor", 0xC0C0C0, 12},
    {"partorientation_selectioncolor", 0x3070E0, 12},
};

// Works on a copy, so the caller's key is unchanged. Insertion and lookup must both pass through
// here, or a colour stored under one spelling would not be found under another.
std::string LowerKey(const std::string& Key) {
  std::string Lower = Key;
  // std::tolower is defined only for EOF and unsigned char values; where char is signed, the byte
  // 0xE4 would otherwise arrive as -28.
  for (char& C : Lower) C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
  return Lower;
}

}  // namespace

// The parameters hide the members of the same names, so the initialisers read the arguments. Value
// is copied first and moved only into DefaultValue. Members are initialised in declaration order,
// so declaring DefaultValue before Value would make Value copy a moved-from string.
TConfigSetting::TConfigSetting(TConfigSettingGroup* Group, std::string Name, std::string Value)
    : Group(Group), Name(std::move(Name)), Value(Value), DefaultValue(std::move(Value)) {
  LUM_ASSERT(Group != nullptr, kModule);
}

// The returned pointer is borrowed; the group owns the setting. SetSetting passes false and uses
// the null result as its test for a new name.
TConfigSetting* TConfigSettingGroup::FindSetting(const std::string& SettingName, bool RaiseIfMissing) const {
  auto It = _byName.find(SettingName);
  if (It != _byName.end()) return It->second;
  if (RaiseIfMissing) throw EGeneralException("setting not found: " + SettingName);
  return nullptr;
}

// Does not look for an existing setting: with a repeated name both are kept and counted, and the
// map leads to the newer one. SetSetting avoids this by calling FindSetting first.
TConfigSetting* TConfigSettingGroup::AddSetting(const std::string& SettingName, const std::string& Value) {
  _settings.push_back(std::make_unique<TConfigSetting>(this, SettingName, Value));
  // Read from the vector after the push, since the unique_ptr lives there now; its target does not
  // move when the vector reallocates.
  _byName[SettingName] = _settings.back().get();
  return _settings.back().get();
}

// The entry is handed out as const, so its colour is changed through SetColor. The pointer stays
// valid while further colours are added.
const TColorManagerEntry* TColorManager::Find(const std::string& Key) const {
  auto It = _byKey.find(LowerKey(Key));
  return It != _byKey.end() ? It->second : nullptr;
}

// 0 is also black, so a caller that must tell an unknown key from a black entry has to use Find.
std::int32_t TColorManager::GetColor(const std::string& Key) const {
  const TColorManagerEntry* Entry = Find(Key);
  return Entry != nullptr ? Entry->Color : 0;
}

void TColorManager::SetColor(const std::string& Key, std::int32_t Color, std::uint8_t Category) {
  // Folded once and used for the search, the entry's name and the map key, so that the three
  // agree.
  std::string Lower = LowerKey(Key);
  auto It = _byKey.find(Lower);
  if (It != _byKey.end()) {
    // Updating in place lets pointers obtained from Find see the new colour. SetColor("Platform",
    // 0, 5) turns the default platform colour to 0 but leaves its category at 0.
    It->second->Color = Color;
    return;
  }
  // The braces build the entry first because make_unique initialises with parentheses, which
  // aggregates accept only from C++20 on.
  _entries.push_back(std::make_unique<TColorManagerEntry>(TColorManagerEntry{Lower, Color, Category}));
  _byKey[Lower] = _entries.back().get();
}

// The colour manager and the group containers are members, so they are already constructed here
// and the ordinary setters can fill them.
TConfigHandler::TConfigHandler() {
  for (const TDefaultColor& Default : kDefaultColors) ColorManager.SetColor(Default.Key, Default.Color, Default.Category);
  // This call creates the group and the next two find it. All three settings are new, so these
  // texts become their DefaultValue as well.
  SetSetting("language", "language", "2");
  SetSetting("language", "installer_lang", "en-us");
  SetSetting("language", "firststart", "1");
}

// Takes ownership. A name already present is not rejected: both groups are kept and counted, and
// FindGroup returns the later one.
void TConfigHandler::AddGroup(std::unique_ptr<TConfigSettingGroup> Group) {
  LUM_ASSERT(Group != nullptr, kModule);
  // Must come before the push: once moved from, the parameter is null and its name can no longer
  // be read.
  _byName[Group->Name] = Group.get();
  _groups.push_back(std::move(Group));
}

TConfigSettingGroup* TConfigHandler::FindGroup(const std::string& Name, bool RaiseIfMissing) const {
  auto It = _byName.find(Name);
  if (It != _byName.end()) return It->second;
  if (RaiseIfMissing) throw EGeneralException("Setting group not found: " + Name);
  return nullptr;
}

// Changes only Value of an existing setting, so DefaultValue keeps the text it was created with.
// After SetSetting("language", "language", "3") the value is "3" and the default still "2".
void TConfigHandler::SetSetting(const std::string& GroupName, const std::string& SettingName,
                                const std::string& Value) {
  TConfigSettingGroup* Group = FindGroup(GroupName, false);
  if (Group == nullptr) {
    AddGroup(std::make_unique<TConfigSettingGroup>(GroupName));
    // AddGroup has taken the pointer and returns nothing, so the new group is fetched by its name.
    Group = FindGroup(GroupName, false);
  }
  if (TConfigSetting* Setting = Group->FindSetting(SettingName, false))
    Setting->Value = Value;
  else
    Group->AddSetting(SettingName, Value);
}

// A local static is built on the first call, so static initialisers elsewhere can use it whatever
// order they run in. C++ guards that construction against concurrent callers, but not later reads
// and writes.
TConfigHandler& GetConfigHandler() {
  static TConfigHandler Handler;
  return Handler;
}
