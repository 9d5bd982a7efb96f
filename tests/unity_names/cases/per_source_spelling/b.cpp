static const char* kModule = "writer";

namespace reader {

// Without the unit's per-source spelling this would be reader's kModule.
const char* WriterName() { return kModule; }

}  // namespace reader
