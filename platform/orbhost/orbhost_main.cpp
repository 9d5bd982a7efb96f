// Stand-in host application: loads the plug-in modules of a folder, builds
// a scene from OBJ files and runs commands on it in the order given.
//   orbhost --plugins <folder> [commands] <scene.obj> [commands]
// Commands:
//   <file.obj>                 add a polygon node named after the file
//   --node <name>=<file.obj>   add a polygon node; --tri-node: triangle mesh
//   --apply <Class>[@<node>]   apply a modifier (to the last node)
//   --set <param>=<value>      set a parameter of the last modifier
//   --get <param>              print a parameter of the last modifier
//   --call "<Interface>.<Function> [args] [key=value ...]"
//                              call a published function: the mixin of the
//                              last modifier, a static interface, or the
//                              last returned object ("result.<Function>")
//   --escape-after <n>         press Esc after n bail-out queries
//   --undo, --redo             undo or redo the last change
//   --time <t>                 set the current time
//   --edit, --end-edit         open or close the last modifier's panel
//   --utility <Class>          open a utility's panel
//   --pick <node>              click a node in the viewport (pick modes)
//   --screenshot <file.png>    render the open panels offscreen
//   --click <object name>      click an enabled button of the open panels
//   --text <object name>       print "<name>: <text>" of a panel's widget
//   --write [<node>=]<out.obj> evaluate a node, write it as OBJ and print its faces,
//                              quads and border edges
//   --save <file>, --load <file>  save or reload the scene
//   --clone <node>=<new name>  copy a node with its modifiers
//   --data-collection on|off, --package <name>=<version>
//   --payloads                 print the analytics payloads sent so far
//   --keep-going               a failed --call does not end the run (the
//                              exit status stays 1)
//   --help                     print the usage and exit with 0
// Before any plug-in loads, unknown options, numbers out of range (--time,
// --escape-after), scene files that are not OBJ meshes (a directory
// included) and output paths that cannot be written (a directory, a
// device) end the run with a message. Outputs are written beside their
// path and take its place only when complete: a failed write leaves an
// existing file as it was.
// A --call that reports elements (nElementsSucceeded, nElementsTot) fails
// when it returns false or fewer elements succeeded than there are.
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "orb_host.h"
#include "orb_obj.h"
#include "oscompat_output_file.h"

// Qt's font lookup (panels, screenshots) keeps fontconfig caches for the
// life of the process; leak checks of sanitizer builds skip them.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
  return "leak:libfontconfig\n";
}

namespace {

using OrbSDK::Host::Host;

std::wstring widen(const std::string& s) { return WStr::FromUTF8(s).str(); }

// Faces, quads and border edges (edges of one face) of a written OBJ file.
std::string obj_summary(const std::string& path) {
  std::ifstream in(path);
  std::map<std::pair<long, long>, int> uses;
  long faces = 0, quads = 0;
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("f ", 0) != 0) continue;
    std::istringstream words(line.substr(2));
    std::vector<long> corners;
    std::string word;
    while (words >> word) corners.push_back(std::atol(word.c_str()));
    ++faces;
    if (corners.size() == 4) ++quads;
    for (std::size_t k = 0; k < corners.size(); ++k) {
      const long a = corners[k], b = corners[(k + 1) % corners.size()];
      ++uses[{std::min(a, b), std::max(a, b)}];
    }
  }
  long border = 0;
  for (const auto& [edge, n] : uses) border += n == 1 ? 1 : 0;
  return std::to_string(faces) + " faces (" + std::to_string(quads) + " quads), " + std::to_string(border) +
         " border edges";
}
std::string narrow(const std::wstring& s) { return WStr(s).ToUTF8(); }

// Runs `write` on a temporary file beside `path` and puts the file in
// place of `path` only when it succeeds (an existing file keeps its
// permissions, and is left as it was when the write fails). The failure,
// naming `path`, in error.
bool orbhost_replace(const std::string& path, const std::function<bool(const std::string&, std::string*)>& write,
                     std::string& error) {
  oscompat::OutputFile file;
  std::string why;
  if (!file.Begin(path, why)) {
    error = "cannot write " + path + ": " + why;
    return false;
  }
  errno = 0;
  if (!write(file.TemporaryPath(), &error)) {
    const int reason = errno;
    if (error.rfind("cannot write", 0) == 0)
      error = "cannot write " + path + ": " + (reason != 0 ? std::strerror(reason) : "the write failed");
    return false;
  }
  if (!file.Commit(why)) {
    error = "cannot write " + path + ": " + why;
    return false;
  }
  return true;
}

