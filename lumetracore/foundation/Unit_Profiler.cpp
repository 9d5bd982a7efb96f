/*
 * Turns the call trees in ThreadProfilers into one self-contained HTML page. The destructor asks
 * ReportLines for the page, which puts a fixed head and style first, lets NodeLines walk each
 * thread's tree, and closes with the script that folds the entries. The trees must therefore be
 * filled in and ReportFileName set before the profiler is destroyed.
 */
#include "Unit_Profiler.h"

#include <cmath>

#include "Unit_UniCode.h"

namespace {

// Writes a call before its children, so the recursion goes as deep as the call tree. The div must
// directly follow its button, because the page script opens the button's nextElementSibling.
void NodeLines(const TCallStack& n, std::vector<std::string>& out) {
  out.push_back("<button class=\"collapsible\">" + n.Name + "<span class=\"right\">" +
                TProfiler::DurationText(n.Duration) + "</span></button>");
  out.push_back("<div class=\"content\">");
  // Children land inside the parent's div, so folding a call hides its whole subtree and each
  // level is indented by the div's left padding.
  for (const auto& c : n.Children) NodeLines(*c, out);
  out.push_back("</div>");
}

}  // namespace

std::string TProfiler::DurationText(double days) {
  // Rounding comes before the 5000 test, so 4999.6 ms becomes 5000 and prints as "5 sec". 0.00005
  // days gives "4320 ms" and 0.0001 days, 8640 ms, gives "9 sec".
  const double ms = std::nearbyint(days * 24 * 3600 * 1000);
  if (ms < 5000) return std::to_string(static_cast<long long>(ms)) + " ms";
  // Ties go to the even second: 5500 ms and 6500 ms both print as "6 sec".
  return std::to_string(static_cast<long long>(std::nearbyint(ms / 1000))) + " sec";
}

std::vector<std::string> TProfiler::ReportLines() const {
  std::vector<std::string> l = {"<html>",
                                "<head>",
                                "<style>",
                                ".collapsible {",
                                "    background-color: #777;",
                                "    color: white;",
                                "    cursor: pointer;",
                                "    padding: 18px;",
                                "    width: 100%;",
                                "    border: none;",
                                "    text-align: left;",
                                "    outline: none;",
                                "    font-size: 15px;",
                                "  }",
                                "  .active {",
                                "    background-color: #555;",
                                "  }",
                                "  .collapsible:hover {",
                                "    background-color: #666;",
                                "  }",
                                "  .content {",
                                "    padding: 0 0 0 18px;",
                                "    display: none;",
                                "    overflow: hidden;",
                                "    background-color: #f1f1f1;",
                                "  }",
                                "  .right{",
                                "    float:right;",
                                "  }",
                                "</style>",
                                "</head>",
                                "<body>"};
  // A null thread entry or one without a Root adds nothing to the page.
  for (const auto& t : ThreadProfilers)
    if (t && t->Root) NodeLines(*t->Root, l);
  // The script stands after the buttons, so they already exist when it looks them up. A div starts
  // with no inline display value, so the first click takes the else branch and opens it.
  for (const char* s : {"<script>", "var coll = document.getElementsByClassName(\"collapsible\");",
                        "for (var i = 0; i < coll.length; i++) {", "  coll[i].addEventListener(\"click\", function() {",
                        "    this.classList.toggle(\"active\");", "    var content = this.nextElementSibling;",
                        "    if (content.style.display === \"block\") {", "      content.style.display = \"none\";",
                        "    } else {", "      content.style.display = \"block\";", "    }", "  });", "}",
                        "</script>", "</body>", "</html>"})
    l.push_back(s);
  return l;
}

TProfiler::~TProfiler() {
  if (ReportFileName.empty()) return;
  try {
    std::string text;
    // Building the text can fail as well as writing it, so both sit inside the try.
    for (const auto& line : ReportLines()) text += line + "\r\n";
    TUniCodeFileStream f(ReportFileName, fmCreate);
    f.WriteBuffer(text.data(), static_cast<std::int64_t>(text.size()));
  } catch (...) {
    // A report that cannot be written is dropped; destruction never throws.
  }
}
