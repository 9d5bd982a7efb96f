namespace reader {
namespace {

const char* kModule = "reader";

}  // namespace

const char* Name() { return kModule; }

}  // namespace reader
