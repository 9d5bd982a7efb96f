/*
 * Hands out one process-wide configuration object, held in a static local.
 */
#include "Unit_OGLconfig.h"

TOGLconfig& TOGLconfig::GetConfig() {
  static TOGLconfig config;
  return config;
}
