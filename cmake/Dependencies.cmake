# Third-party packages (Debian). scripts/setup installs what is missing.
find_package(Threads REQUIRED)
find_package(OpenMP REQUIRED COMPONENTS C CXX)
find_package(TBB REQUIRED)
find_package(Eigen3 3.3 REQUIRED NO_MODULE)
find_package(Boost 1.74 REQUIRED COMPONENTS graph system)
find_package(ZLIB REQUIRED)
find_package(PNG REQUIRED)
find_package(Qt5 REQUIRED COMPONENTS Core Gui Widgets)

# LEMON ships a config file without an imported target.
find_package(lemon CONFIG QUIET)
find_path(LEMON_INCLUDE_DIR lemon/network_simplex.h)
find_library(LEMON_LIBRARY NAMES emon lemon)
if(NOT LEMON_INCLUDE_DIR OR NOT LEMON_LIBRARY)
  message(FATAL_ERROR "LEMON not found (apt-get install liblemon-dev)")
endif()
add_library(Lemon::lemon UNKNOWN IMPORTED)
set_target_properties(Lemon::lemon PROPERTIES IMPORTED_LOCATION "${LEMON_LIBRARY}"
                      INTERFACE_INCLUDE_DIRECTORIES "${LEMON_INCLUDE_DIR}")

# TetGen (libtet1.5-dev): header and library only.
find_path(TETGEN_INCLUDE_DIR tetgen.h)
find_library(TETGEN_LIBRARY NAMES tet)
if(NOT TETGEN_INCLUDE_DIR OR NOT TETGEN_LIBRARY)
  message(FATAL_ERROR "TetGen not found (apt-get install libtet1.5-dev)")
endif()
add_library(TetGen::tetgen UNKNOWN IMPORTED)
set_target_properties(TetGen::tetgen PROPERTIES IMPORTED_LOCATION "${TETGEN_LIBRARY}"
                      INTERFACE_INCLUDE_DIRECTORIES "${TETGEN_INCLUDE_DIR}"
                      INTERFACE_COMPILE_DEFINITIONS "TETLIBRARY")

# XML 1.0 parser for the mesh library's element tree.
find_path(PUGIXML_INCLUDE_DIR pugixml.hpp)
find_library(PUGIXML_LIBRARY NAMES pugixml)
if(PUGIXML_INCLUDE_DIR AND PUGIXML_LIBRARY)
  add_library(PugiXML::pugixml UNKNOWN IMPORTED)
  set_target_properties(PugiXML::pugixml PROPERTIES IMPORTED_LOCATION "${PUGIXML_LIBRARY}"
                        INTERFACE_INCLUDE_DIRECTORIES "${PUGIXML_INCLUDE_DIR}")
endif()

# MD5 and other hashes (Nettle); never hand-written.
find_package(PkgConfig REQUIRED)
pkg_check_modules(NETTLE REQUIRED IMPORTED_TARGET nettle)
add_library(Nettle::nettle ALIAS PkgConfig::NETTLE)

# Expression parser of the orientation ranking formulas.
pkg_check_modules(MUPARSER IMPORTED_TARGET muparser)
if(TARGET PkgConfig::MUPARSER)
  add_library(muparser::muparser ALIAS PkgConfig::MUPARSER)
endif()

if(BUILD_TESTING)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
if(BUILD_BENCHMARKS)
  find_package(benchmark REQUIRED)
  # Libraries of other projects that benchmarks run beside ours (optional).
  find_package(meshoptimizer CONFIG QUIET)
  find_package(OpenMesh CONFIG QUIET)
  find_package(tinyobjloader CONFIG QUIET)
  find_package(CGAL CONFIG QUIET)
  pkg_check_modules(ADMESH QUIET IMPORTED_TARGET libadmesh)
  pkg_check_modules(POLYCLIPPING QUIET IMPORTED_TARGET polyclipping)
  if(TARGET PkgConfig::ADMESH)
    add_library(Admesh::admesh ALIAS PkgConfig::ADMESH)
  endif()
  find_package(Qhull CONFIG QUIET)
  find_package(assimp CONFIG QUIET)
  # OpenVDB's own find module drags its own TBB search: import by hand.
  find_library(OPENVDB_LIBRARY NAMES openvdb)
  find_path(OPENVDB_INCLUDE_DIR openvdb/openvdb.h)
  find_library(IMATH_LIBRARY NAMES Imath-3_1 Imath)
  if(OPENVDB_LIBRARY AND OPENVDB_INCLUDE_DIR AND IMATH_LIBRARY)
    add_library(OpenVDB::openvdb UNKNOWN IMPORTED)
    set_target_properties(OpenVDB::openvdb PROPERTIES IMPORTED_LOCATION "${OPENVDB_LIBRARY}"
                          INTERFACE_INCLUDE_DIRECTORIES "${OPENVDB_INCLUDE_DIR}"
                          INTERFACE_LINK_LIBRARIES "TBB::tbb;${IMATH_LIBRARY}")
  endif()
  find_library(GMP_LIBRARY NAMES gmp)
  find_path(GMP_INCLUDE_DIR gmp.h)
  if(GMP_LIBRARY AND GMP_INCLUDE_DIR)
    add_library(GMP::gmp UNKNOWN IMPORTED)
    set_target_properties(GMP::gmp PROPERTIES IMPORTED_LOCATION "${GMP_LIBRARY}"
                          INTERFACE_INCLUDE_DIRECTORIES "${GMP_INCLUDE_DIR}")
  endif()
endif()
