#include "Unit_OGLrenderEngine.h"

namespace {
// The module-wide table of engines, cleared at start and never filled.
TOGLrenderEngineRegistry* g_registry = nullptr;
}  // namespace

TOGLrenderEngineRegistry* TOGLrenderEngineRegistry::Registry() { return g_registry; }

TOGLrenderEngine* TOGLrenderEngineRegistry::CurrentEngine() { return g_registry ? g_registry->Current : nullptr; }
