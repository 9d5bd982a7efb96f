// Value look-ups of the volume support units (Unit_Support_Entity_Volume and
// its plate, wall and pin steps): a missing value gives the fallback.
#pragma once

#include "Unit_Support_Entity.h"

namespace volume_values {

inline std::int32_t ItemOf(const TEntityValues& Values, const char* Name, std::int32_t Fallback) {
  const TEntityValue_Combobox* V = Values.FindCombobox(Name);
  return V != nullptr ? V->Value : Fallback;
}
inline double DoubleOf(const TEntityValues& Values, const char* Name, double Fallback) {
  const TEntityValue_Double* V = Values.FindDouble(Name);
  return V != nullptr ? V->Value : Fallback;
}
inline std::int32_t IntegerOf(const TEntityValues& Values, const char* Name, std::int32_t Fallback) {
  const TEntityValue_Integer* V = Values.FindInteger(Name);
  return V != nullptr ? V->Value : Fallback;
}
inline TVector3f VectorOf(const TEntityValues& Values, const char* Name) {
  const TEntityValue_Vector* V = Values.FindVector(Name);
  return V != nullptr ? V->Value : TVector3f{0, 0, -1};
}
// YES/NO choices: item 0 is YES.
inline bool Yes(const TEntityValues& Values, const char* Name) { return ItemOf(Values, Name, 1) == 0; }
inline void SetEnabled(TEntityValues* Values, const char* Name, bool Flag) {
  if (TEntityValue* V = Values->Find(Name)) V->Enabled = Flag;
}

}  // namespace volume_values