// A whole number in [low, high] written in decimal digits (a sign allowed).
bool orbhost_whole_number(const std::string& text, long long low, long long high, int& value) {
  const std::size_t first = !text.empty() && (text[0] == '-' || text[0] == '+') ? 1 : 0;
  if (first == text.size()) return false;
  for (std::size_t i = first; i < text.size(); ++i)
    if (text[i] < '0' || text[i] > '9') return false;
  errno = 0;
  const long long v = std::strtoll(text.c_str(), nullptr, 10);
  if (errno == ERANGE || v < low || v > high) return false;
  value = static_cast<int>(v);
  return true;
}

// The range of a whole-number option's argument.
bool orbhost_number_range(const std::string& option, long long& low, long long& high) {
  if (option == "--time") low = std::numeric_limits<int>::min();
  else if (option == "--escape-after") low = 0;
  else return false;
  high = std::numeric_limits<int>::max();
  return true;
}

// Whether a scene file is an OBJ mesh with at least one face; what it is
// instead in why.
bool orbhost_scene_is_obj(const std::string& path, std::string& why) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    why = S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : "not a regular file";
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    why = std::strerror(errno);
    return false;
  }
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (text.empty()) {
    why = "the file is empty";
    return false;
  }
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 && b != '\t' && b != '\n' && b != '\r' && b != '\f' && b != '\v') {
      why = "not an OBJ file (it holds binary data)";
      return false;
    }
  }
  MNMesh mesh;
  std::string error;
  if (!OrbSDK::ObjIO::ReadObjText(text, mesh, &error)) {
    why = "not an OBJ file: " + error;
    return false;
  }
  if (mesh.numf == 0) {
    why = "no face read: not an OBJ mesh (an OBJ scene needs \"v\" and \"f\" lines)";
    return false;
  }
  return true;
}

// A parameter value as --get prints it: whole numbers in full.
std::string orbhost_number(double v) {
  char text[64];
  if (v == std::floor(v) && std::fabs(v) < 1e15) std::snprintf(text, sizeof text, "%.0f", v);
  else std::snprintf(text, sizeof text, "%g", v);
  return text;
}

enum class CallOutcome { kDone, kFailedElements, kError };

struct Session {
  Host& host = Host::Get();
  INode* last_node = nullptr;
  Modifier* last_modifier = nullptr;
  IObject* last_object = nullptr;

  ~Session() {
    if (last_object != nullptr) last_object->ReleaseIObject();
  }

  INode* node(const std::string& name) {
    if (name.empty()) return last_node;
    return GetCOREInterface()->GetINodeByName(widen(name).c_str());
  }

  bool add_node(const std::string& name, const std::string& path, bool poly) {
    std::string error;
    INode* n = host.AddNodeFromObj(path, widen(name), poly, &error);
    if (n == nullptr) {
      std::fprintf(stderr, "cannot read %s: %s\n", path.c_str(), error.c_str());
      return false;
    }
    last_node = n;
    const ObjectState& os = n->EvalWorldState(GetCOREInterface()->GetTime());
    int nv = 0, nf = 0;
    if (auto* p = dynamic_cast<PolyObject*>(os.obj)) nv = p->mm.numv, nf = p->mm.numf;
    if (auto* t = dynamic_cast<TriObject*>(os.obj)) nv = t->mesh.numVerts, nf = t->mesh.numFaces;
    std::printf("scene %s: %d vertices, %d faces\n", path.c_str(), nv, nf);
    return true;
  }

