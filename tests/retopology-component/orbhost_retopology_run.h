// Runs the stand-in host as a user would (ORBHOST_PATH, RETOPOLOGY_MODULE_DIR):
// loads an OBJ, applies the Retopology modifier with one engine and target,
// computes and writes the quads (`settings`: more " --set name=value"
// arguments). Returns everything the host printed.
#pragma once

#include <cstdio>
#include <string>

#include "test_support.h"

inline std::string orbhost_retopologize(const std::string& in_path, int engine, int target, const std::string& out_path,
                                        const std::string& settings = "") {
  std::remove(out_path.c_str());
  return testsupport::run_command(std::string(ORBHOST_PATH) + " --plugins " + RETOPOLOGY_MODULE_DIR + " " + in_path +
                                  " --apply Retopology --set engineType=" + std::to_string(engine) +
                                  " --set numFacesTarget=" + std::to_string(target) + settings +
                                  " --call \"retopologyInterface.ComputeRetopologyWithInfo 0 0 0\" --write " +
                                  out_path + " 2>&1")
      .output;
}
