// Parameter-block descriptors and parameter blocks.
#include <algorithm>
#include <cmath>

#include "orb_classdesc.h"
#include "orb_core.h"
#include "orb_params.h"

namespace {

// Undo record of one value change made while theHold is holding.
class ParamRestore : public RestoreObj {
 public:
  // Both values are those stored in the block, so after is already clamped.
  ParamRestore(IParamBlock2* pb, ParamID id, double before, double after)
      : _pb(pb), _id(id), _before(before), _after(after) {}
  // Goes through SetValue instead of writing the number directly, so that observers and dependents
  // hear of an undo as of any other change.
  void Restore(int) override { _pb->SetValue(_id, 0, static_cast<float>(_before)); }
  void Redo() override { _pb->SetValue(_id, 0, static_cast<float>(_after)); }
  MSTR Description() override { return MSTR(L"Parameter change"); }

 private:
  // Not owned: the block has to outlive the undo record.
  IParamBlock2* _pb;
  ParamID _id;
  double _before, _after;
};

}  // namespace

ParamBlockDesc2::ParamBlockDesc2(BlockID id, const wchar_t* name, int local, ClassDesc2* owner, DWORD fl, int ver,
                                 int ref, std::vector<ParamDef> params)
    : ID(id),
      int_name(name != nullptr ? name : L""),
      local_name(local),
      cd(owner),
      flags(fl),
      version(ver),
      ref_no(ref),
      _params(std::move(params)) {
  // Done last, when the parameters are in place, since from here on the class descriptor can reach
  // this object.
  if (cd != nullptr) cd->AddParamBlockDesc(this);
}

// Uses cd, so the class descriptor must still exist when its block descriptors are destroyed.
ParamBlockDesc2::~ParamBlockDesc2() {
  if (cd != nullptr) cd->RemoveParamBlockDesc(this);
}

// The pointer leads into _params and belongs to the descriptor. An unknown id gives null.
const ParamDef* ParamBlockDesc2::GetParamDef(ParamID id) const {
  const int i = IDtoIndex(id);
  return i < 0 ? nullptr : &_params[static_cast<std::size_t>(i)];
}

const ParamDef* ParamBlockDesc2::GetParamDefByIndex(int i) const {
  return i >= 0 && i < Count() ? &_params[static_cast<std::size_t>(i)] : nullptr;
}

// The comparison is exact, and the first match wins if a name occurs twice.
ParamID ParamBlockDesc2::NameToID(const std::wstring& name) const {
  for (const auto& p : _params)
    if (p.int_name == name) return p.id;
  return -1;
}

// The place found here is also the place of the value in a block's _values. Ids need not be
// consecutive: with ids 0, 5 and 7, id 5 gives 1.
int ParamBlockDesc2::IDtoIndex(ParamID id) const {
  for (std::size_t i = 0; i < _params.size(); ++i)
    if (_params[i].id == id) return static_cast<int>(i);
  return -1;
}

IParamBlock2::IParamBlock2(ParamBlockDesc2* desc) : _desc(desc) { ResetAll(); }

ParamID IParamBlock2::IndextoID(int i) const {
  const ParamDef* d = _desc->GetParamDefByIndex(i);
  return d != nullptr ? d->id : ParamID(-1);
}

// Writes the defaults straight into _values, without an undo record or a message to observers and
// dependents.
void IParamBlock2::ResetAll() {
  _values.assign(static_cast<std::size_t>(_desc->Count()), 0.0);
  for (int i = 0; i < _desc->Count(); ++i) _values[static_cast<std::size_t>(i)] = _desc->GetParamDefByIndex(i)->def;
}

double IParamBlock2::clamp(const ParamDef& d, double v) const {
  // NaN is replaced first because it would pass through the comparisons below. Booleans leave
  // before the range is looked at, so 0.2 becomes 1. With a range of 0 to 10, an integer parameter
  // turns 12.6 into 10 and 3.5 into 4.
  if (std::isnan(v)) v = d.def;
  if (d.type == TYPE_BOOL || d.type == TYPE_bool || d.type == TYPE_BOOLEAN) return v != 0 ? 1 : 0;
  if (d.has_range) v = std::min(std::max(v, d.range_low), d.range_high);
  if (d.type == TYPE_INT || d.type == TYPE_INDEX || d.type == TYPE_ENUM) {
    v = std::round(v);
    // Keeps a wide or missing range from giving a number that a 32-bit int cannot hold.
    v = std::min(std::max(v, -2147483648.0), 2147483647.0);
  }
  return v;
}

bool IParamBlock2::GetValue(ParamID id, TimeValue, int& v, Interval& valid, int) {
  const int i = _desc->IDtoIndex(id);
  valid &= FOREVER;
  if (i < 0) {
    v = 0;
    return false;
  }
  const double x = _values[static_cast<std::size_t>(i)];
  // A float parameter may hold more than an int can, so the value is limited before it is rounded;
  // 2.5 gives 3.
  v = static_cast<int>(std::lround(std::min(std::max(x, -2147483648.0), 2147483647.0)));
  return true;
}

bool IParamBlock2::GetValue(ParamID id, TimeValue, float& v, Interval& valid, int) {
  const int i = _desc->IDtoIndex(id);
  valid &= FOREVER;
  if (i < 0) {
    v = 0;
    return false;
  }
  v = static_cast<float>(_values[static_cast<std::size_t>(i)]);
  return true;
}

// An unknown id gives 0, which cannot be told from a stored 0; GetValue reports the difference.
int IParamBlock2::GetInt(ParamID id, TimeValue t, int tab) {
  int v = 0;
  Interval iv = FOREVER;
  GetValue(id, t, v, iv, tab);
  return v;
}

