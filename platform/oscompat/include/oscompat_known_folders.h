// The user's Documents folder, as the Windows known-folder query gives it:
// $XDG_DOCUMENTS_DIR when it is set and not empty, else $HOME/Documents
// when that directory exists. Answers false (and leaves `path` empty) when
// there is none. No trailing separator.
// Thread safety: reads the environment; safe as long as no thread changes it.
#pragma once

#include <string>

namespace oscompat {

bool GetDocumentsFolder(std::wstring& path);

}  // namespace oscompat
