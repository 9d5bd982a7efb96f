/*
 * Builds module options with their own meshes, lights and camera, keeps them in an owning list,
 * and maps module IDs to factories. Both ID lookups scan in insertion order and return the first
 * match, so a later duplicate stays hidden behind the earlier one.
 */
#include "Unit_ModuleOptionHandler.h"

#include "Unit_Assert.h"
#include "Unit_Exceptions.h"
#include "Unit_InternalIDGenerator.h"

namespace {

constexpr const char* kModule = "Unit_ModuleOptionHandler";

// The meshes an option read from XML starts from (null: none).
std::unique_ptr<TMeshContainer> ContainerFor(const TXMLNode* Node, const TMeshContainer* Container) {
  // This runs before the delegated constructor, so it also covers the later use of Node in the XML
  // constructor's body.
  LUM_ASSERT(Node != nullptr, kModule);
  // Meshes stored in the XML take precedence; Container is used only when that child is absent.
  if (const TXMLNode* Child = Node->FindChild("meshcontainer", false)) {
    auto Result = TMeshContainer::Create();
    Result->LoadFromXML(Child);
    return Result;
  }
  if (Container == nullptr) return nullptr;
  auto Result = TMeshContainer::Create();
  Result->Assign(Container);
  return Result;
}

}  // namespace

TModuleOption::TModuleOption(const TMeshContainer* Source, TObject* Owner)
    : ID(TInternalIDGenerator::NextID()),
      UUID(*TUUID::CreateNew()),
      Owner(Owner),
      MeshContainer(TMeshContainer::Create()) {
  TOutbox Box{};
  if (Source != nullptr) {
    MeshContainer->Assign(Source);
    MeshContainer->GetOutbox(Box);
  } else {
    // Without a source the camera is fitted to a zeroed box whose upper corner is raised to (100,
    // 100, 100).
    for (int I = 0; I < 3; ++I) Box.Upper[I] = 100;
  }
  for (int I = 0; I < 3; ++I) Lights[I].Position[I] = -1;
  Camera.FitToBox({-1, -1, 0.75}, {0, 0, 1}, Box, 0.03);
}

// The temporary container lives until the delegated constructor returns, long enough for Assign to
// read it.
TModuleOption::TModuleOption(const TXMLNode* Node, const TMeshContainer* Container, TObject* Owner)
    : TModuleOption(ContainerFor(Node, Container).get(), Owner) {
  // Replaces the fresh UUID made by the delegated constructor; without this child the fresh one
  // stays.
  if (const TXMLNode* Child = Node->FindChild("uuid", false)) UUID = *TUUID::CreateFromHex(Child->Text);
}

TModuleOption::~TModuleOption() {
  if (OnDestroy) {
    // Moved to a local and cleared before the call, so the event can run only once. Members are
    // still alive during it, but any derived part of the option is already destroyed.
    TDestroyEvent Event = std::move(OnDestroy);
    OnDestroy = nullptr;
    Event(this);
  }
}

// Uses the child names that the XML constructor reads, so the two must change together.
void TModuleOption::SaveToXML(TXMLNode* Node) const {
  LUM_ASSERT(Node != nullptr, kModule);
  Node->WriteChildText("uuid", UUID.ToHex(), true);
  MeshContainer->SaveToXML(Node->FindOrAddChild("meshcontainer"));
}

TQGM_MeshManagerEntry* TModuleOption::GetSingleMeshEntry() const {
  // An empty container raises too, since the count must be exactly 1.
  if (MeshContainer->GetEntryCount() != 1) throw EGeneralException("Multiple Meshes in Container!");
  return MeshContainer->GetEntry(0)->GetMeshEntry();
}

// The array reference fixes the number of lights at compile time. Models added after this call are
// not reached by it.
void TModuleOption::SetLights(const TOGLlightRecord (&Source)[TOGLmodel::LightSlots], double Factor) {
  for (int I = 0; I < TOGLmodel::LightSlots; ++I) Lights[I] = Source[I];
  LightingFactor = Factor;
  for (int L = 0; L < 2; ++L)
    for (const auto& Model : Models[L]) {
      Model->SetLights(Lights);
      Model->SetLightingFactor(static_cast<float>(Factor));
    }
}

TModuleOptionHandler::TModuleOptionHandler(TObject* Owner) : UUID(*TUUID::CreateNew()), Owner(Owner) {}

TModuleOption* TModuleOptionHandler::FindOption(const std::string& ID) const {
  for (const auto& Option : Options)
    if (Option->GetModuleID() == ID) return Option.get();
  return nullptr;
}

TModuleOption* TModuleOptionHandler::AddOption(std::unique_ptr<TModuleOption> Option) {
  LUM_ASSERT(Option != nullptr, kModule);
  Options.push_back(std::move(Option));
  return Options.back().get();
}

TModuleOptionRegistrator& TModuleOptionRegistrator::Instance() {
  static TModuleOptionRegistrator Registrator;
  return Registrator;
}

void TModuleOptionRegistrator::Register(const std::string& ModuleID, TFactory Factory) {
  _classes.emplace_back(ModuleID, std::move(Factory));
}

// The pointer refers to the stored factory, not a copy, because the loop binds by reference.
const TModuleOptionRegistrator::TFactory* TModuleOptionRegistrator::Find(const std::string& ModuleID) const {
  for (const auto& [Id, Factory] : _classes)
    if (Id == ModuleID) return &Factory;
  return nullptr;
}
