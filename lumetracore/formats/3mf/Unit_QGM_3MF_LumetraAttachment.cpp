/*
 * Builds the root element once in the constructor, keeps the non-empty entries, and turns them
 * into "zone" elements when SaveToStream runs, by handing each entry a fresh child node to fill.
 * Entries stay in the list after a save, so more can be added and the document saved again.
 */
#include "Unit_QGM_3MF_LumetraAttachment.h"

#include "Unit_Assert.h"

void T3MFNoBuildZone::WriteToXML(TXMLNode* Node) const {
  LUM_ASSERT(Node != nullptr, "Unit_QGM_3MF_LumetraAttachment");
  Node->WriteChildText("uuid", uuid, true);
  Node->WriteChildText("name", name, true);
  Node->WriteChildText("matrix", matrix, true);
}

T3MFLumetraAttachment::T3MFLumetraAttachment() {
  _document.Root->Name = "lumetrainformation";
  _document.Root->SetAttribute("xmlns", Lumetra3MFSchema(LUMETRA_3MF_INFORMATION_NAMESPACE_PATH));
  _document.Root->SetAttribute("version", "1.0.0");
}

void T3MFLumetraAttachment::AddEntry(std::unique_ptr<T3MFAttachmentEntry> Entry) {
  LUM_ASSERT(Entry != nullptr, "Unit_QGM_3MF_LumetraAttachment");
  // An empty entry is destroyed here, since this method owns it.
  if (Entry->IsEmpty()) return;
  _entries.push_back(std::move(Entry));
  _hasContent = true;
}

void T3MFLumetraAttachment::SaveToStream(TStream* Stream) {
  if (!_hasContent) return;
  if (!_entries.empty()) {
    TXMLNode* zones = _document.Root->FindOrAddChild("nobuildzones");
    zones->ClearChildren();  // a second save writes the same zones once
    for (const auto& entry : _entries) entry->WriteToXML(zones->AddChild("zone"));
  }
  _document.SaveToStream(Stream, true);
}