float IParamBlock2::GetFloat(ParamID id, TimeValue t, int tab) {
  float v = 0;
  Interval iv = FOREVER;
  GetValue(id, t, v, iv, tab);
  return v;
}

// False means an unknown id; an unchanged value still counts as success. The comparison follows
// the clamping: with an upper limit of 10 and 10 stored, setting 15 makes no undo record and sends
// no message.
bool IParamBlock2::SetValue(ParamID id, TimeValue, int v, int) {
  const int i = _desc->IDtoIndex(id);
  if (i < 0) return false;
  const double x = clamp(*_desc->GetParamDefByIndex(i), v);
  if (_values[static_cast<std::size_t>(i)] == x) return true;
  // The record is made before the value is overwritten, as it needs the old one.
  if (theHold.Holding()) theHold.Put(new ParamRestore(this, id, _values[static_cast<std::size_t>(i)], x));
  _values[static_cast<std::size_t>(i)] = x;
  changed(id);
  return true;
}

bool IParamBlock2::SetValue(ParamID id, TimeValue, float v, int) {
  const int i = _desc->IDtoIndex(id);
  if (i < 0) return false;
  const ParamDef& d = *_desc->GetParamDefByIndex(i);
  double x = clamp(d, v);
  // Clamping can bring in a limit such as 0.1 that no float holds exactly. Rounded here, a value
  // read by GetFloat and set again compares equal and causes no change.
  if (d.type == TYPE_FLOAT) x = static_cast<float>(x);
  if (_values[static_cast<std::size_t>(i)] == x) return true;
  if (theHold.Holding()) theHold.Put(new ParamRestore(this, id, _values[static_cast<std::size_t>(i)], x));
  _values[static_cast<std::size_t>(i)] = x;
  changed(id);
  return true;
}

void IParamBlock2::changed(ParamID id) {
  // Iterates over a copy, because an observer may add or remove observers while it runs.
  // Dependents are told after the observers.
  auto observers = _observers;
  for (auto& o : observers) o.second(id);
  NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
}

// Handles count upwards and are not reused, so an old handle cannot remove a newer observer.
int IParamBlock2::AddObserver(std::function<void(ParamID)> fn) {
  _observers.emplace_back(_nextObserver, std::move(fn));
  return _nextObserver++;
}

void IParamBlock2::RemoveObserver(int handle) {
  _observers.erase(std::remove_if(_observers.begin(), _observers.end(), [&](auto& o) { return o.first == handle; }),
                   _observers.end());
}

// The copy shares the descriptor and gets the values, but not the observers.
ReferenceTarget* IParamBlock2::Clone(RemapDir& remap) {
  auto* pb = new IParamBlock2(_desc);
  pb->_values = _values;
  BaseClone(this, pb, remap);
  return pb;
}

namespace {
constexpr USHORT kBlockChunk = 0x0100;
}

// Writes block id, version and count, then an id and a double for each parameter. Storing ids lets
// Load match parameters whose order has changed.
IOResult IParamBlock2::Save(ISave* isave) {
  if (isave == nullptr) return IO_ERROR;
  isave->BeginChunk(kBlockChunk);
  bool ok = isave->WriteValue(std::int32_t(_desc->ID)) == IO_OK && isave->WriteValue(std::int32_t(_desc->version)) == IO_OK &&
            isave->WriteValue(std::int32_t(_desc->Count())) == IO_OK;
  for (int i = 0; ok && i < _desc->Count(); ++i)
    ok = isave->WriteValue(std::int32_t(_desc->GetParamDefByIndex(i)->id)) == IO_OK &&
         isave->WriteValue(_values[static_cast<std::size_t>(i)]) == IO_OK;
  // Ends the chunk even after a failed write, so the nesting of chunks stays balanced.
  if (isave->EndChunk() != IO_OK) ok = false;
  return ok ? IO_OK : IO_ERROR;
}

// Reads until no chunk can be opened; other kinds are closed unread. Parameters that the file
// lacks keep their present value. Values go in without undo records or messages.
IOResult IParamBlock2::Load(ILoad* iload) {
  if (iload == nullptr) return IO_ERROR;
  IOResult result = IO_OK;
  while (iload->OpenChunk() == IO_OK) {
    if (iload->CurChunkID() == kBlockChunk) {
      std::int32_t id = 0, version = 0, n = 0;
      // One entry takes 12 bytes, 4 for the id and 8 for the double. With 30 bytes left at most 2
      // entries are accepted, so a damaged count is refused before the loop. The sign is tested
      // before the cast, which would make a negative count huge.
      if (iload->ReadValue(id) != IO_OK || iload->ReadValue(version) != IO_OK || iload->ReadValue(n) != IO_OK || n < 0 ||
          static_cast<std::size_t>(n) > iload->Remaining() / 12) {
        result = IO_ERROR;
      } else {
        for (int k = 0; k < n; ++k) {
          std::int32_t pid = 0;
          double v = 0;
          if (iload->ReadValue(pid) != IO_OK || iload->ReadValue(v) != IO_OK) {
            result = IO_ERROR;
            break;
          }
          // Parameters this version does not know are skipped; values are
          // clamped to the current ranges.
          const int i = _desc->IDtoIndex(static_cast<ParamID>(pid));
          if (i >= 0) _values[static_cast<std::size_t>(i)] = clamp(*_desc->GetParamDefByIndex(i), v);
        }
      }
    }
    iload->CloseChunk();
    if (result != IO_OK) break;
  }
  return result;
}
