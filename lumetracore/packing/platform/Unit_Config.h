// TConfigHandler: the configuration store carried for applications built on
// the library (setting groups of named text settings) and its colour table.
// One process-wide handler (GetConfigHandler) holds the default settings and
// the 165 default colours; inside the library only the build platform reads
// it (the colours "slices_x", "slices_y", "slices_z" of its lights).
//
// TColorManager keys are lower-cased (ASCII) before every lookup and
// insertion; colours are 0x00BBGGRR (red in the low byte). Group and setting
// names are matched exactly.
// Errors: FindGroup/FindSetting with RaiseIfMissing raise EGeneralException
// "Setting group not found: <name>" / "setting not found: <name>"; null
// groups are assertion failures.
// Thread safety: none; the process-wide handler is made once, on first use,
// and is read-only inside the library.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Unit_Object.h"

class TConfigSettingGroup;

class TConfigSetting : public TObject {
 public:
  // Group required; Value and DefaultValue both take Value.
  TConfigSetting(TConfigSettingGroup* Group, std::string Name, std::string Value);
  TConfigSettingGroup* Group;
  std::string Name;
  std::string Value;
  std::string DefaultValue;
};

class TConfigSettingGroup : public TObject {
 public:
  explicit TConfigSettingGroup(std::string Name) : Name(std::move(Name)) {}
  TConfigSetting* FindSetting(const std::string& SettingName, bool RaiseIfMissing) const;
  TConfigSetting* AddSetting(const std::string& SettingName, const std::string& Value);
  std::int32_t GetSettingCount() const { return static_cast<std::int32_t>(_settings.size()); }
  std::string Name;

 private:
  std::vector<std::unique_ptr<TConfigSetting>> _settings;
  std::map<std::string, TConfigSetting*> _byName;
};

struct TColorManagerEntry {
  std::string Name;  // lower case
  std::int32_t Color = 0;
  std::uint8_t Category = 0;
};

class TColorManager : public TObject {
 public:
  // The colour of the lower-cased key; 0 when unknown.
  std::int32_t GetColor(const std::string& Key) const;
  // Sets an existing key's colour (its category stays) or appends a new entry.
  void SetColor(const std::string& Key, std::int32_t Color, std::uint8_t Category);
  std::int32_t GetCount() const { return static_cast<std::int32_t>(_entries.size()); }
  // The entry of the lower-cased key, or null.
  const TColorManagerEntry* Find(const std::string& Key) const;

 private:
  std::vector<std::unique_ptr<TColorManagerEntry>> _entries;
  std::map<std::string, TColorManagerEntry*> _byKey;
};

class TConfigHandler : public TObject {
 public:
  // Default colours, then the "language" group's defaults.
  TConfigHandler();
  // Group required.
  void AddGroup(std::unique_ptr<TConfigSettingGroup> Group);
  TConfigSettingGroup* FindGroup(const std::string& Name, bool RaiseIfMissing) const;
  // Sets an existing setting's value, else creates the group and/or setting.
  void SetSetting(const std::string& GroupName, const std::string& SettingName, const std::string& Value);
  std::int32_t GetGroupCount() const { return static_cast<std::int32_t>(_groups.size()); }

  TColorManager ColorManager;

 private:
  std::vector<std::unique_ptr<TConfigSettingGroup>> _groups;
  std::map<std::string, TConfigSettingGroup*> _byName;
};

// The process-wide handler.
TConfigHandler& GetConfigHandler();