  CallOutcome call(const std::string& text) {
    std::istringstream in(text);
    std::string head, token;
    in >> head;
    const auto dot = head.find('.');
    if (dot == std::string::npos) {
      std::fprintf(stderr, "--call needs <Interface>.<Function>\n");
      return CallOutcome::kError;
    }
    const std::wstring iface = widen(head.substr(0, dot)), function = widen(head.substr(dot + 1));
    std::vector<std::wstring> positional;
    std::vector<std::pair<std::wstring, std::wstring>> keywords;
    while (in >> token) {
      const auto eq = token.find('=');
      if (eq == std::string::npos) positional.push_back(widen(token));
      else keywords.emplace_back(widen(token.substr(0, eq)), widen(token.substr(eq + 1)));
    }
    FPInterface* fpi = nullptr;
    if (iface == L"result" && last_object != nullptr) {
      for (int i = 0; i < last_object->NumInterfaces() && fpi == nullptr; ++i)
        fpi = dynamic_cast<FPInterface*>(last_object->GetInterfaceAt(i));
    } else {
      fpi = host.FindInterface(iface, static_cast<Animatable*>(last_modifier));
      for (int n = 0; fpi == nullptr && n < GetCOREInterface()->NumNodes(); ++n)
        for (int m = 0; fpi == nullptr; ++m) {
          Modifier* mod = host.GetModifier(GetCOREInterface()->GetNode(n), m);
          if (mod == nullptr) break;
          fpi = host.FindInterface(iface, static_cast<Animatable*>(mod));
        }
    }
    if (fpi == nullptr) {
      std::fprintf(stderr, "no interface %s\n", narrow(iface).c_str());
      return CallOutcome::kError;
    }
    OrbSDK::Host::CallResult r = host.Call(fpi, function, positional, keywords);
    if (!r.error.empty() && r.status != FPS_OK) {
      std::fprintf(stderr, "%s: %s\n", head.c_str(), narrow(r.error).c_str());
      return CallOutcome::kError;
    }
    std::wstring shown = r.result.ToString();
    // Enumeration results print by name.
    const FPFunctionDef* def = fpi->GetDesc() != nullptr ? fpi->GetDesc()->FindFunction(function) : nullptr;
    const FPEnum* names = def != nullptr && r.result.type == TYPE_ENUM ? fpi->GetDesc()->GetEnum(def->result_enum) : nullptr;
    if (names != nullptr)
      for (const auto& [name, value] : names->enumeration)
        if (value == r.result.i) shown = name;
    // One write per line: a worker that is still stopping after an Esc logs
    // to the same stream and must not split it.
    std::string line = head + " = " + narrow(shown);
    for (const auto& [name, value] : r.byRef) line += " " + narrow(name) + "=" + std::to_string(value);
    line += "\n";
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
    if (r.result.type == TYPE_IOBJECT && r.result.obj != nullptr) {
      if (last_object != nullptr) last_object->ReleaseIObject();
      last_object = r.result.obj;
      last_object->AcquireIObject();
    }
    // A call that reports its elements fails when it returns false or
    // leaves elements without a result.
    const int* succeeded = nullptr;
    const int* total = nullptr;
    for (const auto& [name, value] : r.byRef) {
      if (name == L"nElementsSucceeded") succeeded = &value;
      if (name == L"nElementsTot") total = &value;
    }
    if (succeeded == nullptr || total == nullptr) return CallOutcome::kDone;
    const bool returned_false = r.result.type == TYPE_BOOL && !r.result.b;
    if (!returned_false && *succeeded >= *total) return CallOutcome::kDone;
    failure = head + " failed: " + std::to_string(*total - *succeeded) + " of " + std::to_string(*total) +
              " elements without a result" + (returned_false ? ", returned false" : "");
    return CallOutcome::kFailedElements;
  }
  std::string failure;  // of the last failed call
};

bool split(const std::string& text, std::string& left, std::string& right) {
  const auto eq = text.find('=');
  if (eq == std::string::npos) return false;
  left = text.substr(0, eq);
  right = text.substr(eq + 1);
  return true;
}

const char* const kOrbhostUsage =
    "usage: orbhost --plugins <folder> [commands] <scene.obj> [commands]\n"
    "commands: <scene.obj>, --node|--tri-node <name>=<file.obj>, --apply <Class>[@<node>],\n"
    "  --set <param>=<value>, --get <param>, --call \"<Interface>.<Function> [args]\",\n"
    "  --write [<node>=]<out.obj>, --escape-after <n>, --undo, --redo, --time <t>, --edit, --end-edit,\n"
    "  --utility <Class>, --pick <node>, --click <name>, --text <name>, --screenshot <file.png>,\n"
    "  --save <file>, --load <file>, --clone <node>=<name>, --data-collection on|off,\n"
    "  --package <name>=<version>, --payloads, --keep-going, --help\n"
    "A --call whose elements fail (or that returns false) ends the run with status 1 before the\n"
    "commands after it; with --keep-going they still run and the status is still 1.\n";

