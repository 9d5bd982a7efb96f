// The host SDK stand-in in one include.
#pragma once

#include "orb_bitarray.h"
#include "orb_export.h"
#include "orb_io.h"
#include "orb_math.h"
#include "orb_mnmesh.h"
#include "orb_obj.h"
#include "orb_strings.h"
#include "orb_tab.h"
#include "orb_trimesh.h"
#include "orb_util.h"
