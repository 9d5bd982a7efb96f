// The usage report of the compute command: one payload of 14 key and value
// texts through the host's analytics service after every compute.
#include <orb_core.h>

#include <algorithm>
#include <climits>
#include <string>
#include <thread>

#include "retopology_helpers.h"

namespace {

// Builds one list of key and value texts and hands it to the analytics service in a single call.
// The values are filled by position, so the key table and the numbered writes in the sending
// method form one contract. The version text comes from a search of the package manager's list by
// exact name, and nothing is gathered when data collection is off or there are no editors.
const wchar_t* const kApplicationId = L"VRETOPOLOGY";
// The order is binding: value(k) in SendUsageReport writes to the k-th key. The size check below
// catches a changed count, not a swapped pair.
const wchar_t* const kKeys[] = {L"MEMORY_USAGE",
                                L"CPU_THREADS",
                                L"VERSION",
                                L"STATUS",
                                L"OBJECT_TRIANGLE_AVG",
                                L"OBJECT_TRIANGLE_MIN",
                                L"OBJECT_TRIANGLE_MAX",
                                L"OBJECT_COUNT",
                                L"OBJECT_COUNT_SUCCESS",
                                L"ERROR_LAST",
                                L"ALGORITHM",
                                L"QUAD_TARGET",
                                L"AUTO_EDGE",
                                L"TIME_SECONDS"};
constexpr int kNumKeys = 14;
static_assert(sizeof(kKeys) / sizeof(kKeys[0]) == kNumKeys);

// The name under which the host's package manager lists the bundle.
const std::wstring& PackageName() {
  static const std::wstring name = std::wstring(L"Facetry orbstudio ") + L"2021";
  return name;
}

// The version text of the installed bundle, empty when it is not listed.
std::wstring PackageVersion() {
  const OrbSDK::PluginPackageManager* manager = OrbSDK::PluginPackageManager::GetInstance();
  if (manager == nullptr) return {};
  for (int i = 0; i < manager->GetPackageCount(); ++i) {
    const OrbSDK::PluginPackageInfo* info = manager->GetPackage(i);
    if (info == nullptr || info->GetPackageName() == nullptr) continue;
    // Compares the characters, not the pointers, which is why a null name is skipped first. The
    // first match ends the search.
    if (PackageName() == info->GetPackageName()) {
      const wchar_t* version = info->GetPackageVersionString();
      return version != nullptr ? version : L"";
    }
  }
  return {};
}

}  // namespace

void ComputeRetopologyHelper::SendUsageReport(const std::vector<Nomo::RetopologyEditor*>& editors, int engineType,
                                              int numFacesTarget, int succeeded, bool cancelled,
                                              const std::wstring& errorText, int seconds, int memoryMiB) {
  const int n = static_cast<int>(editors.size());
  // The test for zero editors also protects the division by n in the average.
  if (!Analytics::IsDataCollectionActive() || n == 0) return;

  Analytics::Payload pairs;
  // Every key goes in with an empty text first, so a value left unset below is still sent, as
  // empty.
  for (const wchar_t* key : kKeys) pairs.emplace_back(key, std::wstring());
  auto value = [&](int k) -> std::wstring& { return pairs[static_cast<std::size_t>(k)].second; };

  value(0) = std::to_wstring(memoryMiB);
  value(1) = std::to_wstring(std::thread::hardware_concurrency());
  value(2) = PackageVersion();
  // Stands when some but not all editors succeeded, such as 3 of 5. Cancelling is tested first and
  // wins whatever the count.
  value(3) = L"Partial";
  if (cancelled)
    value(3) = L"Canceled";
  else if (succeeded == 0)
    value(3) = L"Failure";
  else if (succeeded == n)
    value(3) = L"Success";

  // Wider than int so that adding many large meshes does not overflow. The average drops its
  // fraction: 10 and 11 faces give 10.
  long long sum = 0;
  int smallest = INT_MAX, largest = 0;
  bool hardEdges = false;
  for (Nomo::RetopologyEditor* ed : editors) {
    const int faces = ed->get_input_mesh().num_faces();
    sum += faces;
    smallest = std::min(smallest, faces);
    largest = std::max(largest, faces);
    hardEdges = hardEdges || ed->use_hard_edges();
  }
  value(4) = std::to_wstring(sum / n);
  value(5) = std::to_wstring(smallest);
  value(6) = std::to_wstring(largest);
  value(7) = std::to_wstring(n);
  value(8) = std::to_wstring(succeeded);
  if (succeeded != n) value(9) = errorText;
  // Indexed by engine type, so the order must follow those numbers: 1 is Instant Mesh, 2 is
  // QuadriFlow. Another number leaves the value empty.
  static const wchar_t* const kAlgorithms[] = {L"Kalvor", L"Instant Mesh", L"QuadriFlow"};
  if (engineType >= 0 && engineType <= 2) value(10) = kAlgorithms[engineType];
  value(11) = std::to_wstring(numFacesTarget);
  value(12) = hardEdges ? L"True" : L"False";
  value(13) = std::to_wstring(seconds);

  Analytics::SendPayload(kApplicationId, pairs);  // fire and forget
}