int usage() {
  std::fputs("usage: orbhost --plugins <folder> [commands] <scene.obj> [commands] (orbhost --help lists them)\n", stderr);
  return 2;
}

// Arguments each option takes; -1 for an unknown option.
int orbhost_option_arguments(const std::string& option) {
  static const std::map<std::string, int> table = {
      {"--plugins", 1}, {"--node", 1},       {"--tri-node", 1}, {"--apply", 1},  {"--set", 1},
      {"--get", 1},     {"--call", 1},       {"--escape-after", 1}, {"--time", 1}, {"--utility", 1},
      {"--pick", 1},    {"--screenshot", 1}, {"--click", 1},    {"--text", 1},   {"--write", 1},
      {"--save", 1},    {"--load", 1},       {"--clone", 1},    {"--data-collection", 1},
      {"--package", 1}, {"--undo", 0},       {"--redo", 0},     {"--edit", 0},   {"--end-edit", 0},
      {"--payloads", 0}, {"--keep-going", 0}};
  const auto it = table.find(option);
  return it == table.end() ? -1 : it->second;
}

// Checks the command line before any plug-in loads: options, scene files
// and output paths. Returns the exit status to end with, or -1 to go on.
int orbhost_check_arguments(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::fputs(kOrbhostUsage, stdout);
      return 0;
    }
  }
  std::string why, left, right;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.empty() || a[0] != '-') {
      if (!orbhost_scene_is_obj(a, why)) {
        std::fprintf(stderr, "cannot read %s: %s\n", a.c_str(), why.c_str());
        return 1;
      }
      continue;
    }
    const int n = orbhost_option_arguments(a);
    if (n < 0) {
      std::fprintf(stderr, "unknown option %s\n", a.c_str());
      return usage();
    }
    if (i + n >= argc) {
      std::fprintf(stderr, "%s needs an argument\n", a.c_str());
      return usage();
    }
    if (n == 0) continue;
    const std::string arg = argv[++i];
    if (a == "--node" || a == "--tri-node") {
      if (!split(arg, left, right)) {
        std::fprintf(stderr, "%s needs <name>=<file.obj>: %s\n", a.c_str(), arg.c_str());
        return 2;
      }
      if (!orbhost_scene_is_obj(right, why)) {
        std::fprintf(stderr, "cannot read %s: %s\n", right.c_str(), why.c_str());
        return 1;
      }
    } else if (long long low = 0, high = 0; orbhost_number_range(a, low, high)) {
      int value = 0;
      if (!orbhost_whole_number(arg, low, high, value)) {
        std::fprintf(stderr, "bad %s %s: a whole number from %lld to %lld\n", a.c_str(), arg.c_str(), low, high);
        return usage();
      }
    } else if (a == "--write" || a == "--save" || a == "--screenshot") {
      const std::string path = a == "--write" && split(arg, left, right) ? right : arg;
      if (!oscompat::CheckOutputPath(path, why)) {
        std::fprintf(stderr, "cannot write %s: %s\n", path.c_str(), why.c_str());
        return 1;
      }
    }
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (const int status = orbhost_check_arguments(argc, argv); status >= 0) return status;
  std::string plugin_folder;
  std::vector<std::string> commands;
  bool has_scene = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--plugins") == 0 && i + 1 < argc) {
      plugin_folder = argv[++i];
      continue;
    }
    commands.emplace_back(argv[i]);
    if (argv[i][0] != '-') has_scene = true;
  }
  if (plugin_folder.empty()) plugin_folder = ".";
  if (!has_scene && commands.empty()) return usage();

  Session s;
  std::string log;
  const int loaded = s.host.LoadPlugins(plugin_folder, &log);
  if (!log.empty()) std::fputs(log.c_str(), stderr);
  if (loaded == 0) {
    std::fprintf(stderr, "no plug-in modules in %s\n", plugin_folder.c_str());
    return 1;
  }
  for (const auto& m : s.host.Modules())
    std::printf("plug-in %s: %d classes, SDK version 0x%08X\n",
                std::filesystem::path(m.path).filename().c_str(), m.numberClasses, m.version);

  const bool keep_going = std::find(commands.begin(), commands.end(), "--keep-going") != commands.end();
  bool ok = true, call_failed = false;
  for (std::size_t i = 0; ok && i < commands.size(); ++i) {
    const std::string& c = commands[i];
    auto next = [&](std::string& out) {
      if (i + 1 >= commands.size()) {
        std::fprintf(stderr, "%s needs an argument\n", c.c_str());
        return false;
      }
      out = commands[++i];
      return true;
    };
    std::string arg, left, right, error;
    if (c[0] != '-') {
      ok = s.add_node(std::filesystem::path(c).stem().string(), c, true);
    } else if (c == "--node" || c == "--tri-node") {
      ok = next(arg) && split(arg, left, right) && s.add_node(left, right, c == "--node");
    } else if (c == "--apply") {
      if (!(ok = next(arg))) break;
      const auto at = arg.find('@');
      INode* n = s.node(at == std::string::npos ? "" : arg.substr(at + 1));
      Modifier* m = s.host.ApplyModifier(n, widen(arg.substr(0, at)), &error);
      if (m == nullptr) std::fprintf(stderr, "--apply %s: %s\n", arg.c_str(), error.c_str());
      else s.last_modifier = m;
      // The viewport shows the node at once: evaluate it as a redraw would.
      if (m != nullptr && n != nullptr) n->EvalWorldState(GetCOREInterface()->GetTime());
      ok = m != nullptr;
    } else if (c == "--set") {
      ok = next(arg) && split(arg, left, right);
      if (right == "true" || right == "on") right = "1";
      if (right == "false" || right == "off") right = "0";
      char* end = nullptr;
      const double v = ok ? std::strtod(right.c_str(), &end) : 0;
      if (ok && (right.empty() || *end != '\0')) ok = false;
      if (ok) ok = s.host.SetParameter(s.last_modifier, widen(left), v, &error);
      if (!ok) std::fprintf(stderr, "--set %s: %s\n", arg.c_str(), error.empty() ? "bad value" : error.c_str());
      // Say what the parameter kept when it is not the value given.
      double kept = v;
      if (ok && s.host.GetParameter(s.last_modifier, widen(left), &kept, &error) && kept != v &&
          static_cast<float>(kept) != static_cast<float>(v)) {
        std::fflush(stdout);
        std::fprintf(stderr, "--set %s: %s to %s\n", arg.c_str(),
                     kept == std::round(v) ? "rounded (a whole-number parameter)" : "clamped (the parameter's range)",
                     orbhost_number(kept).c_str());
      }
    } else if (c == "--get") {
      double v = 0;
      ok = next(arg) && s.host.GetParameter(s.last_modifier, widen(arg), &v, &error);
      if (ok) std::printf("%s = %s\n", arg.c_str(), orbhost_number(v).c_str());
      else std::fprintf(stderr, "--get %s: %s\n", arg.c_str(), error.c_str());
    } else if (c == "--call") {
      // A call that changes the prompt line (a summary, an element's failure) shows it.
      const std::wstring before = GetCOREInterface()->GetPrompt();
      const CallOutcome outcome = next(arg) ? s.call(arg) : CallOutcome::kError;
      const std::wstring& after = GetCOREInterface()->GetPrompt();
      if (after != before && !after.empty()) std::printf("prompt: %s\n", narrow(after).c_str());
      std::fflush(stdout);
      ok = outcome == CallOutcome::kDone;
      if (outcome == CallOutcome::kFailedElements) {
        call_failed = true;
        std::fprintf(stderr, "%s%s\n", s.failure.c_str(),
                     keep_going ? "" : "; the commands after it do not run (--keep-going runs them)");
        ok = keep_going;
      }
    } else if (c == "--escape-after") {
      ok = next(arg);
      int queries = 0;
      if (ok) ok = orbhost_whole_number(arg, 0, std::numeric_limits<int>::max(), queries);
      if (ok) OrbSDK::Util::GetBailOutManager().PressEscapeAfter(queries);
    } else if (c == "--undo") {
      ok = theHold.Undo();
      if (!ok) std::fprintf(stderr, "nothing to undo\n");
    } else if (c == "--redo") {
      ok = theHold.Redo();
      if (!ok) std::fprintf(stderr, "nothing to redo\n");
    } else if (c == "--time") {
      ok = next(arg);
      int time = 0;
      if (ok) ok = orbhost_whole_number(arg, std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), time);
      if (ok) GetCOREInterface()->SetTime(time);
    } else if (c == "--edit") {
      ok = s.last_modifier != nullptr;
      if (ok) s.host.BeginEditParams(s.last_modifier);
    } else if (c == "--end-edit") {
      s.host.EndEditParams();
    } else if (c == "--utility") {
      ok = next(arg) && s.host.OpenUtility(widen(arg), &error);
      if (!ok) std::fprintf(stderr, "--utility: %s\n", error.c_str());
    } else if (c == "--pick") {
      ok = next(arg);
      if (ok) std::printf("pick %s: %s\n", arg.c_str(), GetCOREInterface()->SimulatePick(s.node(arg)) ? "accepted" : "refused");
    } else if (c == "--click") {
      ok = next(arg) && s.host.ClickWidget(arg, &error);
      if (!ok) std::fprintf(stderr, "--click: %s\n", error.c_str());
    } else if (c == "--text") {
      std::wstring text;
      ok = next(arg) && s.host.WidgetText(arg, &text, &error);
      if (ok) std::printf("%s: %s\n", arg.c_str(), WStr(text).ToUTF8().c_str());
      else std::fprintf(stderr, "--text: %s\n", error.c_str());
    } else if (c == "--screenshot") {
      ok = next(arg) && orbhost_replace(
                            arg, [&](const std::string& file, std::string* e) { return s.host.SaveScreenshot(file, e); },
                            error);
      if (!ok) std::fprintf(stderr, "--screenshot: %s\n", error.c_str());
    } else if (c == "--write") {
      if (!(ok = next(arg))) break;
      std::string name, path = arg;
      if (split(arg, left, right)) name = left, path = right;
      INode* node = s.node(name);
      ok = orbhost_replace(
          path, [&](const std::string& file, std::string* e) { return s.host.WriteEvaluatedObj(node, file, e); }, error);
      if (ok) std::printf("wrote %s: %s\n", path.c_str(), obj_summary(path).c_str());
      else if (error.rfind("cannot write", 0) == 0) std::fprintf(stderr, "%s\n", error.c_str());
      else std::fprintf(stderr, "--write %s: %s\n", arg.c_str(), error.c_str());
    } else if (c == "--save") {
      ok = next(arg) && orbhost_replace(
                            arg, [&](const std::string& file, std::string* e) { return s.host.SaveScene(file, e); }, error);
      if (!ok) std::fprintf(stderr, "--save: %s\n", error.c_str());
    } else if (c == "--load") {
      ok = next(arg) && s.host.LoadScene(arg, &error);
      if (!ok) std::fprintf(stderr, "--load: %s\n", error.c_str());
      s.last_node = GetCOREInterface()->NumNodes() > 0 ? GetCOREInterface()->GetNode(GetCOREInterface()->NumNodes() - 1) : nullptr;
      s.last_modifier = s.host.GetModifier(s.last_node, 0);
    } else if (c == "--clone") {
      ok = next(arg) && split(arg, left, right);
      INode* n = ok ? s.host.CloneNode(s.node(left), widen(right)) : nullptr;
      ok = n != nullptr;
      if (ok) s.last_node = n;
    } else if (c == "--data-collection") {
      ok = next(arg);
      if (ok) Analytics::SetDataCollectionActive(arg == "on");
    } else if (c == "--package") {
      ok = next(arg) && split(arg, left, right);
      if (ok) OrbSDK::PluginPackageManager::GetInstance()->AddPackage(widen(left), widen(right));
    } else if (c == "--keep-going") {
    } else if (c == "--payloads") {
      for (const auto& [app, pairs] : Analytics::SentPayloads()) {
        std::string line = "payload " + narrow(app) + ":";
        for (const auto& [key, value] : pairs) line += " " + narrow(key) + "=" + narrow(value) + ";";
        line += "\n";
        std::fputs(line.c_str(), stdout);
      }
    } else {
      std::fprintf(stderr, "unknown command %s\n", c.c_str());
      return usage();
    }
  }
  if (s.last_object != nullptr) {
    s.last_object->ReleaseIObject();
    s.last_object = nullptr;
  }
  s.host.UnloadPlugins();
  return ok && !call_failed ? 0 : 1;
}
